// Two devices acting apart on one folder that a sync engine then merges, as
// the engine leaves it (built here by copying files): two ledgers made under
// one name, in a vault and as plain carriers, open everywhere, and the next
// write moves the other's history into a folder of its own, after which
// both open with every event and key; a key dropped on one device while the
// other grants stays dropped on both, whichever velt.json the engine keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

const char kPass[] = "one passphrase, two devices";
const char kCopy[] = "velt.sync-conflict-20270103-101010-ABCDEFG.json";

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every file below `dir`, relative, with its bytes; the machine's cache left
// out.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && !rel.starts_with(".velt/cache/")) {
      out[rel] = Slurp(e.path().string());
    }
  }
  return out;
}

class Apart : public ::testing::Test {
 protected:
  static Outcome Run(const std::vector<std::string>& args) {
    return Velt(args, WithPassphrase(kPass));
  }
  static Outcome Say(const std::string& vault, const std::string& sentences) {
    return Velt({vault}, WithPassphrase(kPass, sentences));
  }
  // What the engine leaves in `into` of a carrier made apart as `from` under
  // the same name: every file of `from` that `into` lacks (each carrier's
  // names are hidden with its own keys: none collide), and, when the two
  // velt.json differ, the one not kept as a conflict copy.
  static void Merge(const std::string& from, const std::string& into, bool keep_theirs = false) {
    for (const auto& [name, bytes] : Files(from)) {
      std::string at = into + "/" + name;
      if (name == "velt.json") {
        std::string mine = Slurp(at);
        if (mine != bytes) {
          WriteFile(into + "/" + kCopy, keep_theirs ? mine : bytes);
          WriteFile(at, keep_theirs ? bytes : mine);
        }
      } else if (!fs::exists(at)) {
        fs::create_directories(fs::path(at).parent_path());
        WriteFile(at, bytes);
      }
    }
  }
  // What a reader shows of a carrier: its events and its keys.
  static std::string Shown(const std::string& dir) {
    Outcome log = Run({"log", dir});
    Outcome keys = Run({"keys", dir});
    EXPECT_EQ(log.status, 0) << dir << ": " << log.err;
    EXPECT_EQ(keys.status, 0) << dir << ": " << keys.err;
    return log.out + keys.out;
  }
  static std::string Anchor(const std::string& dir) { return Run({"log", dir}).out.substr(0, 8); }
  static std::string Verified(const std::string& dir) {
    Outcome r = Run({"verify", dir});
    EXPECT_EQ(r.status, 0) << dir << ": " << r.out << r.err;
    return r.out;
  }
  // After the parting: each folder holds one ledger whole, as it was shown
  // alone, with nothing left of the other or of the move.
  static void ExpectParted(const std::string& here, const std::string& shown_here,
                           const std::string& beside, const std::string& shown_beside) {
    for (const std::string& dir : {here, beside}) {
      std::string v = Verified(dir);
      EXPECT_EQ(v.find("other "), std::string::npos) << v;
      EXPECT_EQ(v.find("left "), std::string::npos) << v;
      EXPECT_FALSE(fs::exists(dir + "/" + kCopy)) << dir;
      EXPECT_FALSE(fs::exists(dir + "/.velt/parting")) << dir;
    }
    EXPECT_EQ(Shown(here), shown_here);
    EXPECT_EQ(Shown(beside), shown_beside);
  }

  TempDir tmp_;
};

TEST_F(Apart, TheSameLedgerNameOnTwoDevicesOpensEverywhereAndTheNextWritePartsThem) {
  std::string a = tmp_ / "a", b = tmp_ / "b";
  ASSERT_EQ(Say(a, "open a new ledger named travel\nwrite at trip/a: from a\nwrite\n").status, 0);
  ASSERT_EQ(Say(b,
                "open a new ledger named travel\nwrite at trip/b: from b\nwrite\n"
                "entrust writing at trip to phone\n")
                .status,
            0);
  std::string here = a + "/ledgers/travel";
  std::string shown_a = Shown(here);
  std::string shown_b = Shown(b + "/ledgers/travel");
  std::string anchor_b = Anchor(b + "/ledgers/travel");
  Merge(b + "/ledgers/travel", here);

  // Every reader works, with this folder's own ledger, and says what else
  // is here.
  std::string v = Verified(here);
  EXPECT_NE(v.find("other     another ledger's history is here (anchor " + anchor_b +
                   "; a sync engine kept its velt.json as " + kCopy +
                   "): skipped; the next write moves it, whole, into " + a + "/ledgers/travel-2\n"),
            std::string::npos)
      << v;
  EXPECT_EQ(v.find("left "), std::string::npos) << v;
  EXPECT_EQ(Shown(here), shown_a);
  Outcome seen = Say(a, "see the ledgers\n");
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_NE(seen.out.find("— travel · anchor " + Anchor(here) + " · 2 events"), std::string::npos)
      << seen.out;
  EXPECT_EQ(seen.out.find("unreadable"), std::string::npos) << seen.out;

  // The next write, a sentence, moves the other history out and says so.
  Outcome wrote = Say(a, "open the ledger travel\nwrite at trip/a: again\nwrite\n");
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_NE(wrote.err.find("(another ledger's history was in this folder (a sync engine had put "
                           "two ledgers made apart under one name): it is now a ledger of its "
                           "own, " +
                           a + "/ledgers/travel-2 (anchor " + anchor_b +
                           "), moved whole: it holds 3 events, 1 branch and 2 key files; both "
                           "open)\n"),
            std::string::npos)
      << wrote.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(wrote.out, m, std::regex("written\\. ([0-9a-f]{8})")));
  std::string shown_after = Shown(here);
  EXPECT_NE(shown_after.find(m[1].str() + "  trip/a"), std::string::npos) << shown_after;
  ExpectParted(here, shown_after, a + "/ledgers/travel-2", shown_b);
  // A ledger like any other.
  Outcome listed = Say(a, "see the ledgers\n");
  EXPECT_NE(listed.out.find("— travel-2 · anchor " + anchor_b + " · 3 events"), std::string::npos)
      << listed.out;
  Outcome there = Say(a, "open the ledger travel-2\nwrite at trip/b: on\nwrite\n");
  EXPECT_EQ(there.status, 0) << there.err;
}

TEST_F(Apart, TwoPlainCarriersUnderOneNamePartIntoASiblingFolder) {
  std::string here = tmp_ / "one/c", other = tmp_ / "two/c";
  for (const std::string& dir : {here, other}) {
    ASSERT_EQ(Run({"init", dir, "--message", "first page of " + dir}).status, 0);
    ASSERT_EQ(Run({"write", dir, "--address", "notes", "--message", "x"}).status, 0);
  }
  ASSERT_EQ(Run({"grant", other, "--to", "phone"}).status, 0);
  ASSERT_EQ(
      Run({"write", other, "--address", "notes", "--message", "y", "--branch", "side"}).status, 0);
  std::string shown_here = Shown(here);
  std::string shown_other = Shown(other);
  Merge(other, here);
  EXPECT_NE(Verified(here).find("into " + here + "-2\n"), std::string::npos);
  EXPECT_EQ(Shown(here), shown_here);
  EXPECT_EQ(Run({"branch", here}).out.find("side"), std::string::npos);

  Outcome wrote = Run({"write", here, "--address", "notes", "--message", "z"});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_NE(wrote.err.find("note: another ledger's history was in this folder"), std::string::npos)
      << wrote.err;
  EXPECT_NE(wrote.err.find("it is now a ledger of its own, " + here + "-2 (anchor "),
            std::string::npos)
      << wrote.err;
  ExpectParted(here, Shown(here), here + "-2", shown_other);
  EXPECT_NE(Run({"branch", here + "-2"}).out.find("side"), std::string::npos);
  // The next write says nothing more.
  Outcome next = Run({"write", here, "--address", "notes", "--message", "w"});
  EXPECT_EQ(next.err, "");
}

// Made under another passphrase, its files cannot be told from damage: they
// are named and skipped, never a lockout, and nothing is moved.
TEST_F(Apart, AnotherHistoryThatDoesNotOpenIsNamedAndSkipped) {
  std::string here = tmp_ / "one/c", other = tmp_ / "two/c";
  ASSERT_EQ(Run({"init", here, "--message", "first page"}).status, 0);
  ASSERT_EQ(Velt({"init", other, "--message", "first page"}, WithPassphrase("another")).status, 0);
  std::string shown = Shown(here);
  Merge(other, here);
  Outcome v = Run({"verify", here});
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(std::regex_search(v.out, std::regex("left      \\.velt/refs/[0-9a-f]{32} does not "
                                                  "open with this carrier's keys; left alone\n")))
      << v.out;
  EXPECT_NE(v.out.find("left      " + std::string(kCopy) +
                       " is not a descriptor of this ledger; left alone\n"),
            std::string::npos)
      << v.out;
  EXPECT_EQ(v.err, "error: 1 object files are not sound events of this ledger\n");
  EXPECT_EQ(Shown(here), shown);
  ASSERT_EQ(Run({"write", here, "--address", "notes", "--message", "x"}).status, 0);
  EXPECT_FALSE(fs::exists(here + "-2"));
  EXPECT_TRUE(fs::exists(here + "/" + kCopy));
}

// "Cold on purpose" on one device while the other grants: after the engine
// unites them, root is gone on both, whichever velt.json it keeps, and the
// next writer on each writes it out of every source.
TEST_F(Apart, ADroppedKeyStaysDroppedOnEveryDevice) {
  for (bool keep_theirs : {false, true}) {
    SCOPED_TRACE(keep_theirs ? "the granting device's velt.json kept" : "the dropping one's kept");
    std::string run = tmp_ / (keep_theirs ? "theirs" : "mine");
    std::string cold = run + "/cold/c", warm = run + "/warm/c";
    ASSERT_EQ(Run({"init", cold, "--message", "first page"}).status, 0);
    std::string with_root = Slurp(cold + "/velt.json");
    fs::create_directories(run + "/warm");
    fs::copy(cold, warm, fs::copy_options::recursive);
    Outcome dropped =
        Run({"keys", cold, "--export", "root", "--out", run + "/root.key", "--drop", "root"});
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    ASSERT_EQ(Run({"grant", warm, "--to", "phone"}).status, 0);
    // The engine: the grant's event and reference reach the cold side, the
    // drop's mark the warm one; one velt.json kept on both.
    std::string main_ref = fs::directory_iterator(warm + "/.velt/refs")->path().filename();
    fs::copy_file(warm + "/.velt/refs/" + main_ref, cold + "/.velt/refs/" + main_ref,
                  fs::copy_options::overwrite_existing);
    Merge(warm, cold, keep_theirs);
    Merge(cold, warm, !keep_theirs);
    ASSERT_EQ(Slurp(cold + "/velt.json"), Slurp(warm + "/velt.json"));
    for (const std::string& dir : {cold, warm}) {
      SCOPED_TRACE(dir);
      EXPECT_EQ(Run({"keys", dir}).out, "authority:phone\nkey:phone\n");
      Verified(dir);
      Outcome signed_by_root = Run({"write", dir, "--address", "notes", "--message", "x"});
      EXPECT_EQ(signed_by_root.status, 1);
      EXPECT_NE(signed_by_root.err.find("cold"), std::string::npos) << signed_by_root.err;
      Outcome grant = Run({"grant", dir, "--to", "tablet"});
      EXPECT_EQ(grant.status, 1);
      EXPECT_EQ(Run({"grant", dir, "--to", "tablet", "--root-key", run + "/root.key"}).status, 0);
      EXPECT_EQ(
          Run({"write", dir, "--address", "notes", "--message", "y", "--key", "phone"}).status, 0);
      // Written out of velt.json and the key files: gone without the
      // marks; and with the marks, gone from a velt.json a backup brings.
      const std::string keyring = "authority:phone\nauthority:tablet\nkey:phone\nkey:tablet\n";
      fs::rename(dir + "/.velt/dropped", run + "/marks");
      EXPECT_EQ(Run({"keys", dir}).out, keyring);
      fs::rename(run + "/marks", dir + "/.velt/dropped");
      std::string now = Slurp(dir + "/velt.json");
      WriteFile(dir + "/velt.json", with_root);
      EXPECT_EQ(Run({"keys", dir}).out, keyring);
      WriteFile(dir + "/velt.json", now);
    }
  }
}

}  // namespace
}  // namespace velt::e2e
