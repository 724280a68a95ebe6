/*
 * Checks covenants from their payload bytes up to the question of what a peer may see. Plain tests
 * round-trip share and unshare payloads, feed the decoders malformed field lists and probe which
 * addresses a reach covers. The fixture then grows a real ledger one signed event at a time, each
 * the child of the last, and compares the covenants found live with the shares and unshares added
 * so far. Its last test also rebuilds the ledger from an image and adds a branch, where the walk
 * of shares and unshares must agree with the walk of the whole order.
 */
#include "covenant/covenant.h"

#include <gtest/gtest.h>

#include <map>

#include "frame/errors.h"
#include "frame/fields.h"
#include "ledger/image.h"
#include "ledger/ledger_test_util.h"

namespace velt::covenant {
namespace {

using ledger::testing::Act;
using ledger::testing::Key;
using ledger::testing::NewKey;

// An ID made of one repeated byte. It is the ID of no event added to the ledger, so tests also use
// it for an event the ledger does not hold.
frame::ID IdOf(uint8_t fill) {
  std::array<uint8_t, frame::kIDSize> b;
  b.fill(fill);
  return frame::ID(b);
}

base::Bytes Bytes(size_t n, uint8_t fill) { return base::Bytes(n, fill); }

// Builds a payload without going through Share::Encode or Unshare::Encode, whose checks would
// refuse the malformed ones needed here. The list itself must still encode, since value() is taken
// unchecked.
base::Bytes FieldList(std::vector<frame::Field> fields) {
  return frame::EncodeFields(fields).value();
}

TEST(Share, EncodesTheFieldsThatAreGivenAndDecodesThemBack) {
  struct Case {
    Share share;
    std::vector<frame::Tag> tags;
  } cases[] = {
      {{Bytes(32, 1), "", {}, {}}, {1}},
      {{Bytes(32, 1), "home/kitchen", Bytes(32, 2), {}}, {1, 2, 3}},
      {{Bytes(32, 1), "", {}, IdOf(7)}, {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share.scope);
    base::Bytes payload = c.share.Encode().value();
    frame::Fields fields = frame::DecodeFields(payload).value();
    std::vector<frame::Tag> tags;
    for (const frame::Field& f : fields) {
      tags.push_back(f.tag);
    }
    // Comparing tags as well as values shows that an absent field is left out, not written empty:
    // a share with only a subject has tag 1 alone, and one with a room has tags 1 and 4.
    EXPECT_EQ(tags, c.tags);
    Share back = DecodeShare(payload).value();
    EXPECT_EQ(back.subject, c.share.subject);
    EXPECT_EQ(back.scope, c.share.scope);
    EXPECT_EQ(back.seal_to, c.share.seal_to);
    EXPECT_EQ(back.room, c.share.room);
  }
}

TEST(Share, RefusesWhatIsNotACovenant) {
  base::Bytes subject = Bytes(32, 1);
  // Tag 4 with a chosen fill and length: room(0) is the all-zero room, room(7, 31) one byte short.
  auto room = [](uint8_t fill, size_t n = 32) { return frame::Field{4, Bytes(n, fill)}; };
  struct Case {
    std::string what;
    base::Result<Share> got;
    std::string message;
  } cases[] = {
      {"scope and room", DecodeShare(FieldList({{1, subject}, {2, base::ToBytes("a")}, room(7)})),
       "covenant: bad payload: a covenant names a scope or one room, never both"},
      {"room of zeros", DecodeShare(FieldList({{1, subject}, room(0)})),
       "covenant: bad payload: a room that names no event"},
      {"short room", DecodeShare(FieldList({{1, subject}, room(7, 31)})),
       "covenant: bad payload: room size"},
      {"no subject", DecodeShare(FieldList({{2, base::ToBytes("a")}})),
       "covenant: bad payload: share without a subject"},
      {"unknown field", DecodeShare(FieldList({{1, subject}, {5, Bytes(1, 1)}})),
       "covenant: bad payload: unknown field (tag=5)"},
      {"short subject", DecodeShare(FieldList({{1, Bytes(31, 1)}})),
       "covenant: bad payload: subject key size"},
      {"short seal key", DecodeShare(FieldList({{1, subject}, {3, Bytes(33, 1)}})),
       "covenant: bad payload: seal key size"},
      {"bad scope", DecodeShare(FieldList({{1, subject}, {2, base::ToBytes("a//b")}})), "event: "},
      {"bad field list", DecodeShare(Bytes(3, 0)), "frame: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.ok());
    // Only the start is compared. For the two errors that pass through unchanged, "event: " and
    // "frame: " are enough to show that they were not wrapped in the covenant's own error.
    EXPECT_TRUE(c.got.error().Message().starts_with(c.message)) << c.got.error().Message();
  }
  // The specific error wraps the general one, so a caller may test for either.
  EXPECT_TRUE(base::Is(DecodeShare(FieldList({{1, subject}, room(0)})).error(), kEmptyRoom));
  EXPECT_TRUE(base::Is(DecodeShare(FieldList({{1, subject}, room(0)})).error(), kBadPayload));
  // Encoding refuses the same.
  EXPECT_TRUE(base::Is((Share{subject, "a", {}, IdOf(7)}.Encode().error()), kScopeAndRoom));
  EXPECT_EQ((Share{Bytes(31, 1), "", {}, {}}.Encode().error().Message()),
            "covenant: bad payload: subject key size");
  EXPECT_EQ((Share{subject, "", Bytes(5, 1), {}}.Encode().error().Message()),
            "covenant: bad payload: seal key size");
}

TEST(Unshare, NamesOneShareEvent) {
  base::Bytes payload = Unshare{IdOf(9)}.Encode().value();
  EXPECT_EQ(DecodeUnshare(payload).value().target, IdOf(9));
  EXPECT_EQ(Unshare{}.Encode().error().Message(),
            "covenant: bad payload: unshare without a target");
  EXPECT_EQ(DecodeUnshare(FieldList({{1, Bytes(31, 1)}})).error().Message(),
            "covenant: bad payload: target size");
  EXPECT_EQ(DecodeUnshare(FieldList({{1, Bytes(32, 0)}})).error().Message(),
            "covenant: bad payload: unshare without a target");
  // An empty payload is a valid field list with no fields, so it gets as far as the missing-target
  // check.
  EXPECT_EQ(DecodeUnshare({}).error().Message(), "covenant: bad payload: unshare without a target");
  EXPECT_EQ(DecodeUnshare(FieldList({{2, Bytes(32, 1)}})).error().Message(),
            "covenant: bad payload: unknown field (tag=2)");
}

TEST(Reach, CoversAScopeAndItsAddressesOrOneRoom) {
  Reach scope{"a/b", {}};
  EXPECT_TRUE(scope.Covers(IdOf(1), "a/b"));
  EXPECT_TRUE(scope.Covers(IdOf(1), "a/b/c"));
  // The scope ends at a segment boundary: "a/bc" begins with the text "a/b" but does not lie below
  // it.
  EXPECT_FALSE(scope.Covers(IdOf(1), "a/bc"));
  EXPECT_FALSE(scope.Covers(IdOf(1), "a"));
  EXPECT_TRUE((Reach{"", {}}.Covers(IdOf(1), "anything")));
  Reach room{"", IdOf(5)};
  EXPECT_TRUE(room.Covers(IdOf(5), "wherever"));
  // A room's scope is empty too, and must not be taken for the empty scope that covers the whole
  // ledger.
  EXPECT_FALSE(room.Covers(IdOf(6), ""));
  EXPECT_FALSE(room.CoversAddress("wherever"));
  EXPECT_TRUE(base::Is((Reach{"a", IdOf(5)}.Check()), kScopeAndRoom));
}

// A small ledger with covenants made and ended by share and unshare events.
class Covenants : public ::testing::Test {
 protected:
  Covenants() : root_(NewKey()), genesis_(ledger::testing::Genesis(root_)) {
    led_.emplace(ledger::Ledger::New(genesis_.raw).value());
    head_ = genesis_.id;
  }
  // Adds an event by `by` on the one line of this ledger.
  event::Signed Add(const Key& by, const std::string& address, const std::string& verb,
                    base::Bytes payload, std::optional<frame::ID> authority = std::nullopt) {
    event::Event e;
    e.carrier = genesis_.id;
    // One parent, the previous event, keeps the ledger a single line, so the past of an event is
    // exactly what was added before it.
    e.parents = {head_};
    e.authority = authority;
    e.address = address;
    e.verb = verb;
    e.payload = std::move(payload);
    event::Signed s = ledger::testing::Sign(std::move(e), by);
    // Acceptance is expected here for every event, so a test that finds an event without effect
    // knows that the covenant rules ignored it, not that the ledger turned it away.
    ledger::Ledger::Added added = led_->Add(s.raw);
    EXPECT_EQ(added.state, ledger::State::kAccepted) << added.err.Message();
    head_ = s.id;
    raw_[s.id] = s.raw;
    return s;
  }
  event::Signed ShareWith(const Key& peer, std::string scope = "", frame::ID room = {}) {
    return Add(root_, "peer", "peer.share",
               Share{peer.pub, std::move(scope), {}, room}.Encode().value());
  }
  // A grant to `to` of every verb over the whole ledger.
  event::Signed GrantTo(const Key& to) {
    event::Grant g;
    g.subject = to.pub;
    return Add(root_, "velt", "velt.grant", g.Encode().value());
  }
  event::Signed UnshareOf(const frame::ID& target) {
    return Add(root_, "peer", "peer.unshare", Unshare{target}.Encode().value());
  }
  // The IDs of the live covenants in ledger order. With no argument the list is empty, which
  // ActiveAt takes as the current heads.
  std::vector<frame::ID> Live(std::vector<frame::ID> at = {}) {
    std::vector<frame::ID> ids;
    for (const Covenant& c : ActiveAt(*led_, at)) {
      ids.push_back(c.id);
    }
    return ids;
  }

  // Declared before genesis_, because members are initialised in this order and the genesis is
  // made with this key.
  Key root_;
  event::Signed genesis_;
  std::optional<ledger::Ledger> led_;
  frame::ID head_;
  // The signed bytes of the events added after the genesis, by ID, from which a ledger decoded
  // from an image reads them back.
  std::map<frame::ID, base::Bytes> raw_;
};

TEST_F(Covenants, AWithdrawalCountsFromHereOnNotInThePast) {
  Key peer = NewKey();
  event::Signed first = ShareWith(peer, "home");
  event::Signed second = ShareWith(peer);
  EXPECT_EQ(Live(), (std::vector{first.id, second.id}));
  UnshareOf(first.id);
  EXPECT_EQ(Live(), std::vector{second.id});
  // The unshare is not in the past of the second share, so the first covenant is still live there.
  EXPECT_EQ(Live({second.id}), (std::vector{first.id, second.id}));
  EXPECT_EQ(Live({first.id}), std::vector{first.id});
  // An unshare naming no share changes nothing; a point the ledger does not
  // hold shows nothing.
  UnshareOf(IdOf(3));
  EXPECT_EQ(Live(), std::vector{second.id});
  EXPECT_TRUE(Live({IdOf(4)}).empty());
  std::vector<Covenant> live = ActiveAt(*led_);
  EXPECT_EQ(live[0].subject, peer.pub);
  EXPECT_TRUE(live[0].scope.empty());
}

TEST_F(Covenants, OnlyTheRootKeyAtPeerMakesOrEndsACovenant) {
  Key delegate = NewKey();
  Key peer = NewKey();
  event::Signed grant = GrantTo(delegate);
  // The grant gets the delegate's share accepted by the ledger, but its author is not the root
  // key, so it makes no covenant. The delegate's unshare below fails to end one for the same
  // reason.
  Add(delegate, "peer", "peer.share", Share{peer.pub, "", {}, {}}.Encode().value(), grant.id);
  event::Signed kept = ShareWith(peer);
  Add(delegate, "peer", "peer.unshare", Unshare{kept.id}.Encode().value(), grant.id);
  Add(root_, "elsewhere", "peer.share", Share{peer.pub, "", {}, {}}.Encode().value());
  // Accepted as an event, since the ledger takes the payload as it is; DecodeShare fails on it and
  // the walk passes over it.
  Add(root_, "peer", "peer.share", base::ToBytes("not a payload"));
  EXPECT_EQ(Live(), std::vector{kept.id});
}

TEST_F(Covenants, DisclosesEventFindsThePeersFirstCoveringCovenant) {
  Key peer = NewKey();
  Key other = NewKey();
  event::Signed r = Add(root_, "b", "note", base::ToBytes("the room"));
  // Covers every address but for another subject, and stands first, so a lookup that ignored the
  // subject would return it.
  ShareWith(other);
  event::Signed scoped = ShareWith(peer, "a");
  event::Signed room = ShareWith(peer, "", r.id);
  // DisclosesEvent returns pointers into this vector, so it has to outlive them.
  std::vector<Covenant> live = ActiveAt(*led_);
  EXPECT_EQ(DisclosesEvent(live, peer.pub, IdOf(1), "a/x")->id, scoped.id);
  // The scoped covenant comes first but "b" is outside "a", so the search goes on to the room.
  EXPECT_EQ(DisclosesEvent(live, peer.pub, r.id, "b")->id, room.id);
  EXPECT_EQ(DisclosesEvent(live, peer.pub, IdOf(1), "b/x"), nullptr);
  EXPECT_EQ(DisclosesEvent(live, NewKey().pub, IdOf(1), "a"), nullptr);
}

// At the heads only the shares and unshares are looked at, found by their
// verbs: the same covenants as the walk of the whole order, on a ledger
// taken up from its image and on the events added after it.
TEST_F(Covenants, AtTheHeadsAsAlongTheWholeOrder) {
  Key peer = NewKey();
  Key delegate = NewKey();
  event::Signed grant = GrantTo(delegate);
  event::Signed first = ShareWith(peer, "home");
  Add(root_, "home", "note", base::ToBytes("between"));
  event::Signed second = ShareWith(peer);
  Add(delegate, "peer", "peer.unshare", Unshare{second.id}.Encode().value(), grant.id);
  UnshareOf(first.id);
  auto along = [](const ledger::Ledger& led) {
    std::vector<frame::ID> ids;
    for (const Covenant& c : ActiveAlong(led, led.Order())) {
      ids.push_back(c.id);
    }
    return ids;
  };
  EXPECT_EQ(Live(), std::vector{second.id});
  ledger::Reader read = [this](const frame::ID& id) -> base::Result<base::Bytes> {
    auto it = raw_.find(id);
    return it == raw_.end() ? base::Result<base::Bytes>(base::Error::New("not here"))
                            : base::Result<base::Bytes>(it->second);
  };
  // The old ledger is encoded and the new one fully decoded before emplace destroys the old.
  led_.emplace(ledger::Image::Decode(ledger::Image::Encode(*led_), read).value());
  EXPECT_EQ(Live(), std::vector{second.id});
  event::Signed third = ShareWith(peer, "work");
  event::Signed fourth = ShareWith(peer, "play");
  // The delegate's earlier unshare of this covenant had no effect; the root key's ends it.
  UnshareOf(second.id);
  EXPECT_EQ(Live(), (std::vector{third.id, fourth.id}));
  EXPECT_EQ(Live(), along(*led_));
  // A branch beside the head takes the order anew, and the image with it.
  event::Event e;
  e.carrier = genesis_.id;
  // The parent is the first share, so the fourth share is not in this unshare's past. It still
  // withdraws it at the current heads, where both are in the past: targets are collected over the
  // whole walk and removed only afterwards, whichever comes first. Only the third share is left.
  e.parents = {first.id};
  e.address = "peer";
  e.verb = "peer.unshare";
  e.payload = Unshare{fourth.id}.Encode().value();
  event::Signed beside = ledger::testing::Sign(std::move(e), root_);
  raw_[beside.id] = beside.raw;
  ASSERT_EQ(led_->Add(beside.raw).state, ledger::State::kAccepted);
  EXPECT_EQ(Live(), std::vector{third.id});
  EXPECT_EQ(Live(), along(*led_));
}

}  // namespace
}  // namespace velt::covenant
