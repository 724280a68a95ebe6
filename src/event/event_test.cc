/*
 * Tests signing, the shape rules, attestations and parsing of events, mostly through tables that
 * pin the exact error text and its kind. Genesis and Note build small valid events, which each
 * case then changes in one place. Sign is the way in for events it should accept or refuse, while
 * NoteFieldsWith and SignRaw go around its checks to give Parse signed frames that Sign would not
 * make. The last part signs and parses random events and compares them with a separately
 * normalised copy. Keys and the random sequence come from fixed seeds, so apart from the freshness
 * tests a run repeats exactly.
 */
#include "event/event.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "frame/big_endian.h"
#include "frame/errors.h"
#include "frame/frame.h"

namespace velt::event {
namespace {

using base::Bytes;

// An Ed25519 key pair; `secret` is the seed followed by the public key.
struct Keys {
  Bytes secret, pub;
};

// Fills the whole seed with one byte, so equal arguments give equal keys and different ones stand
// for different signers. sodium_init returns 1 when the library is already running, so only a
// negative result is a failure.
Keys KeysFromSeed(uint8_t fill) {
  EXPECT_GE(sodium_init(), 0);
  Bytes seed(crypto_sign_SEEDBYTES, fill);
  Keys k{Bytes(crypto_sign_SECRETKEYBYTES), Bytes(crypto_sign_PUBLICKEYBYTES)};
  crypto_sign_seed_keypair(k.pub.data(), k.secret.data(), seed.data());
  return k;
}

// An ID of one repeated byte sorts by that byte: IDOf(0x20) comes before IDOf(0x21). The order
// tests depend on this.
frame::ID IDOf(uint8_t fill) {
  std::array<uint8_t, 32> b;
  b.fill(fill);
  return frame::ID(b);
}

Bytes IDBytes(const frame::ID& id) { return Bytes(id.bytes().begin(), id.bytes().end()); }

// Leaves the author empty for Sign to fill in. A test that calls check directly must set it first.
Event Genesis() {
  Event e;
  e.address = "velt";
  e.verb = std::string(kVerbGenesis);
  e.fresh = {1, 2, 3, 4};
  return e;
}

// Valid once it has an author. It has no authority and no attestations, so a case that gives
// NoteFieldsWith one of those tags adds a field and replaces none.
Event Note(std::vector<frame::ID> parents = {IDOf(0x20)}) {
  Event e;
  e.carrier = IDOf(0x10);
  e.parents = std::move(parents);
  e.address = "home/kitchen";
  e.verb = "note";
  e.payload = base::ToBytes("hello");
  e.fresh = {9, 9, 9, 9};
  return e;
}

// Success gives an empty string, so a table can hold "" for the cases that must pass and compare
// all of them in the same way.
template <typename T>
std::string ErrorOf(const base::Result<T>& r) {
  return r.ok() ? "" : r.error().Message();
}

// Reads the tags at the frame level, in the order the frame holds them, so the event parser has no
// part in the answer.
std::vector<frame::Tag> TagsOf(const Bytes& raw) {
  auto f = frame::Parse(raw);
  EXPECT_TRUE(f.ok());
  std::vector<frame::Tag> tags;
  for (const frame::Field& field : f->fields()) {
    tags.push_back(field.tag);
  }
  return tags;
}

// A frame over any field list, correctly signed by `k`, without the event
// layer's checks: for frames the signer would never make.
Bytes SignRaw(const std::vector<frame::Field>& fields, const Keys& k) {
  auto signed_part = frame::Build(frame::kKindEvent, fields);
  EXPECT_TRUE(signed_part.ok()) << signed_part.error().Message();
  auto sig = crypto::Ed25519Sign(*signed_part, k.secret);
  EXPECT_TRUE(sig.ok());
  auto raw = frame::Seal(*signed_part, *sig);
  EXPECT_TRUE(raw.ok());
  return *raw;
}

// The fields of a valid note by `k`, with `tag` replaced by `value` (or
// removed when `value` is empty).
std::vector<frame::Field> NoteFieldsWith(const Keys& k, frame::Tag tag, Bytes value) {
  // Goes through fields and not Sign, so nothing fills in the author; it has to be set here.
  Event e = Note();
  e.author = k.pub;
  auto list = fields(e);
  EXPECT_TRUE(list.ok());
  std::vector<frame::Field> out;
  for (frame::Field& f : *list) {
    if (f.tag != tag) {
      out.push_back(std::move(f));
    }
  }
  if (!value.empty()) {
    // The new field goes last whatever its tag, so the cases rely on frame::Build accepting fields
    // in any order.
    out.push_back({tag, std::move(value)});
  }
  return out;
}

// An attestation list value written entry by entry, in the order given.
Bytes AttestList(const std::vector<Attestation>& list) { return EncodeAttest(list); }

// ---------------------------------------------------------------- signing primitive

TEST(Ed25519, SignsTheKnownAnswerOfVector1) {
  auto seed = base::Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = base::Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto want = base::Unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
      "701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  ASSERT_TRUE(seed.ok() && pub.ok() && want.ok());
  // The signing call wants the seed and the public key joined into 64 bytes, so the two halves of
  // the vector are put together first.
  Bytes secret = *seed;
  secret.insert(secret.end(), pub->begin(), pub->end());

  auto sig = crypto::Ed25519Sign({}, secret);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_EQ(Bytes(sig->begin(), sig->end()), *want);
  EXPECT_TRUE(crypto::Ed25519Verify({}, *want, *pub));

  // One flipped signature bit, another message and a key of 31 bytes must each give false, and the
  // short key must do so without an error. Signing with 63 bytes, in contrast, reports an error.
  Bytes flipped = *want;
  flipped[0] ^= 1;
  EXPECT_FALSE(crypto::Ed25519Verify({}, flipped, *pub));
  EXPECT_FALSE(crypto::Ed25519Verify(base::AsBytes("x"), *want, *pub));
  EXPECT_FALSE(crypto::Ed25519Verify({}, *want, Bytes(31, 0)));
  EXPECT_FALSE(crypto::Ed25519Sign({}, Bytes(63, 0)).ok());
}

// ---------------------------------------------------------------- the record

TEST(Event, GenesisFrameHoldsOnlyItsFields) {
  Keys k = KeysFromSeed(1);
  auto g = Sign(Genesis(), k.secret);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_TRUE(g->IsGenesis());
  EXPECT_EQ(g->event.author, k.pub);
  // Carrier (1), authority (3), parents (4), payload (7) and attestations (8) are missing
  // altogether: an absent value has no field, not an empty one.
  EXPECT_EQ(TagsOf(g->raw), (std::vector<frame::Tag>{2, 5, 6, 9}));
  EXPECT_EQ(g->id, frame::Hash(g->raw));

  Event full = Genesis();
  full.payload = base::ToBytes("first page");
  full.attest = {{"clock", base::ToBytes("2024-01-02T03:04:05Z")}};
  auto g2 = Sign(full, k.secret);
  ASSERT_TRUE(g2.ok()) << g2.error().Message();
  EXPECT_EQ(TagsOf(g2->raw), (std::vector<frame::Tag>{2, 5, 6, 7, 8, 9}));

  auto n = Sign(Note(), k.secret);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_FALSE(n->IsGenesis());
  // A note gains the carrier and the parents. Tag 3 stays out because the event names no
  // authority, and tag 8 because it has no attestations.
  EXPECT_EQ(TagsOf(n->raw), (std::vector<frame::Tag>{1, 2, 4, 5, 6, 7, 9}));
}

// Freshness is the one value written even when it looks unset. It comes back last because it has
// the highest tag.
TEST(Event, FreshnessOfZerosIsStillWritten) {
  Keys k = KeysFromSeed(1);
  Event e = Genesis();
  e.fresh = {};
  auto g = Sign(e, k.secret);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ(TagsOf(g->raw).back(), kTagFresh);
}

// Each case breaks one rule of an otherwise valid event, or sits right at a limit. The wanted text
// is the first failure in the order of check, so moving a rule there can change what a case
// reports.
TEST(Event, CheckAppliesTheShapeRulesInOrder) {
  Keys k = KeysFromSeed(1);
  // Sets the author before applying the change, so that a case can still damage the author, as the
  // 31-byte one does.
  auto with = [&](Event e, auto change) {
    e.author = k.pub;
    change(e);
    return e;
  };
  Bytes grant = *Grant{k.pub, "home", {"note"}, false}.Encode();
  Bytes revoke = Revoke{IDOf(0x33)}.Encode();
  struct Case {
    std::string name;
    Event event;
    std::string want;
    base::Error kind;
  } cases[] = {
      {"a note", with(Note(), [](Event&) {}), "", {}},
      {"a genesis", with(Genesis(), [](Event&) {}), "", {}},
      {"author size", with(Note(), [](Event& e) { e.author.pop_back(); }),
       "event: bad shape: author key size (31)", kBadShape},
      {"bad address", with(Note(), [](Event& e) { e.address = "home/"; }),
       "event: bad name: empty address component", kBadName},
      {"bad verb", with(Note(), [](Event& e) { e.verb = "velt.delete"; }),
       "event: bad name: unknown reserved verb \"velt.delete\"", kBadName},
      {"payload 4096", with(Note(), [](Event& e) { e.payload.assign(4096, 'x'); }), "", {}},
      {"payload 4097", with(Note(), [](Event& e) { e.payload.assign(4097, 'x'); }),
       "event: bad shape: payload over limit (4097)", kBadShape},
      {"reserved verb away from velt",
       with(Note(),
            [](Event& e) {
              // Both the verb and the address are valid by themselves; only the pair is refused.
              e.verb = "velt.grant";
              e.address = "home";
            }),
       "event: bad shape: reserved verb must sit at address \"velt\"", kBadShape},
      {"reserved verb below velt",
       with(Note(),
            [](Event& e) {
              // Being below the core address is not enough: a reserved verb needs "velt" itself.
              e.verb = "velt.merge";
              e.address = "velt/x";
            }),
       "event: bad shape: reserved verb must sit at address \"velt\"", kBadShape},
      {"note in core territory", with(Note(), [](Event& e) { e.address = "velt/x"; }),
       "event: bad shape: address \"velt\" is core territory", kBadShape},
      {"note at velt", with(Note(), [](Event& e) { e.address = "velt"; }),
       "event: bad shape: address \"velt\" is core territory", kBadShape},
      {"note at veltx", with(Note(), [](Event& e) { e.address = "veltx"; }), "", {}},
      {"second genesis",
       with(Genesis(),
            [](Event& e) {
              // Has parents as well, so the genesis verb next to a carrier is the only rule
              // broken.
              e.carrier = IDOf(0x10);
              e.parents = {IDOf(0x20)};
            }),
       "event: bad shape: a second genesis is not allowed", kBadShape},
      {"no parents", with(Note(), [](Event& e) { e.parents.clear(); }),
       "event: bad shape: a non-genesis event must have parents", kBadShape},
      {"no carrier", with(Note(), [](Event& e) { e.carrier.reset(); }),
       "event: bad shape: an event without a carrier must be genesis", kBadShape},
      {"genesis with authority", with(Genesis(), [](Event& e) { e.authority = IDOf(0x30); }),
       "event: bad shape: genesis takes no external authority", kBadShape},
      {"genesis with parents", with(Genesis(), [](Event& e) { e.parents = {IDOf(0x20)}; }),
       "event: bad shape: genesis has no parents", kBadShape},
      {"merge of one",
       with(Note(),
            [](Event& e) {
              // Note's single default parent stays, one short of the two a merge needs. The
              // payload is cleared so that it breaks no rule of its own.
              e.address = "velt";
              e.verb = "velt.merge";
              e.payload.clear();
            }),
       "event: bad shape: merge with fewer than two parents", kBadShape},
      {"merge with payload",
       with(Note({IDOf(0x20), IDOf(0x21)}),
            [](Event& e) {
              // Keeps the "hello" payload of Note, which is what makes this merge wrong.
              e.address = "velt";
              e.verb = "velt.merge";
            }),
       "event: bad shape: merge carries no payload", kBadShape},
      {"merge of two",
       with(Note({IDOf(0x20), IDOf(0x21)}),
            [](Event& e) {
              e.address = "velt";
              e.verb = "velt.merge";
              e.payload.clear();
            }),
       "",
       {}},
      {"grant",
       with(Note(),
            [&](Event& e) {
              e.address = "velt";
              e.verb = "velt.grant";
              e.payload = grant;
            }),
       "",
       {}},
      {"grant with a bad payload",
       with(Note(),
            [](Event& e) {
              // The payload is still "hello", which does not read as a list of fields. The error
              // therefore comes from the frame layer and keeps its own kind.
              e.address = "velt";
              e.verb = "velt.grant";
            }),
       "frame: truncated field", frame::kTruncated},
      {"grant without payload",
       with(Note(),
            [](Event& e) {
              // No bytes at all read as a list without fields, so the complaint is the missing
              // subject and not a truncation.
              e.address = "velt";
              e.verb = "velt.grant";
              e.payload.clear();
            }),
       "event: bad shape: grant without a subject", kBadShape},
      {"revoke",
       with(Note(),
            [&](Event& e) {
              e.address = "velt";
              e.verb = "velt.revoke";
              e.payload = revoke;
            }),
       "",
       {}},
      {"revoke of a grant payload",
       with(Note(),
            [&](Event& e) {
              // A grant payload is well formed, so decoding gets as far as its tag 2, which a
              // revocation does not know.
              e.address = "velt";
              e.verb = "velt.revoke";
              e.payload = grant;
            }),
       "event: unknown field in revoke (tag=2)", kUnknownField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = c.event.check();
    EXPECT_EQ(err ? err.Message() : "", c.want);
    if (err) {
      EXPECT_TRUE(Is(err, c.kind));
    }
    // Sign refuses exactly what check refuses, with the same error, once the
    // key matches the author.
    if (c.event.author == k.pub) {
      EXPECT_EQ(ErrorOf(Sign(c.event, k.secret)), c.want);
    }
  }
}

// Covers what check leaves to normParents: the order, the limit of 16 and repeats.
TEST(Event, SignSortsParentsAndRefusesRepeatsAndExcess) {
  Keys k = KeysFromSeed(1);
  frame::ID a = IDOf(0x0a), b = IDOf(0x0b);
  auto s = Sign(Note({b, a}), k.secret);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->event.parents, (std::vector<frame::ID>{a, b}));
  Bytes both = IDBytes(a);
  Bytes bb = IDBytes(b);
  both.insert(both.end(), bb.begin(), bb.end());
  // Looks into the frame bytes themselves, where 0x0a must come first although the event listed
  // 0x0b first. Comparing the parsed event alone would not show what was written.
  EXPECT_EQ(frame::Parse(s->raw)->fields().Get(kTagParents).value()[0], 0x0a);
  EXPECT_TRUE(std::ranges::equal(*frame::Parse(s->raw)->fields().Get(kTagParents), both));

  std::vector<frame::ID> many;
  // The IDs are distinct, so only their number can be wrong. Dropping one leaves exactly 16, which
  // must pass.
  for (int i = 0; i < 17; ++i) {
    many.push_back(IDOf(static_cast<uint8_t>(i + 1)));
  }
  auto too_many = Sign(Note(many), k.secret);
  EXPECT_EQ(ErrorOf(too_many), "event: bad shape: too many parents (17)");
  many.pop_back();
  EXPECT_TRUE(Sign(Note(many), k.secret).ok());

  auto twice = Sign(Note({a, a}), k.secret);
  EXPECT_EQ(ErrorOf(twice), "event: bad shape: duplicate parent");
  EXPECT_TRUE(Is(twice.error(), kBadShape));
}

TEST(Event, SignPutsAttestationsInCanonicalOrder) {
  Keys k = KeysFromSeed(1);
  Event e = Note();
  // Given out of order on purpose. "ch" goes first as a prefix of "chance"; among equal names the
  // claim {1, 0} goes before {2}, because the first differing byte decides and not the length;
  // "clock" is last, since 'l' is above 'h'.
  e.attest = {
      {"clock", base::ToBytes("2024")},
      {"chance", Bytes{2}},
      {"chance", Bytes{1, 0}},
      {"ch", Bytes{9}},
  };
  auto s = Sign(e, k.secret);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->event.attest, (std::vector<Attestation>{
                                 {"ch", Bytes{9}},
                                 {"chance", Bytes{1, 0}},
                                 {"chance", Bytes{2}},
                                 {"clock", base::ToBytes("2024")},
                             }));
}

// A "chance" entry stands in front of the clock, so the search has to pass over other oracles.
TEST(Attest, ClockTimeReadsTheClockClaimOnly) {
  auto at = [](std::string claim) {
    return ClockTime({{"chance", base::ToBytes("x")}, {"clock", base::ToBytes(claim)}});
  };
  EXPECT_EQ(at("1970-01-01T00:00:00Z"), 0);
  // Day 20802 since 1970: 20802 * 86400 = 1797292800, and 19:43:22 adds 71002 seconds.
  EXPECT_EQ(at("2026-12-15T19:43:22Z"), 1797363802);
  // A leap day in a century year that is divisible by 400. It is the last day of its 400-year era:
  // doe is 146096 of 0 to 146096.
  EXPECT_EQ(at("2000-02-29T12:00:00Z"), 951825600);
  // In turn: a space in place of the T, month 13, 19 characters without the Z, a letter among the
  // minutes, and an empty claim.
  for (const char* bad : {"2026-12-15 19:43:22Z", "2026-13-15T19:43:22Z", "2026-12-15T19:43:22",
                          "2026-12-15T19:4a:22Z", ""}) {
    EXPECT_FALSE(at(bad).has_value()) << bad;
  }
  // A perfect time under another oracle's name must not count as a clock.
  EXPECT_FALSE(ClockTime({{"chance", base::ToBytes("2026-12-15T19:43:22Z")}}).has_value());
}

TEST(Event, SignRefusesBadAttestations) {
  Keys k = KeysFromSeed(1);
  Attestation ok{"clock", Bytes{1}};
  // Nine copies of one entry report the count, not the repeat, because the count is tested first.
  // The two equal entries in "duplicate" have another between them, so only sorting brings them
  // together. "longest" and "eight" sit exactly on the limits of 32, 256 and 8 and must pass.
  struct Case {
    std::string name;
    std::vector<Attestation> attest;
    std::string want;
    base::Error kind;
  } cases[] = {
      {"nine", std::vector<Attestation>(9, ok), "event: bad shape: too many attestations (9)",
       kBadShape},
      {"long name",
       {{std::string(33, 'o'), Bytes{1}}},
       "event: bad shape: oracle name length (33)",
       kBadShape},
      {"empty name", {ok, {"", Bytes{1}}}, "event: bad shape: oracle name length (0)", kBadShape},
      {"bad name", {{"clo\tck", Bytes{1}}}, "event: bad name: disallowed rune U+0009", kBadName},
      {"empty claim", {{"clock", Bytes{}}}, "event: bad shape: claim size (0)", kBadShape},
      {"long claim", {{"clock", Bytes(257, 1)}}, "event: bad shape: claim size (257)", kBadShape},
      {"duplicate",
       {ok, {"chance", Bytes{1}}, ok},
       "event: bad shape: duplicate attestation",
       kBadShape},
      {"longest", {{std::string(32, 'o'), Bytes(256, 1)}}, "", {}},
      {"eight",
       {{"a", {1}},
        {"b", {1}},
        {"c", {1}},
        {"d", {1}},
        {"e", {1}},
        {"f", {1}},
        {"g", {1}},
        {"h", {1}}},
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event e = Note();
    e.attest = c.attest;
    auto s = Sign(e, k.secret);
    EXPECT_EQ(ErrorOf(s), c.want);
    if (!s.ok()) {
      EXPECT_TRUE(Is(s.error(), c.kind));
    }
  }
}

TEST(Event, SignRefusesAKeyThatIsNotTheAuthors) {
  Keys k = KeysFromSeed(1), other = KeysFromSeed(2);
  // The key's size is tested before the author or any shape rule, so the missing author plays no
  // part here.
  EXPECT_EQ(ErrorOf(Sign(Note(), Bytes(63, 1))), "event: bad shape: private key size");
  Event e = Note();
  e.author = other.pub;
  auto s = Sign(e, k.secret);
  EXPECT_EQ(ErrorOf(s), "event: bad shape: private key does not match author");
  e.author = k.pub;
  EXPECT_TRUE(Sign(e, k.secret).ok());
}

// With the freshness fixed, the same event and key must give identical bytes and so the same ID.
// With SignFresh the only difference between two calls is the random freshness, and that alone
// must change the ID.
TEST(Event, SignIsDeterministicAndSignFreshIsNot) {
  Keys k = KeysFromSeed(1);
  auto a = Sign(Note(), k.secret);
  auto b = Sign(Note(), k.secret);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->raw, b->raw);
  EXPECT_EQ(a->id, b->id);

  Event fresh_less = Note();
  // Note comes with its freshness set, which SignFresh would refuse, so it is cleared first.
  fresh_less.fresh = {};
  auto f1 = SignFresh(fresh_less, k.secret);
  auto f2 = SignFresh(fresh_less, k.secret);
  ASSERT_TRUE(f1.ok() && f2.ok()) << ErrorOf(f1) << ErrorOf(f2);
  EXPECT_NE(f1->id, f2->id);
  EXPECT_NE(f1->event.fresh, f2->event.fresh);

  Event fresh_set = Note();
  // Only the last byte is set, so a test of the first byte alone would miss it.
  fresh_set.fresh = {0, 0, 0, 1};
  auto refused = SignFresh(fresh_set, k.secret);
  EXPECT_EQ(ErrorOf(refused),
            "event: bad shape: this event already carries freshness; SignFresh is for a new act");
  EXPECT_TRUE(Is(refused.error(), kBadShape));
}

TEST(Event, NewFreshGivesFourRandomBytes) {
  auto a = NewFresh();
  auto b = NewFresh();
  ASSERT_TRUE(a.ok() && b.ok());
  // Equal by chance once in four billion runs.
  EXPECT_NE(*a, *b);
}

// ---------------------------------------------------------------- parsing

TEST(Parse, ReturnsWhatSignReturned) {
  // Sign already returns the result of Parse; parsing its bytes once more must change nothing in
  // the ID, the bytes or the event.
  Keys k = KeysFromSeed(1);
  auto s = Sign(Note(), k.secret);
  ASSERT_TRUE(s.ok());
  auto p = Parse(s->raw);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->id, s->id);
  EXPECT_EQ(p->raw, s->raw);
  EXPECT_EQ(p->event, s->event);
}

// Each frame is correctly signed, so a refusal is due to its fields and not to the signature. Most
// cases fail while the fields are read; the last two decode and then fail in the rules that check
// applies.
TEST(Parse, RefusesMalformedFieldsEvenWhenSigned) {
  Keys k = KeysFromSeed(1);
  Bytes descending = IDBytes(IDOf(0x21));
  Bytes lower = IDBytes(IDOf(0x20));
  descending.insert(descending.end(), lower.begin(), lower.end());
  // The IDs ascend and are distinct, so the count of 17 is the only thing wrong with this list.
  Bytes seventeen;
  for (int i = 0; i < 17; ++i) {
    Bytes id = IDBytes(IDOf(static_cast<uint8_t>(i + 1)));
    seventeen.insert(seventeen.end(), id.begin(), id.end());
  }
  // Goes straight to EncodeAttest, which writes nine entries without complaint; normAttest would
  // have refused them.
  Bytes nine_attest = AttestList({{"a", {1}},
                                  {"b", {1}},
                                  {"c", {1}},
                                  {"d", {1}},
                                  {"e", {1}},
                                  {"f", {1}},
                                  {"g", {1}},
                                  {"h", {1}},
                                  {"i", {1}}});
  // A note has no tag 0 and the value is empty, so NoteFieldsWith returns its fields unchanged;
  // the listed tags are then removed.
  auto without = [&](std::vector<frame::Tag> tags) {
    std::vector<frame::Field> out = NoteFieldsWith(k, 0, {});
    std::erase_if(out, [&](const frame::Field& f) {
      return std::find(tags.begin(), tags.end(), f.tag) != tags.end();
    });
    return out;
  };
  // The hand-written attestation bytes each stop at a different place. {5, 'c', 'l'} promises five
  // name bytes and has two; {1, 'c', 0, 0, 1} has three of the four length bytes; {1, 'c', 0, 0,
  // 0, 3, 1, 2} promises a claim of three bytes and has two. With freshness, address and verb all
  // gone, the missing freshness is the one reported.
  struct Case {
    std::string name;
    std::vector<frame::Field> fields;
    std::string want;
    base::Error kind;
  } cases[] = {
      {"freshness of 3", NoteFieldsWith(k, kTagFresh, Bytes(3, 1)),
       "event: bad shape: freshness is 3 bytes, want 4", kBadShape},
      {"no freshness", without({kTagFresh}), "event: bad shape: no freshness", kBadShape},
      {"no freshness, address or verb", without({kTagFresh, kTagAddress, kTagVerb}),
       "event: bad shape: no freshness", kBadShape},
      {"no address", without({kTagAddress}), "event: bad shape: required field missing", kBadShape},
      {"no verb", without({kTagVerb}), "event: bad shape: required field missing", kBadShape},
      {"no author", without({kTagAuthor}), "event: bad shape: required field missing", kBadShape},
      {"tag 10", NoteFieldsWith(k, 10, Bytes{1}), "event: unknown field (tag=10)", kUnknownField},
      {"tag 0", NoteFieldsWith(k, 0, Bytes{1}), "event: unknown field (tag=0)", kUnknownField},
      {"carrier of 31", NoteFieldsWith(k, kTagCarrier, Bytes(31, 1)),
       "event: bad shape: carrier size", kBadShape},
      {"author of 33", NoteFieldsWith(k, kTagAuthor, Bytes(33, 1)),
       "event: bad shape: author key size", kBadShape},
      {"authority of 1", NoteFieldsWith(k, kTagAuthority, Bytes(1, 1)),
       "event: bad shape: authority size", kBadShape},
      {"parents of 33 bytes", NoteFieldsWith(k, kTagParents, Bytes(33, 1)),
       "event: bad shape: parents length", kBadShape},
      {"17 parents", NoteFieldsWith(k, kTagParents, seventeen),
       "event: bad shape: parent count (17)", kBadShape},
      {"descending parents", NoteFieldsWith(k, kTagParents, descending),
       "event: bad shape: parents not ascending and distinct", kBadShape},
      {"equal parents", NoteFieldsWith(k, kTagParents, Bytes(64, 7)),
       "event: bad shape: parents not ascending and distinct", kBadShape},
      {"attestations out of order",
       NoteFieldsWith(k, kTagAttest, AttestList({{"clock", {1}}, {"chance", {1}}})),
       "event: bad shape: attestations not ordered and distinct", kBadShape},
      {"attestations by claim out of order",
       NoteFieldsWith(k, kTagAttest, AttestList({{"clock", {2}}, {"clock", {1, 0}}})),
       "event: bad shape: attestations not ordered and distinct", kBadShape},
      {"attestation twice",
       NoteFieldsWith(k, kTagAttest, AttestList({{"clock", {1}}, {"clock", {1}}})),
       "event: bad shape: attestations not ordered and distinct", kBadShape},
      {"nine attestations", NoteFieldsWith(k, kTagAttest, nine_attest),
       "event: bad shape: too many attestations", kBadShape},
      {"oracle name length 0", NoteFieldsWith(k, kTagAttest, Bytes{0, 0, 0, 0, 1, 7}),
       "event: bad shape: truncated oracle name", kBadShape},
      {"oracle name cut", NoteFieldsWith(k, kTagAttest, Bytes{5, 'c', 'l'}),
       "event: bad shape: truncated oracle name", kBadShape},
      {"claim length cut", NoteFieldsWith(k, kTagAttest, Bytes{1, 'c', 0, 0, 1}),
       "event: bad shape: truncated attestation", kBadShape},
      {"claim length 0", NoteFieldsWith(k, kTagAttest, Bytes{1, 'c', 0, 0, 0, 0}),
       "event: bad shape: truncated claim", kBadShape},
      {"claim cut", NoteFieldsWith(k, kTagAttest, Bytes{1, 'c', 0, 0, 0, 3, 1, 2}),
       "event: bad shape: truncated claim", kBadShape},
      {"shape rules after decoding", NoteFieldsWith(k, kTagAddress, base::ToBytes("velt/x")),
       "event: bad shape: address \"velt\" is core territory", kBadShape},
      {"text rules after decoding", NoteFieldsWith(k, kTagVerb, Bytes{'a', 0xff}),
       "event: bad name: invalid UTF-8", kBadName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(SignRaw(c.fields, k));
    EXPECT_EQ(ErrorOf(r), c.want);
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), c.kind));
    }
  }
}

TEST(Parse, ReadsUncheckedAttestationsThatSignWouldRefuse) {
  // Names are not held to the text rules and claims not to 256 bytes when
  // reading: only the frame bounds them.
  Keys k = KeysFromSeed(1);
  // Breaks two signing rules at once, a tab in the name and a claim over 256 bytes, and must still
  // come back exactly as written.
  std::vector<Attestation> odd = {{"a\tb", Bytes(300, 1)}};
  auto r = Parse(SignRaw(NoteFieldsWith(k, kTagAttest, AttestList(odd)), k));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->event.attest, odd);
}

TEST(Parse, PassesFrameErrorsThrough) {
  Keys k = KeysFromSeed(1);
  auto s = Sign(Note(), k.secret);
  ASSERT_TRUE(s.ok());
  Bytes bad_magic = s->raw;
  bad_magic[0] = 'X';
  EXPECT_TRUE(Is(Parse(bad_magic).error(), frame::kUnknownMagic));
  // The same zero bytes are refused for their length alone, as too short at 10 and as over the
  // limit at 8193.
  EXPECT_TRUE(Is(Parse(Bytes(10, 0)).error(), frame::kShort));
  EXPECT_TRUE(Is(Parse(Bytes(8193, 0)).error(), frame::kOverLimit));
  // Without its last byte the frame must fail, but the test leaves open which check catches it.
  Bytes cut(s->raw.begin(), s->raw.end() - 1);
  EXPECT_FALSE(Parse(cut).ok());
}

TEST(Parse, RefusesEveryFlippedBit) {
  Keys k = KeysFromSeed(1);
  Event e = Note();
  e.attest = {{"clock", base::ToBytes("2024-01-02T03:04:05Z")}};
  auto s = Sign(e, k.secret);
  ASSERT_TRUE(s.ok());
  const Bytes& raw = s->raw;
  // Walks through the frame bit by bit: bit 19 is byte 2 with the mask 8. A flip may be caught by
  // the frame, the fields, the shape rules or the signature, so only the refusal itself is
  // required.
  for (size_t bit = 0; bit < raw.size() * 8; ++bit) {
    Bytes damaged = raw;
    damaged[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    auto r = Parse(damaged);
    ASSERT_FALSE(r.ok()) << "bit " << bit;
  }
  // In the signature, and in a value whose shape survives, it is the signature.
  Bytes sig_flip = raw;
  sig_flip.back() ^= 0x01;
  EXPECT_EQ(Parse(sig_flip).error().Message(), "event: signature does not verify");
  // Finds the payload by its bytes, so the test need not know the frame's layout. Flipping the
  // lowest bit turns "hello" into "iello", still a valid note payload, which leaves the signature
  // as the only thing that can fail.
  auto payload_at = std::search(raw.begin(), raw.end(), e.payload.begin(), e.payload.end());
  ASSERT_NE(payload_at, raw.end());
  Bytes payload_flip = raw;
  payload_flip[payload_at - raw.begin()] ^= 0x01;
  EXPECT_TRUE(Is(Parse(payload_flip).error(), kBadSignature));
}

TEST(Parse, SkippingTheSignatureThenVerifyingAcceptsTheSame) {
  Keys k = KeysFromSeed(1), other = KeysFromSeed(2);
  auto s = Sign(Note(), k.secret);
  ASSERT_TRUE(s.ok());
  // The same fields signed by another key than the author's.
  Event e = Note();
  e.author = k.pub;
  auto list = fields(e);
  ASSERT_TRUE(list.ok());
  // The author field names one key and another key signs, so the frame is well formed and just the
  // signature is wrong.
  Bytes forged = SignRaw(*list, other);

  auto good = Parse(s->raw, Verify::kSkipSignature);
  ASSERT_TRUE(good.ok());
  // The result is an error value, so false here means that the signature verified.
  EXPECT_FALSE(VerifySignature(*good));

  EXPECT_TRUE(Is(Parse(forged).error(), kBadSignature));
  // Skipping the signature must let the forged frame through. A caller that skips it has not
  // established who wrote the event until VerifySignature has run.
  auto unverified = Parse(forged, Verify::kSkipSignature);
  ASSERT_TRUE(unverified.ok()) << unverified.error().Message();
  base::Error err = VerifySignature(*unverified);
  EXPECT_TRUE(Is(err, kBadSignature));
  EXPECT_EQ(err.Message(), "event: signature does not verify");
}

// ---------------------------------------------------------------- round trips

std::string RandomName(std::mt19937& rng, size_t max) {
  // Mixes ASCII with characters of two, three and four UTF-8 bytes. No piece holds a letter of
  // "velt", so a random address cannot land in core territory and a random verb cannot be a
  // reserved one.
  static const std::vector<std::string> pieces = {
      "a",       "b", "z", "K", "0", "-", ".", "_", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "\xc2\xa0"};
  std::string out;
  size_t want = 1 + rng() % max;
  while (out.size() < want) {
    const std::string& p = pieces[rng() % pieces.size()];
    // Adds whole characters only and stops before passing the byte limit, so a name is never cut
    // inside a character. It may end up shorter than the length drawn.
    if (out.size() + p.size() > max) {
      break;
    }
    out += p;
  }
  // Turns a lone "." into ".a" and ".." into "..a", so that neither is ever returned as a name.
  if (out.empty() || out == "." || out == "..") {
    out += "a";
  }
  return out;
}

// Both ends are included: with 0 and 64 the remainder is taken by 65, giving 0 to 64 bytes.
Bytes RandomBytes(std::mt19937& rng, size_t min, size_t max) {
  Bytes out(min + rng() % (max - min + 1));
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(rng());
  }
  return out;
}

frame::ID RandomID(std::mt19937& rng) {
  std::array<uint8_t, 32> b;
  for (uint8_t& x : b) {
    x = static_cast<uint8_t>(rng() % 4);  // small values, so prefixes collide
  }
  return frame::ID(b);
}

// Builds events that Sign must accept, so each branch has to keep the shape rules itself. About
// half leave the author empty, to test that Sign fills it in.
Event RandomEvent(std::mt19937& rng, const Keys& k) {
  Event e;
  e.author = rng() % 2 ? k.pub : Bytes{};
  for (uint8_t& b : e.fresh) {
    b = static_cast<uint8_t>(rng());
  }
  // Draws up to eight attestations, the most allowed. A repeat is dropped and drawn again, since
  // Sign would refuse it; mixing two fixed names with random ones makes equal names common, so
  // claims often have to decide the order.
  for (size_t n = rng() % 9; e.attest.size() < n;) {
    Attestation a{rng() % 3 ? std::string(rng() % 2 ? "clock" : "chance") : RandomName(rng, 32),
                  RandomBytes(rng, 1, rng() % 4 ? 20 : 256)};
    if (std::find(e.attest.begin(), e.attest.end(), a) == e.attest.end()) {
      e.attest.push_back(std::move(a));
    }
  }
  // Returns before a carrier, an authority or parents are set, because a genesis may have none of
  // them.
  if (rng() % 8 == 0) {
    e.address = "velt";
    e.verb = std::string(kVerbGenesis);
    e.payload = RandomBytes(rng, 0, 64);
    return e;
  }
  e.carrier = RandomID(rng);
  if (rng() % 2) {
    e.authority = RandomID(rng);
  }
  // Draws 1 to 16 distinct parents. They stay in the order drawn, which gives Sign something to
  // sort.
  for (size_t n = 1 + rng() % 16; e.parents.size() < n;) {
    frame::ID p = RandomID(rng);
    if (std::find(e.parents.begin(), e.parents.end(), p) == e.parents.end()) {
      e.parents.push_back(p);
    }
  }
  switch (rng() % 6) {
    case 0:
      e.address = "velt";
      e.verb = std::string(kVerbGrant);
      e.payload =
          *Grant{k.pub, rng() % 2 ? "" : RandomName(rng, 20), {"note"}, rng() % 2 == 0}.Encode();
      break;
    case 1:
      e.address = "velt";
      e.verb = std::string(kVerbRevoke);
      e.payload = Revoke{IDOf(0x44)}.Encode();
      break;
    case 2:
      // With a single parent a merge would be refused, so that draw falls through to an ordinary
      // event. In a merge the payload is left empty, as the rules demand.
      if (e.parents.size() >= 2) {
        e.address = "velt";
        e.verb = std::string(kVerbMerge);
        break;
      }
      [[fallthrough]];
    default: {
      std::string address = RandomName(rng, 30);
      // Adds up to three more components, so the longest address is four names of 30 bytes and
      // three slashes, 123 bytes in all.
      for (size_t parts = rng() % 4; parts > 0; --parts) {
        address += "/" + RandomName(rng, 30);
      }
      e.address = address;
      e.verb = RandomName(rng, 64);
      e.payload = RandomBytes(rng, 0, rng() % 4 ? 100 : 4096);
    }
  }
  return e;
}

TEST(RoundTrip, RandomEventsComeBackNormalised) {
  Keys k = KeysFromSeed(7);
  // A fixed seed makes each run draw the same 300 events, so the index in the trace is enough to
  // find a failing one again.
  std::mt19937 rng(20240601);
  int genesis = 0, grants = 0, merges = 0;
  for (int i = 0; i < 300; ++i) {
    Event e = RandomEvent(rng, k);
    SCOPED_TRACE(::testing::Message() << "event " << i << " " << e.address << " " << e.verb);
    auto s = Sign(e, k.secret);
    ASSERT_TRUE(s.ok()) << s.error().Message();

    // The expected event is normalised here by hand, without normParents or normAttest, so a
    // mistake in those would show up as a difference.
    Event want = e;
    want.author = k.pub;
    std::sort(want.parents.begin(), want.parents.end());
    std::sort(want.attest.begin(), want.attest.end(),
              [](const Attestation& a, const Attestation& b) { return CompareAttest(a, b) < 0; });
    EXPECT_EQ(s->event, want);

    auto p = Parse(s->raw);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_EQ(p->event, want);
    EXPECT_EQ(p->raw, s->raw);
    EXPECT_EQ(p->id, frame::Hash(s->raw));
    EXPECT_EQ(p->IsGenesis(), e.verb == kVerbGenesis);
    // Counts the kinds drawn. Without the checks after the loop, a generator that stopped making
    // one of them would still let the test pass.
    genesis += e.verb == kVerbGenesis;
    grants += e.verb == kVerbGrant;
    merges += e.verb == kVerbMerge;
  }
  // The generator reaches every kind of event.
  EXPECT_GT(genesis, 0);
  EXPECT_GT(grants, 0);
  EXPECT_GT(merges, 0);
}

}  // namespace
}  // namespace velt::event
