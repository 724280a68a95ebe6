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

std::string Say(Session& s, const std::string& line) {
  Parsed p = parse(line);
  base::Result<std::string> r = execute(s, p.sentence);
  return r.ok() ? *r : "no — " + r.error().Message();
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
  EXPECT_EQ(base::AsText(genesis->event.payload), "open a new ledger named  home ");
  struct stat st;
  ASSERT_EQ(::stat((v.dir + "/ledgers/home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Say(*s, "open a new ledger named home"),
            "no — a ledger named home already exists; open that one");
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
  EXPECT_EQ(Say(*s, "open the ledger link"),
            "no — link in the ledgers folder is a symbolic link; a ledger is opened, made and "
            "written only as a folder of its own there, never through a link. Put the folder "
            "itself in its place");
  EXPECT_EQ(Say(*s, "open the ledger 0-begun"),
            "no — 0-begun in the ledgers folder is not a ledger yet: nothing is sealed in it, as "
            "a making that stopped leaves it; \"open a new ledger named 0-begun\" makes the "
            "ledger in it");
  EXPECT_EQ(Say(*s, "open the ledger 1-Thumbs"),
            "no — 1-Thumbs in the ledgers folder is a folder that is not a ledger (it holds no "
            "velt.json); I leave it alone");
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
