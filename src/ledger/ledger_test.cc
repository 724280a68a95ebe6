/*
 * Checks the ledger from outside, by adding signed events in chosen orders and comparing the
 * states, counts, heads and grants that come out. The fixture gives each test one root key and one
 * genesis, so events can be signed before or after the ledger that takes them exists. In the small
 * tests, an event's parents decide which grants and revocations it has seen. A random history is
 * then replayed in shuffled orders, with a pass through an encoded image on the way, and must
 * match a ledger filled in the order of generation. Last, cut and altered images are decoded.
 */
#include "ledger/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>

#include "ledger/image.h"
#include "ledger/ledger_test_util.h"

namespace velt::ledger {
namespace {

using testing::Act;
using testing::GrantTo;
using testing::Key;
using testing::MergeOf;
using testing::NewKey;
using testing::RevokeOf;
using testing::Write;

class LedgerTest : public ::testing::Test {
 protected:
  // The genesis is signed with root_, so root_ has to stay declared before genesis_: members are
  // initialized in order of declaration.
  LedgerTest() : root_(NewKey()), genesis_(testing::Genesis(root_)) {}

  Ledger Fresh() { return Ledger::New(genesis_.raw).value(); }
  // The result points at genesis_ and so is good only while the fixture lives. The root acts
  // without an authority; a grantee passes the identifier of its grant.
  Act After(std::vector<frame::ID> parents, std::optional<frame::ID> authority = std::nullopt) {
    return Act{&genesis_, std::move(parents), authority};
  }
  // An event that breaks a ledger rule comes back as kRejected with no error, so rejections can go
  // through here too. Bytes that do not parse and names already refused do carry an error; tests
  // of those call led.Add directly.
  static State Add(Ledger& led, const event::Signed& s) {
    Ledger::Added a = led.Add(s.raw);
    EXPECT_FALSE(a.err) << a.err.Message();
    return a.state;
  }

  Key root_;
  event::Signed genesis_;
};

TEST_F(LedgerTest, NewHoldsOnlyTheAcceptedGenesis) {
  Ledger led = Fresh();
  EXPECT_EQ(led.Len(), 1u);
  EXPECT_EQ(led.Genesis(), genesis_.id);
  EXPECT_EQ(led.Root(), root_.pub);
  Counts c = led.Tally();
  EXPECT_EQ(c.accepted, 1u);
  EXPECT_EQ(c.rejected + c.pending, 0u);
  EXPECT_EQ(led.Heads(), std::vector{genesis_.id});
  EXPECT_EQ(led.Order(), std::vector{genesis_.id});
  // The causal past includes the events it is asked for, not just their ancestors.
  EXPECT_EQ(led.CausalPast(std::vector{genesis_.id}), std::vector{genesis_.id});

  // Correctly signed by the root, but an ordinary note: it fails for what it is, while the three
  // bytes below cannot be read as an event at all.
  event::Signed note = Write(After({genesis_.id}), root_, "home");
  EXPECT_TRUE(Is(Ledger::New(note.raw).error(), kNotGenesis));
  EXPECT_FALSE(Ledger::New(base::Bytes{1, 2, 3}).ok());
}

TEST_F(LedgerTest, EventOfAnotherLedgerIsRejected) {
  event::Signed other = testing::Genesis(root_, "another ledger");
  Ledger led = Fresh();
  // Only the carrier is foreign here: the signer is this ledger's root and the parent is this
  // ledger's genesis, so nothing else can cause the rejection.
  event::Signed stray = Write(Act{&other, {genesis_.id}, std::nullopt}, root_, "home");
  EXPECT_EQ(Add(led, stray), State::kRejected);
  EXPECT_EQ(Add(led, other), State::kRejected);  // a second genesis
  EXPECT_EQ(led.Len(), 1u);
}

TEST_F(LedgerTest, ChainAddedNewestFirstSettlesWithItsOldestEvent) {
  std::vector<event::Signed> chain;
  frame::ID parent = genesis_.id;
  for (int i = 0; i < 3000; ++i) {
    chain.push_back(Write(After({parent}), root_, "home"));
    parent = chain.back().id;
  }
  Ledger led = Fresh();
  // Adds indexes 2999 down to 1. Each event's parent has not arrived yet, so all 2999 have to
  // wait.
  for (size_t i = chain.size() - 1; i > 0; --i) {
    EXPECT_EQ(Add(led, chain[i]), State::kPending);
  }
  EXPECT_EQ(led.Tally().pending, chain.size() - 1);
  // This single call must settle the whole chain: 2999 waiting events, chain[0] itself and the
  // genesis make 3001 accepted.
  EXPECT_EQ(Add(led, chain[0]), State::kAccepted);
  EXPECT_EQ(led.Tally().accepted, chain.size() + 1);
  EXPECT_EQ(led.Heads(), std::vector{chain.back().id});
  EXPECT_EQ(led.StateOf(chain.back().id), State::kAccepted);
  // The same bytes again: the current state, no error.
  EXPECT_EQ(Add(led, chain[5]), State::kAccepted);
}

TEST_F(LedgerTest, RejectionSpreadsToDescendantsAndTheNameIsRefused) {
  Key stranger = NewKey();
  Ledger led = Fresh();
  event::Signed bad = Write(After({genesis_.id}), stranger, "home");
  event::Signed child = Write(After({bad.id}), root_, "home");
  // The child is well formed and signed by the root; it waits only because its parent has not been
  // seen, and falls together with it.
  EXPECT_EQ(Add(led, child), State::kPending);
  EXPECT_EQ(Add(led, bad), State::kRejected);
  EXPECT_EQ(led.StateOf(child.id), State::kRejected);
  EXPECT_FALSE(led.Has(bad.id));
  EXPECT_EQ(led.Len(), 1u);
  // Calls the ledger itself, since the second attempt carries an error, which the fixture's Add
  // would report as a failure.
  Ledger::Added again = led.Add(bad.raw);
  EXPECT_EQ(again.state, State::kRejected);
  EXPECT_TRUE(Is(again.err, kRefused));
  EXPECT_EQ(again.err.Message(), "ledger: that name was refused; it never was: " + bad.id.Short());
  Counts c = led.Tally();
  // These are bad and its child; offering bad a second time does not count again.
  EXPECT_EQ(c.rejected, 2u);
  // A pending or rejected child does not stop its parent from being a head.
  event::Signed waiting = Write(After({frame::Hash(base::ToBytes("missing"))}), root_, "x");
  EXPECT_EQ(Add(led, waiting), State::kPending);
  EXPECT_EQ(led.Heads(), std::vector{genesis_.id});
  EXPECT_EQ(led.Order(), std::vector{genesis_.id});
}

TEST_F(LedgerTest, UnparsableBytesAreRejectedWithTheParseErrorAndRecordNothing) {
  Ledger led = Fresh();
  event::Signed note = Write(After({genesis_.id}), root_, "home");
  base::Bytes damaged = note.raw;
  // The signature is the tail of the frame, so flipping a bit in the last byte damages it and
  // leaves the signed part as it was.
  damaged.back() ^= 1;
  Ledger::Added a = led.Add(damaged);
  EXPECT_EQ(a.state, State::kRejected);
  EXPECT_TRUE(Is(a.err, event::kBadSignature));
  EXPECT_EQ(Add(led, note), State::kAccepted);
}

TEST_F(LedgerTest, RootNamingAnAuthorityIsRejected) {
  Key alice = NewKey();
  Ledger led = Fresh();
  event::Signed grant = GrantTo(After({genesis_.id}), root_, alice);
  ASSERT_EQ(Add(led, grant), State::kAccepted);
  // The grant is accepted and in the event's past, yet the root may not name it: root events carry
  // no authority.
  EXPECT_EQ(Add(led, Write(After({grant.id}, grant.id), root_, "home")), State::kRejected);
}

TEST_F(LedgerTest, GranteeActsOnlyInsideAnActiveGrant) {
  Key alice = NewKey();
  Ledger led = Fresh();
  event::Signed grant = GrantTo(After({genesis_.id}), root_, alice, "home", {"note"});
  ASSERT_EQ(Add(led, grant), State::kAccepted);
  // The grant is both parent and authority, so every case below forks from the same point and none
  // has another in its past.
  Act as_alice = After({grant.id}, grant.id);
  // Scopes match by whole path segments: "home" covers "home/kitchen" but not "homework", although
  // the letters agree. Address and verb must both fit the grant.
  struct Case {
    std::string address, verb;
    State want;
  } cases[] = {
      {"home", "note", State::kAccepted},     {"home/kitchen", "note", State::kAccepted},
      {"homework", "note", State::kRejected}, {"home", "ask", State::kRejected},
      {"work", "note", State::kRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.verb);
    EXPECT_EQ(Add(led, Write(as_alice, alice, c.address, c.verb)), c.want);
  }
  // Without naming the grant, or naming an event that is not a grant.
  EXPECT_EQ(Add(led, Write(After({grant.id}), alice, "home")), State::kRejected);
  // The genesis is a known event in the past, but naming it as authority gives alice nothing.
  EXPECT_EQ(Add(led, Write(After({grant.id}, genesis_.id), alice, "home")), State::kRejected);
  // Someone else using alice's grant.
  EXPECT_EQ(Add(led, Write(as_alice, NewKey(), "home")), State::kRejected);
  // A grantee may merge through its grant.
  event::Signed side = Write(as_alice, alice, "home");
  event::Signed other = Write(as_alice, alice, "home/x");
  ASSERT_EQ(Add(led, side), State::kAccepted);
  ASSERT_EQ(Add(led, other), State::kAccepted);
  // The merge event has address "velt" and verb "velt.merge", neither of which this grant for
  // "note" under "home" lists, and it is still accepted.
  EXPECT_EQ(Add(led, MergeOf(After({side.id, other.id}, grant.id), alice)), State::kAccepted);
}

TEST_F(LedgerTest, RevocationBindsOnlyEventsThatHaveSeenIt) {
  Key alice = NewKey();
  Ledger led = Fresh();
  event::Signed grant = GrantTo(After({genesis_.id}), root_, alice);
  event::Signed revoke = RevokeOf(After({grant.id}), root_, grant.id);
  ASSERT_EQ(Add(led, grant), State::kAccepted);
  ASSERT_EQ(Add(led, revoke), State::kAccepted);
  EXPECT_EQ(Add(led, Write(After({revoke.id}, grant.id), alice, "home")), State::kRejected);
  // Its only parent is the grant, so the revocation is not in its past. It is accepted although
  // the ledger already holds the revocation: arrival order does not count, only ancestry.
  event::Signed branch = Write(After({grant.id}, grant.id), alice, "home");
  EXPECT_EQ(Add(led, branch), State::kAccepted);
  event::Signed merge = MergeOf(After({branch.id, revoke.id}), root_);
  ASSERT_EQ(Add(led, merge), State::kAccepted);
  // Through the merge, the revocation is now in the past of whatever follows, even of events that
  // continue alice's own branch.
  EXPECT_EQ(Add(led, Write(After({merge.id}, grant.id), alice, "home")), State::kRejected);
  // The root may revoke a grant already revoked.
  EXPECT_EQ(Add(led, RevokeOf(After({merge.id}), root_, grant.id)), State::kAccepted);
}

TEST_F(LedgerTest, DelegatedGrantsStayInsideTheirSource) {
  Key alice = NewKey();
  Key bob = NewKey();
  Ledger led = Fresh();
  // Both grants go to alice; the first leaves delegation at its default, false, and so cannot be
  // the source of a further grant.
  event::Signed plain = GrantTo(After({genesis_.id}), root_, alice, "home", {"note"});
  event::Signed deleg = GrantTo(After({genesis_.id}), root_, alice, "home", {"note", "ask"}, true);
  ASSERT_EQ(Add(led, plain), State::kAccepted);
  ASSERT_EQ(Add(led, deleg), State::kAccepted);
  // An empty scope covers every address and an empty verb list means all verbs, so each is wider
  // than a source limited to "home" and two verbs. A grant equal to its source is still inside it.
  struct Case {
    const char* name;
    const event::Signed* source;
    std::string scope;
    std::vector<std::string> verbs;
    State want;
  } cases[] = {
      {"no delegation", &plain, "home", {"note"}, State::kRejected},
      {"wider scope", &deleg, "", {"note"}, State::kRejected},
      {"other scope", &deleg, "work", {"note"}, State::kRejected},
      {"verb outside", &deleg, "home", {"sing"}, State::kRejected},
      {"all verbs", &deleg, "home", {}, State::kRejected},
      {"inside both", &deleg, "home/kitchen", {"ask"}, State::kAccepted},
      {"same", &deleg, "home", {"ask", "note"}, State::kAccepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event::Signed g = GrantTo(After({c.source->id}, c.source->id), alice, bob, c.scope, c.verbs);
    EXPECT_EQ(Add(led, g), c.want);
  }
}

TEST_F(LedgerTest, GranteesRevokeOnlyWhatTheyIssued) {
  Key alice = NewKey();
  Key bob = NewKey();
  Ledger led = Fresh();
  event::Signed deleg = GrantTo(After({genesis_.id}), root_, alice, "", {}, true);
  // Issued by the root, though it follows alice's grant; the next one is issued by alice through
  // her delegation. Who signed them is what the two revocations below turn on.
  event::Signed to_bob = GrantTo(After({deleg.id}), root_, bob);
  event::Signed alices = GrantTo(After({to_bob.id}, deleg.id), alice, bob, "home");
  for (const auto* s : {&deleg, &to_bob, &alices}) {
    ASSERT_EQ(Add(led, *s), State::kAccepted);
  }
  Act as_alice = After({alices.id}, deleg.id);
  // The same act as in the next line, with another target. Alice's delegation is unlimited in
  // scope and verbs, but that does not let her revoke a grant the root issued.
  EXPECT_EQ(Add(led, RevokeOf(as_alice, alice, to_bob.id)), State::kRejected);
  EXPECT_EQ(Add(led, RevokeOf(as_alice, alice, alices.id)), State::kAccepted);
  // A target that is not a grant in the event's past.
  event::Signed note = Write(After({alices.id}), root_, "home");
  ASSERT_EQ(Add(led, note), State::kAccepted);
  EXPECT_EQ(Add(led, RevokeOf(After({note.id}), root_, note.id)), State::kRejected);
  // Never added to the ledger, and a sibling of the revocation that names it, so it cannot be in
  // that event's past.
  event::Signed later = GrantTo(After({note.id}), root_, bob);
  EXPECT_EQ(Add(led, RevokeOf(After({note.id}), root_, later.id)), State::kRejected);
}

TEST_F(LedgerTest, ActiveGrantsFollowTheHeads) {
  Key a = NewKey();
  Key b = NewKey();
  Ledger led = Fresh();
  event::Signed ga = GrantTo(After({genesis_.id}), root_, a);
  event::Signed gb = GrantTo(After({ga.id}), root_, b);
  event::Signed rev = RevokeOf(After({gb.id}), root_, ga.id);
  for (const auto* s : {&ga, &gb, &rev}) {
    ASSERT_EQ(Add(led, *s), State::kAccepted);
  }
  // Without an argument the question is asked at the current heads, here rev, whose past holds the
  // revocation of ga.
  EXPECT_EQ(led.ActiveGrants(), std::vector{gb.id});
  std::vector<frame::ID> both = {ga.id, gb.id};
  // The ledger answers in identifier order. Identifiers change with the fresh keys of each run, so
  // the expected list has to be sorted as well.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(led.ActiveGrants(std::vector{gb.id}), both);
}

TEST_F(LedgerTest, HeadsOrderAndCausalPastOfTwoBranchesAndTheirMerge) {
  Ledger led = Fresh();
  event::Signed a = Write(After({genesis_.id}), root_, "a");
  event::Signed b = Write(After({genesis_.id}), root_, "b");
  ASSERT_EQ(Add(led, a), State::kAccepted);
  ASSERT_EQ(Add(led, b), State::kAccepted);
  // Neither branch precedes the other, so the smaller identifier is expected first; which of the
  // two that is varies from run to run.
  auto [lo, hi] = std::minmax(a.id, b.id);
  EXPECT_EQ(led.Heads(), (std::vector{lo, hi}));
  EXPECT_EQ(led.Order(), (std::vector{genesis_.id, lo, hi}));
  EXPECT_EQ(led.CausalPast(std::vector{a.id}), (std::vector{genesis_.id, a.id}));
  EXPECT_TRUE(led.CausalPast(std::vector{frame::Hash(base::ToBytes("nothing"))}).empty());
  event::Signed m = MergeOf(After({a.id, b.id}), root_);
  ASSERT_EQ(Add(led, m), State::kAccepted);
  EXPECT_EQ(led.Heads(), std::vector{m.id});
  EXPECT_EQ(led.Order(), (std::vector{genesis_.id, lo, hi, m.id}));
  // With a single head, its causal past is the whole ledger, in the same order.
  EXPECT_EQ(led.CausalPast(std::vector{m.id}), led.Order());
}

// A generated history: branches, merges, grants, delegation, revocation on
// one branch, pending chains and rejected descendants.
std::vector<event::Signed> History(const event::Signed& genesis, const Key& root, std::mt19937& rng,
                                   int size) {
  // Tips only move to accepted events, so that most of the history stands.
  Ledger judge = Ledger::New(genesis.raw).value();
  std::vector<Key> keys = {NewKey(), NewKey(), NewKey()};
  std::vector<event::Signed> out;
  std::vector<frame::ID> tips = {genesis.id};
  std::vector<std::pair<frame::ID, size_t>> grants;  // grant id, key index
  // Gives an index from 0 to n - 1. A call with n of zero would divide by zero, hence the checks
  // for empty lists before it.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int i = 0; i < size; ++i) {
    size_t t = pick(tips.size());
    Act act{&genesis, {tips[t]}, std::nullopt};
    event::Signed s;
    switch (pick(7)) {
      case 0: {  // grant from the root
        size_t k = pick(keys.size());
        s = GrantTo(act, root, keys[k], pick(2) ? "" : "home", {}, pick(2) == 0);
        grants.emplace_back(s.id, k);
        break;
      }
      case 1:  // a grantee writing (accepted or rejected depending on the past)
        // The grant is drawn without regard to the chosen tip: it may sit on another branch, be
        // revoked or not cover "work". With no grants yet, control falls through case 2 to a plain
        // new branch.
        if (!grants.empty()) {
          auto [g, k] = grants[pick(grants.size())];
          act.authority = g;
          s = Write(act, keys[k], pick(2) ? "home/x" : "work");
          break;
        }
        [[fallthrough]];
      case 2:
        if (!grants.empty()) {
          s = RevokeOf(act, root, grants[pick(grants.size())].first);
          break;
        }
        [[fallthrough]];
      case 3:  // a new branch
        s = Write(act, root, "home");
        judge.Add(s.raw);
        // The tip it grew from stays in the list, so both can be extended later. The continue
        // skips the code after the switch, which would replace that tip.
        tips.push_back(s.id);
        out.push_back(std::move(s));
        continue;
      case 4:
        if (tips.size() > 1) {
          size_t u = pick(tips.size());
          if (u != t) {
            act.parents.push_back(tips[u]);
            s = MergeOf(act, root);
            judge.Add(s.raw);
            // The larger index goes first, so that the smaller still points at its tip. With 0 and
            // 2, erasing 0 first would slide the second tip to index 1.
            tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::max(t, u)));
            tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::min(t, u)));
            tips.push_back(s.id);
            out.push_back(std::move(s));
            continue;
          }
        }
        [[fallthrough]];
      case 5:  // a stranger's act, with a child rejected in turn
        if (pick(3) == 0) {
          s = Write(act, NewKey(), "home");
          // The child enters the history before its parent, which is pushed after the switch, so
          // even the unshuffled order contains an event that has to wait.
          out.push_back(Write(Act{&genesis, {s.id}, std::nullopt}, root, "home"));
          break;
        }
        [[fallthrough]];
      default:
        s = Write(act, root, "home");
    }
    // A rejected event stays in the history but leaves the tip alone, so later events do not all
    // descend from it and fall too.
    if (judge.Add(s.raw).state == State::kAccepted) {
      tips[t] = s.id;
    }
    out.push_back(std::move(s));
  }
  // A chain hanging from an event that never arrives stays pending.
  Act lost{&genesis, {frame::Hash(base::ToBytes("never stored"))}, std::nullopt};
  out.push_back(Write(lost, root, "home"));
  return out;
}

// The same events in any order give the same ledger, also when the ledger
// is taken up from its image at some point between them.
TEST_F(LedgerTest, TheSameEventsInAnyOrderGiveTheSameLedger) {
  // The seed fixes the random choices and shuffles, not the keys, which are new in each run.
  std::mt19937 rng(20261215);
  std::vector<event::Signed> history = History(genesis_, root_, rng, 300);
  // Holds every event, rejected and pending ones included, since a ledger taken up from its image
  // may ask for bytes by identifier.
  std::unordered_map<frame::ID, base::Bytes> stored{{genesis_.id, genesis_.raw}};
  for (const auto& s : history) {
    stored.emplace(s.id, s.raw);
  }
  Reader read = [&stored](const frame::ID& id) -> base::Result<base::Bytes> {
    auto it = stored.find(id);
    if (it == stored.end()) {
      return base::Error::New("not stored");
    }
    return it->second;
  };
  Ledger first = Fresh();
  for (const auto& s : history) {
    first.Add(s.raw);
  }
  Counts base_counts = first.Tally();
  // Without all three kinds present, the comparisons below could pass while showing little.
  EXPECT_GT(base_counts.accepted, 100u);
  EXPECT_GT(base_counts.rejected, 0u);
  EXPECT_GT(base_counts.pending, 0u);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::shuffle(history.begin(), history.end(), rng);
    if (round == 0) {
      std::reverse(history.begin(), history.end());
    }
    Ledger led = Fresh();
    // The cut can equal the history's size; then no index matches it and the round runs without an
    // image.
    size_t cut = rng() % (history.size() + 1);
    for (size_t i = 0; i < history.size(); ++i) {
      if (i == cut) {
        base::Result<Ledger> again = Image::Decode(Image::Encode(led), read);
        ASSERT_TRUE(again.ok()) << again.error().Message();
        led = std::move(again).value();
      }
      led.Add(history[i].raw);
    }
    // Asked first, before any event is looked up one by one: what the image
    // left undecoded answers as well.
    EXPECT_EQ(led.Tally().accepted, base_counts.accepted);
    EXPECT_EQ(led.Tally().rejected, base_counts.rejected);
    EXPECT_EQ(led.Tally().pending, base_counts.pending);
    EXPECT_EQ(led.Heads(), first.Heads());
    EXPECT_EQ(led.Order(), first.Order());
    EXPECT_EQ(led.ActiveGrants(), first.ActiveGrants());
    // After the shuffle these can be any two events, rejected or pending ones too; what counts is
    // that both ledgers answer alike.
    std::vector<frame::ID> some = {history[0].id, history[1].id};
    EXPECT_EQ(led.CausalPast(some), first.CausalPast(some));
    for (const auto& s : history) {
      ASSERT_EQ(led.StateOf(s.id), first.StateOf(s.id));
      // The reason for a rejection must not depend on the order of arrival either.
      ASSERT_EQ(led.WhyRejected(s.id), first.WhyRejected(s.id));
      std::optional<Summary> a = led.Find(s.id);
      std::optional<Summary> b = first.Find(s.id);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a.has_value()) {
        EXPECT_EQ(a->address, b->address);
        EXPECT_EQ(a->verb, b->verb);
        EXPECT_TRUE(std::ranges::equal(a->parents, b->parents));
        EXPECT_TRUE(std::ranges::equal(a->author, b->author));
        // The exact bytes must come back, whichever side of the cut the event was added on.
        EXPECT_EQ(led.Body(s.id).value().raw, s.raw);
      }
    }
  }
}

// An image cut short anywhere, or with a byte changed, is refused or read
// as some ledger, never more.
TEST_F(LedgerTest, AnImageCutShortIsRefused) {
  Ledger led = Fresh();
  event::Signed grant = GrantTo(After({genesis_.id}), root_, NewKey(), "home");
  Add(led, grant);
  Add(led, Write(After({grant.id}), root_, "home"));
  base::Bytes image = Image::Encode(led);
  // Fails every read, so decoding has to manage with the image alone.
  Reader none = [](const frame::ID&) -> base::Result<base::Bytes> {
    return base::Error::New("no reads");
  };
  base::Result<Ledger> taken = Image::Decode(image, none);
  ASSERT_TRUE(taken.ok());
  // Taken up with a reader that reads nothing, it still encodes whole.
  EXPECT_EQ(Image::Encode(*taken), image);
  // Tries every proper prefix, from no bytes up to all but the last; each must fail with kBadImage
  // and not with some other error.
  for (size_t n = 0; n < image.size(); ++n) {
    EXPECT_TRUE(base::Is(Image::Decode(base::ByteView(image).first(n), none).error(), kBadImage))
        << n;
  }
  for (size_t at = 0; at < image.size(); at += 3) {
    base::Bytes changed = image;
    // XOR with a nonzero value always changes the byte. A changed image may still decode, so
    // success is allowed here.
    changed[at] ^= 0x5a;
    base::Result<Ledger> got = Image::Decode(changed, none);
    if (got.ok()) {
      // Whatever it reads as, every event it holds can be asked for.
      for (const frame::ID& id : got->Order()) {
        EXPECT_TRUE(got->Find(id).has_value());
      }
      // The result does not matter, only that the walk through the parents finishes.
      std::ignore = got->CausalPast(got->Heads());
    }
  }
}

}  // namespace
}  // namespace velt::ledger
