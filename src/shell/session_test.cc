// Sentences said over a session on real vault folders and carriers (sealed
// with one key-derivation round, so that they open quickly).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace velt::shell
