// Sentences said over a session on real vault folders and carriers (sealed
// with one key-derivation round, so that they open quickly).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/io.h"
#include "carrier/carrier.h"
#include "ledger/ledger_test_util.h"
#include "shell/sentences.h"
#include "vault/vault_test_util.h"

namespace velt::shell {
namespace {

namespace lt = ledger::testing;
namespace fs = std::filesystem;
using vault::Session;
using vault::testing::Vault;

// Says one line and gives back the reply or the error after "no —", as the surface shows it.
std::string Say(Session& s, const std::string& line) {
  Parsed p = parse(line);
  base::Result<std::string> r = execute(s, p.sentence);
  return r.ok() ? *r : "no — " + r.error().Message();
}

// Drafts `text` at notes and writes it; fails the test when it is not written.
void Write(Session& s, const std::string& text) {
  Say(s, "write at notes: " + text);
  ASSERT_TRUE(Say(s, "write").starts_with("written. "));
}

TEST(ShellSession, RequireOpensTheOnlyLedgerAndAsksWhenThereAreNoneOrMany) {
  Vault v;
  EXPECT_EQ(Say(*v.open(), "see the ledger"),
            "no — there is no ledger; first \"open a new ledger named <name>\"");
  v.ledger("home");
  auto s = v.open();
  EXPECT_EQ(Say(*s, "see the ledger"), "1 event, 1 head, all verified.");
  EXPECT_EQ(v.notes, "(opened the ledger home)\n");
  v.ledger("work");
  // Needs a session of its own, because `s` already has home as its current ledger and would not
  // have to choose.
  EXPECT_EQ(Say(*v.open(), "see the ledger"),
            "no — there is more than one ledger; first \"open the ledger <name>\"");
}

TEST(ShellSession, WritingCatchesUpWithOtherWritersAndClosingTakesInWhatTheyWrote) {
  Vault v;
  lt::Key root = v.ledger("home");
  auto s = v.open();
  EXPECT_EQ(Say(*s, "open the ledger home"),
            "opened; I am standing at the head of the chain. 1 event, 1 head.");
  // Written outside while the session holds the ledger: the next write
  // stands on it rather than forking or waiting on it.
  v.writeOutside("home", root);
  Say(*s, "write at notes: one");
  EXPECT_TRUE(Say(*s, "write").starts_with("written. "));
  EXPECT_EQ(Say(*s, "see the ledger"), "3 events, 1 head, all verified.");
  EXPECT_FALSE(s->closeAll());

  EXPECT_EQ(Say(*s, "open the ledger home"),
            "opened; I am standing at the head of the chain. 3 events, 1 head.");
  v.writeOutside("home", root);
  EXPECT_FALSE(s->closeAll());
  EXPECT_TRUE(s->open.empty());
}

// Every sentence finds every open ledger as its carrier holds it now, and
// one that cannot be read then is the sentence's error, or a note when the
// sentence does not act on it; "go" leaves all the same.
TEST(ShellSession, EverySentenceSeesWhatOtherProcessesStoredSinceTheLast) {
  Vault v;
  lt::Key root = v.ledger("home");
  v.ledger("work");
  auto s = v.open();
  ASSERT_FALSE(s->openByName("work"));
  ASSERT_FALSE(s->openByName("home"));
  EXPECT_EQ(Say(*s, "see the ledger"), "1 event, 1 head, all verified.");
  v.writeOutside("home", root);
  v.writeOutside("home", root);
  EXPECT_EQ(Say(*s, "see the ledger"), "3 events, 1 head, all verified.");
  std::string read = Say(*s, "read outside");
  EXPECT_TRUE(read.ends_with("\n2 events at outside.")) << read;

  // The references of "work" no longer read: sentences on "home" go on,
  // with a note; once "work" is current, they are refused.
  const std::string refs = v.dir + "/ledgers/work/.velt/refs";
  fs::rename(refs, refs + "-aside");
  std::ofstream(refs) << "not a folder";
  v.notes.clear();
  EXPECT_EQ(Say(*s, "see the ledger"), "3 events, 1 head, all verified.");
  EXPECT_EQ(v.notes,
            "(the ledger work could not be brought up to date with its carrier: carrier: corrupt "
            "object: ref .velt/refs; it shows what it held before)\n");
  EXPECT_EQ(Say(*s, "open the ledger work"),
            "opened; I am standing at the head of the chain. 1 event, 1 head.");
  EXPECT_EQ(Say(*s, "see the ledger"), "no — carrier: corrupt object: ref .velt/refs");
  EXPECT_EQ(Say(*s, "open the ledger home"),
            "opened; I am standing at the head of the chain. 3 events, 1 head.");
  EXPECT_TRUE(Say(*s, "go").starts_with("no — ")) << "closing says what could not be read";
  EXPECT_TRUE(s->open.empty());
  EXPECT_EQ(Say(*s, "go"), "gone. The ledger is closed, everything where it was.");
}

// Events held here once and gone: every looking sentence says so; "take
// back the missing events from PATH" finds them in a copy made before, and
// "go on without the missing events" lets writes go on from what is here.
TEST(ShellSession, MissingEventsAreSaidTakenBackAndGoneOnWithout) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  ASSERT_NO_FATAL_FAILURE(Write(*s, "one"));
  ASSERT_NO_FATAL_FAILURE(Write(*s, "two"));
  const std::string dir = v.dir + "/ledgers/home";
  const std::string copy = v.dir + "/copy of home";
  fs::copy(dir, copy, fs::copy_options::recursive);
  session::Live& live = s->current->s;
  const std::string head = dir + "/" + live.car().objects().File(live.refs().at("main")).value();
  ASSERT_FALSE(s->closeAll());

  const std::string missing =
      "(1 event missing: held here once and gone; \"take back the missing events from PATH\" or "
      "\"go on without the missing events\")\n";
  ASSERT_TRUE(fs::remove(head));
  s = v.open();
  v.notes.clear();
  EXPECT_EQ(Say(*s, "see the ledger"), "2 events, 1 head, all verified.");
  EXPECT_NE(v.notes.find(missing), std::string::npos) << v.notes;
  v.notes.clear();
  EXPECT_TRUE(Say(*s, "read notes").ends_with("1 event at notes."));
  EXPECT_EQ(v.notes, missing);
  EXPECT_EQ(Say(*s, "take back the missing events from " + v.dir + "/nowhere"),
            "no — there is no folder at " + v.dir + "/nowhere");
  // What was looked at is counted; how many depends on what the folder holds.
  auto taken = [&](const std::string& from) {
    return std::regex_replace(Say(*s, "take back the missing events from " + from),
                              std::regex(" \\(\\d+ files and copies looked at\\)"),
                              " (N looked at)");
  };
  EXPECT_EQ(taken(v.dir + "/ledgers"),
            "taken back 0 events from " + v.dir +
                "/ledgers (N looked at); still missing: 1 event, held here once and gone.");
  EXPECT_EQ(taken(copy), "taken back 1 event from " + copy +
                             " (N looked at); nothing named here is missing now.");
  v.notes.clear();
  EXPECT_EQ(Say(*s, "see the ledger"), "3 events, 1 head, all verified.");
  EXPECT_EQ(v.notes, "");
  EXPECT_EQ(Say(*s, "go on without the missing events"),
            "no branch waits for anything; writes go on as they are.");
  ASSERT_FALSE(s->closeAll());

  // Gone again, and no copy: going on moves main to what is here.
  ASSERT_TRUE(fs::remove(head));
  s = v.open();
  Say(*s, "write at notes: three");
  std::string refused = Say(*s, "write");
  EXPECT_TRUE(refused.starts_with("no — the event was pending")) << refused;
  std::string moved = Say(*s, "go on without the missing events");
  EXPECT_TRUE(std::regex_match(
      moved, std::regex("moved main from [0-9a-f]{8} to [0-9a-f]{8}\n"
                        "writes go on from here; what comes back later is joined by the next "
                        "write on main\\.")))
      << moved;
  EXPECT_TRUE(Say(*s, "write").starts_with("written. "));
  EXPECT_TRUE(Say(*s, "read notes").ends_with("2 events at notes."));
  ASSERT_FALSE(s->closeAll());
}

// An event changed in place under an open session, where no listing sees
// it: a sentence that reads meets it, and answers from the ledger loaded
// whole rather than failing.
TEST(ShellSession, ASentenceThatReadsADamagedEventAnswersFromTheLedgerLoadedWhole) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  ASSERT_NO_FATAL_FAILURE(Write(*s, "one"));
  ASSERT_NO_FATAL_FAILURE(Write(*s, "two"));
  session::Live& live = s->current->s;
  const std::string head =
      v.dir + "/ledgers/home/" + live.car().objects().File(live.refs().at("main")).value();
  {
    std::fstream in_place(head, std::ios::binary | std::ios::in | std::ios::out);
    in_place.seekp(20);
    in_place.put('!');
  }
  EXPECT_TRUE(Say(*s, "read notes").ends_with("1 event at notes."));
  ASSERT_FALSE(s->closeAll());
}

// "find" shows the newest forty events that hold the words, and counts
// them while there are no more; beyond forty it looks no further back.
TEST(ShellSession, FindShowsTheNewestFortyAndCountsNoFurther) {
  Vault v;
  v.ledger("home");
  auto s = v.open();
  for (int i = 0; i < 40; ++i) {
    ASSERT_NO_FATAL_FAILURE(Write(*s, "kettle " + std::to_string(i)));
  }
  ASSERT_NO_FATAL_FAILURE(Write(*s, "nothing to find"));
  std::string forty = Say(*s, "find KETTLE");
  EXPECT_FALSE(forty.starts_with("(")) << forty;
  EXPECT_TRUE(forty.ends_with("\"KETTLE\" is in 40 events.")) << forty;
  ASSERT_NO_FATAL_FAILURE(Write(*s, "kettle 40"));
  std::string more = Say(*s, "find KETTLE");
  EXPECT_TRUE(more.starts_with("(more before these)\n— ")) << more;
  EXPECT_TRUE(more.ends_with(": kettle 40\n\"KETTLE\" is in more than 40 events.")) << more;
  EXPECT_EQ(more.find(": kettle 0\n"), std::string::npos) << "the oldest is not shown";
  EXPECT_NE(more.find(": kettle 1\n"), std::string::npos) << more;
  EXPECT_EQ(Say(*s, "find teapot"), "nothing in this ledger says \"teapot\".");
}

// With phone as the sole key, signer picks it together with its authority. The rejection stays in
// memory and is tallied in `refused`, so the ledger still reads as 1 event and closing finds no
// difference.
TEST(ShellSession, ARefusedWriteKeepsItsDraftAndIsNotADivergence) {
  Vault v;
  v.ledger("home", {"phone"});  // a key whose authority names no grant
  auto s = v.open();
  Say(*s, "write at notes: kept");
  EXPECT_EQ(Say(*s, "write"),
            "no — the event was rejected and did not settle on the carrier: the grant it names "
            "is not in its past");
  EXPECT_FALSE(s->drafted.empty());
  EXPECT_EQ(s->work.Read(s->drafted).value().payload, base::ToBytes("kept"));
  EXPECT_EQ(Say(*s, "see the ledger"), "1 event, 1 head, all verified.");
  EXPECT_FALSE(s->closeAll());
}

TEST(ShellSession, ANewLedgerCarriesItsSentenceAndRefusesBadOrTakenNames) {
  Vault v;
  auto s = v.open();
  std::string reply = Say(*s, "open a new ledger named  home ");
  EXPECT_TRUE(reply.starts_with("a new ledger is open; its anchor is ")) << reply;
  base::Result<event::Signed> genesis = s->current->s.led().Body(s->current->s.led().Genesis());
  ASSERT_TRUE(genesis.ok());
  // The payload keeps the doubled and the trailing space, while the folder checked below is named
  // plain "home".
  EXPECT_EQ(base::AsText(genesis->event.payload), "open a new ledger named  home ");
  struct stat st;
  ASSERT_EQ(::stat((v.dir + "/ledgers/home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Say(*s, "open a new ledger named home"),
            "no — a ledger named home already exists; open that one");
  // The name said is a, one backslash, b; the quoting in the reply doubles the backslash.
  EXPECT_EQ(Say(*s, "open a new ledger named a\\b"), "no — \"a\\\\b\" cannot be a ledger name");
}

// What is not a ledger in the ledgers folder, shown for what it is; a link
// is refused everywhere; a new ledger over what a stopped making left says
// what it did.
TEST(ShellSession, WhatIsNotALedgerIsShownForWhatItIsAndNeverOpened) {
  Vault v;
  const std::string l = v.dir + "/ledgers/";
  fs::create_directories(l + "0-begun/.velt");
  fs::create_directories(l + "1-Thumbs");
  std::ofstream(l + "1-Thumbs/Thumbs.db") << "x";
  v.ledger("home");
  fs::create_directory_symlink(l + "home", l + "link");
  v.stopped("no-genesis", vault::testing::kPass);
  auto s = v.open();
  std::string anchor = [&] {
    EXPECT_FALSE(s->openByName("home"));
    return s->current->s.led().Genesis().Short();
  }();
  ASSERT_FALSE(s->closeAll());
  EXPECT_EQ(Say(*s, "see the ledgers"),
            "— 0-begun: not a ledger yet — nothing is sealed in it, as a making that stopped "
            "leaves it; \"open a new ledger named 0-begun\" makes it\n"
            "— 1-Thumbs: not a ledger\n"
            "— home · anchor " +
                anchor +
                " · 1 event · 1 head · warm\n"
                "— link: a symbolic link, never opened — a ledger is a folder of its own\n"
                "— no-genesis: unreadable\n"
                "   (nothing is stored in it, not even its genesis: a making that stopped leaves "
                "this, and so does a copy still arriving; \"open a new ledger named no-genesis\" "
                "makes it anew)\n"
                "the names belong to this house; the identity is the anchor.");
  const std::string link =
      "no — link in the ledgers folder is a symbolic link; a ledger is opened, made and written "
      "only as a folder of its own there, never through a link. Put the folder itself in its "
      "place";
  EXPECT_EQ(Say(*s, "open the ledger link"), link);
  EXPECT_EQ(Say(*s, "open the ledger 0-begun"),
            "no — 0-begun in the ledgers folder is not a ledger yet: nothing is sealed in it, as "
            "a making that stopped leaves it; \"open a new ledger named 0-begun\" makes the "
            "ledger in it");
  EXPECT_EQ(Say(*s, "open the ledger 1-Thumbs"),
            "no — 1-Thumbs in the ledgers folder is a folder that is not a ledger (it holds no "
            "velt.json); I leave it alone");
  // Making over what is there: refused in the words of making.
  v.stopped("2-foreign", "other words");
  EXPECT_EQ(Say(*s, "open a new ledger named 1-Thumbs"),
            "no — 1-Thumbs in the ledgers folder is a folder that is not a ledger; I leave it "
            "alone. Choose another name, or move that folder away");
  EXPECT_EQ(Say(*s, "open a new ledger named link"), link);
  EXPECT_EQ(Say(*s, "open a new ledger named 2-foreign"),
            "no — a ledger named 2-foreign already exists, and it does not open with this "
            "passphrase (carrier: wrong passphrase or tampered descriptor); I leave it alone");
  std::string unopened = Say(*s, "open the ledger no-genesis");
  EXPECT_TRUE(unopened.starts_with("no — genesis unreadable: ")) << unopened;
  EXPECT_TRUE(unopened.ends_with(
      "; nothing is stored in no-genesis, not even its genesis, as a making that stopped leaves "
      "it: \"open a new ledger named no-genesis\" makes it anew"))
      << unopened;
  std::regex made(
      "made in the folder 0-begun, which a making that stopped left with nothing sealed in it "
      "— a new ledger is open; its anchor is [0-9a-f]{64}\\.");
  EXPECT_TRUE(std::regex_match(Say(*s, "open a new ledger named 0-begun"), made));
  std::regex replaced(
      "replaced what a making that stopped left in no-genesis: a velt.json whose genesis was "
      "never stored, and nothing else — a new ledger is open; its anchor is [0-9a-f]{64}\\.");
  EXPECT_TRUE(std::regex_match(Say(*s, "open a new ledger named no-genesis"), replaced));
  ASSERT_FALSE(s->closeAll());

  // A vault whose only entry is a link to a ledger has no ledger to write in.
  Vault linked;
  fs::create_directories(linked.dir + "/ledgers");
  fs::create_directory_symlink(l + "home", linked.dir + "/ledgers/home");
  auto t = linked.open();
  EXPECT_EQ(Say(*t, "write at x: through the link"),
            "no — there is no ledger; first \"open a new ledger named <name>\"");
  EXPECT_EQ(Say(*s, "open the ledger home"),
            "opened; I am standing at the head of the chain. 1 event, 1 head.");
}

}  // namespace
}  // namespace velt::shell
