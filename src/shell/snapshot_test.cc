// What the full screen is shown of a session, over real vaults.
#include "shell/snapshot.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "event/grant.h"
#include "event/names.h"
#include "shell/say.h"
#include "vault/vault_test_util.h"

namespace velt::shell {
namespace {

using vault::testing::Vault;

// Folds a reply and a refusal into one string, the refusal behind "no — ", so that a test can
// compare either with plain text. The quit flag is lost here; the test of "go" calls say() itself.
std::string Say(vault::Session& s, const std::string& line) {
  base::Result<Reply> r = say(s, line);
  return r.ok() ? r->text : "no — " + r.error().Message();
}

// Records a grant of `verbs` to a fresh key over the whole ledger.
void Grant(vault::Session& s, std::vector<std::string> verbs) {
  // With no ledger open yet, require() opens the vault's single one, so a test may call this
  // straight after v.open(). The grant's scope is left empty, which the snapshot shows as the
  // whole ledger.
  vault::OpenLedger* l = s.require().value();
  event::Grant g;
  g.subject = ledger::testing::NewKey().pub;
  g.verbs = std::move(verbs);
  base::Bytes payload = g.Encode().value();
  keys::Signer root = l->signer().value();
  ASSERT_TRUE(l->record([&](session::Live& ss) {
                 return ss.Record(root, session::Draft{std::string(event::kCoreAddress),
                                                       std::string(event::kVerbGrant),
                                                       payload,
                                                       "main",
                                                       {}});
               }).ok());
}

// Records n events at notes, the i-th saying `text` followed by i.
void Notes(vault::Session& s, int n, const std::string& text) {
  // Each event takes two sentences, one to draft it and one to record it; both replies are checked
  // by their first nine characters. A failed ASSERT leaves just this helper, which is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(Say(s, "write at notes: " + text + std::to_string(i)).substr(0, 9), "at notes,");
    ASSERT_EQ(Say(s, "write").substr(0, 9), "written. ");
  }
}

// Taking a snapshot does not open a ledger, even when the vault holds exactly one: with no current
// ledger, state() returns once the vault's path is filled in.
TEST(Snapshot, WithoutALedgerOnlyTheVault) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  Model m = snapshot(*s);
  EXPECT_EQ(m.vault, v.dir);
  EXPECT_TRUE(m.ledger.empty());
  EXPECT_FALSE(m.open);
  EXPECT_TRUE(m.events.empty());
  EXPECT_EQ(m.accepted, 0u);
  EXPECT_FALSE(m.draft);
}

TEST(Snapshot, TheNewestFortyEventsNewestFirstAndTheWaitingSentence) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  // The genesis and 44 notes make 45 events. The window holds 40, from "line\n43" back to
  // "line\n4", so the four oldest notes and the genesis fall outside it. The draft made next is
  // not an event and leaves the count at 45.
  ASSERT_NO_FATAL_FAILURE(Notes(*s, 44, "line\n"));
  EXPECT_EQ(Say(*s, "write at drafts/a: not yet"),
            "at drafts/a, 7 bytes, under the authority of the ledger's own owner — nothing is "
            "recorded yet. \"write\" closes it.");
  Model m = snapshot(*s);
  EXPECT_EQ(m.ledger, "home");
  EXPECT_EQ(m.custody, "warm");
  EXPECT_TRUE(m.open);
  EXPECT_EQ(m.accepted, 45u);
  EXPECT_EQ(m.heads, 1u);
  ASSERT_EQ(m.events.size(), kShownEvents);
  const EventItem& newest = m.events.front();
  EXPECT_EQ(newest.id, m.head);
  EXPECT_EQ(newest.payload, "line\n43");
  EXPECT_EQ(newest.verdict, "accepted");
  EXPECT_EQ(newest.verb, "note");
  EXPECT_EQ(newest.address, "notes");
  EXPECT_EQ(newest.authority, "the ledger's own owner");
  EXPECT_EQ(newest.parent, m.events[1].id);
  EXPECT_EQ(m.events.back().payload, "line\n4");
  ASSERT_TRUE(m.draft);
  EXPECT_EQ(m.draft->sentence, "write at drafts/a: not yet");
  EXPECT_EQ(m.draft->address, "drafts/a");
  EXPECT_EQ(m.draft->verb, "note");
  EXPECT_EQ(m.draft->payload_bytes, 7u);
  EXPECT_EQ(m.draft->authority, "the ledger's own owner");
  // The draft would stand on the branch's head, which is also the ledger's one head here.
  EXPECT_EQ(m.draft->parent, m.head);
}

// The screen pages through the ledger's order as it stood at the snapshot:
// each window describes only its own events.
TEST(Snapshot, WindowsOfTheOrderReachTheGenesis) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  ASSERT_NO_FATAL_FAILURE(Notes(*s, 44, ""));
  Snapshots snapshots(*s);
  Model m = snapshots.take();
  EXPECT_EQ(m.events_total, 45u);
  EXPECT_EQ(m.events_from, 0u);
  ASSERT_EQ(m.events.size(), kShownEvents);
  EXPECT_EQ(m.events.front().payload, "43");
  std::vector<EventItem> later = snapshots.window(10);
  // 45 events less the 10 newest leave 35, fewer than a full window. The newest note says "43", so
  // the window starts at "33", the same event as place 10 of the first window.
  ASSERT_EQ(later.size(), 35u);
  EXPECT_EQ(later.front().payload, "33");
  EXPECT_EQ(later.front().id, m.events[10].id);
  EXPECT_EQ(later.back().parent, "") << "the last is the genesis";
  // After the 44 newest just the genesis is left. From 45 on there is nothing, and the subtraction
  // of sizes must not wrap round.
  EXPECT_EQ(snapshots.window(44).size(), 1u);
  EXPECT_TRUE(snapshots.window(45).empty());
  EXPECT_TRUE(snapshots.window(1000).empty());
  // The order is the one of the snapshot until the next.
  ASSERT_NO_FATAL_FAILURE(Notes(*s, 1, "new "));
  // The order now has 46 events, but the snapshot counted 45, so the window still starts at the
  // 45th. The next take() counts again and lets the new event in.
  EXPECT_EQ(snapshots.window(0).front().payload, "43");
  EXPECT_EQ(snapshots.take().events.front().payload, "new 0");
  EXPECT_EQ(snapshots.window(0).front().payload, "new 0");
}

TEST(Snapshot, TheGenesisIsShownWithoutAParent) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  ASSERT_FALSE(s->openByName("home"));
  Model m = snapshot(*s);
  ASSERT_EQ(m.events.size(), 1u);
  // The event's id and the anchor are both the short form of the genesis ID.
  EXPECT_EQ(m.events[0].id, m.anchor);
  EXPECT_EQ(m.events[0].parent, "");
  EXPECT_EQ(m.events[0].payload, "first page");
}

TEST(Snapshot, AReservationIsReadFromALaterLineOfTheGenesis) {
  struct Case {
    const char* message;
    int64_t reserved;
  };
  // The cases cover no reservation at all, one on the second line, one on the first line (which
  // does not count), spaces around the line with a fraction and a lower-case unit (1.5 × 1024 =
  // 1536), an unreadable size passed over for a later one, a size of 0, and the word without the
  // space after it.
  for (const Case& c :
       {Case{"open a new ledger named x", 0},
        Case{"open a new ledger named x\nreserving 2G", int64_t{2} << 30}, Case{"reserving 2G", 0},
        Case{"x\n  reserving 1.5 kb  \n", 1536}, Case{"x\nreserving lots\nreserving 1K", 1024},
        Case{"x\nreserving 0", 0}, Case{"x\nreservingK", 0}}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(reservation(c.message), c.reserved);
  }
}

TEST(Snapshot, TheRoomUsedAgainstTheRoomReserved) {
  Vault v;
  v.ledger("roomy", {"root"}, "open a new ledger named roomy\nreserving 2G");
  // Ten bytes are fewer than the stored genesis takes, so this ledger is past its reservation from
  // the start. The next one names its size on the first line and therefore reserves nothing.
  v.ledger("tight", {"root"}, "open a new ledger named tight\nreserving 10");
  v.ledger("none", {"root"}, "reserving 2G");
  auto s = v.open();
  ASSERT_FALSE(s->openByName("roomy"));
  Model m = snapshot(*s);
  EXPECT_EQ(m.reserved, "2 GB");
  EXPECT_FALSE(m.used.empty());
  EXPECT_FALSE(m.past_reservation);
  ASSERT_FALSE(s->openByName("tight"));
  m = snapshot(*s);
  EXPECT_EQ(m.reserved, "10 bytes");
  EXPECT_TRUE(m.past_reservation);
  ASSERT_FALSE(s->openByName("none"));
  EXPECT_EQ(snapshot(*s).reserved, "");
}

TEST(Snapshot, GrantsAndCovenantsWithWhatTheyAllow) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  Grant(*s, {"note", "photo"});
  // A grant without verbs is still listed; its detail is "may " with nothing after it.
  Grant(*s, {});
  // 64 hex digits make a key of 32 bytes, each 0xaa, so its short form is "aaaaaaaa…".
  std::string reader(64, 'a');
  ASSERT_EQ(Say(*s, "entrust reading notes to " + reader).substr(0, 7), "opened ") << "";
  Model m = snapshot(*s);
  ASSERT_EQ(m.authority.size(), 2u);
  std::vector<std::string> details = {m.authority[0].detail, m.authority[1].detail};
  // Sorted so that the test does not depend on the order in which the grants are listed.
  std::sort(details.begin(), details.end());
  EXPECT_EQ(details, (std::vector<std::string>{"may ", "may note, photo"}));
  EXPECT_EQ(m.authority[0].scope, "(the whole ledger)");
  // Eight hex digits and the bytes of the ellipsis, which is longer than one byte in UTF-8.
  EXPECT_EQ(m.authority[0].subject.size(), 8u + std::string("…").size());
  ASSERT_EQ(m.disclosure.size(), 1u);
  EXPECT_EQ(m.disclosure[0].subject, "aaaaaaaa…");
  EXPECT_EQ(m.disclosure[0].scope, "notes");
  EXPECT_EQ(m.disclosure[0].detail, "may receive");
  // The covenant was recorded last, so its event is the newest and carries the same id.
  EXPECT_EQ(m.events.front().id, m.disclosure[0].id);
}

TEST(Snapshot, ALedgerThatCannotSignIsCold) {
  Vault v;
  v.ledger("cold", {"a", "b"});
  auto s = v.open();
  ASSERT_FALSE(s->openByName("cold"));
  // Cold means that signer() gives an error for this ledger, made here with two keys. The snapshot
  // itself still succeeds.
  EXPECT_EQ(snapshot(*s).custody, "cold");
}

// The screen asks, while nobody types, whether what it shows moved on the
// carrier: only what another process stored (or what went) says yes, and
// only until the next snapshot.
TEST(Snapshot, MovedSaysWhenTheCarrierChangedWhatTheScreenShows) {
  Vault v;
  ledger::testing::Key root = v.ledger("home");
  auto s = v.open();
  Snapshots shots(*s);
  shots.take();
  EXPECT_FALSE(shots.moved()) << "nothing open, nothing moved";
  ASSERT_TRUE(s->require().ok());
  // Nothing was stored in between; the mark differs because it now names a ledger where it named
  // none.
  EXPECT_TRUE(shots.moved()) << "a ledger opened since";
  EXPECT_EQ(shots.take().accepted, 1u);
  EXPECT_FALSE(shots.moved());
  v.writeOutside("home", root);
  EXPECT_TRUE(shots.moved());
  // The first call already brought the ledger up to date, so this answer comes from comparing with
  // the last snapshot, not from finding something new on the carrier.
  EXPECT_TRUE(shots.moved()) << "until the next snapshot";
  Model m = shots.take();
  EXPECT_EQ(m.accepted, 2u);
  EXPECT_EQ(m.events.front().address, "outside");
  EXPECT_EQ(m.missing, 0u);
  EXPECT_EQ(m.waiting, 0u);
  EXPECT_FALSE(shots.moved());
}

TEST(ShortKey, FourBytesAndAnEllipsisOrAllOfAShortKey) {
  EXPECT_EQ(shortKey(base::Bytes(32, 0xab)), "abababab…");
  EXPECT_EQ(shortKey(base::Bytes{1, 2, 3}), "010203");
  // Four bytes is the shortest key that gets the ellipsis, although nothing of it is cut off.
  EXPECT_EQ(shortKey(base::Bytes{1, 2, 3, 4}), "01020304…");
}

TEST(Say, TheScreenSaysSentencesAndKnowsGo) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  base::Result<Reply> r = say(*s, "see the ledgr");
  ASSERT_FALSE(r.ok());
  // An unknown sentence is an error and not a reply, and the session can still take the next one.
  EXPECT_EQ(r.error().Message(), "I do not know that sentence — \"/\" lists the ones I do");
  r = say(*s, "see the ledger");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->quit);
  // "go" is known in capitals too, and it sets `quit`, which the sentence before it left false.
  r = say(*s, "GO");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->quit);
  EXPECT_EQ(r->text, "gone. The ledger is closed, everything where it was.");
}

}  // namespace
}  // namespace velt::shell
