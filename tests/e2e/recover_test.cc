// Events held here once and gone since: verify, log and a write say they
// are missing, `velt recover --from` takes them back from a carried copy, a
// backup or a sync engine's versions folder, verifying each and writing
// nothing outside the carrier, and `velt recover --go-on` moves the
// branches that wait for them to what is here, so that writes work, and
// what comes back later is joined by the next write on main.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/bytes.h"
#include "carrier/carrier.h"
#include "frame/id.h"
#include "run.h"
#include "store/fs.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kPass[] = "taken back";

Options Pass() { return WithPassphrase(kPass); }

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const std::string kMissingVerify =
    "error: missing {n}: held here once, gone since (a file removed or damaged); take them back "
    "from a copy with velt recover DIR --from COPY, or go on without them with velt recover DIR "
    "--go-on\n";
const std::string kRefused =
    "error: event pending; not stored: an ancestor is missing: it was here once and is gone; "
    "take it back from a copy, or go on without it\n";

std::string Events(int n) { return n == 1 ? "1 event" : std::to_string(n) + " events"; }

std::string MissingVerify(int n) {
  return std::regex_replace(kMissingVerify, std::regex("\\{n\\}"), Events(n));
}

class Recover : public ::testing::Test {
 protected:
  // A ledger in a vault: the genesis and four notes, n1 to n4, one on the
  // other on main, each read back once (so this machine held it).
  void SetUp() override { Make(tmp_ / "first"); }
  void Make(const std::string& root) {
    root_ = root;
    vault_ = root + "/vault";
    dir_ = vault_ + "/ledgers/home";
    notes_.clear();
    Outcome made = Velt({vault_, "-c", "open a new ledger named home"}, Pass());
    ASSERT_EQ(made.status, 0) << made.err;
    for (int i = 1; i <= 4; ++i) {
      Outcome w = Write(fmt::format("n{}", i));
      ASSERT_EQ(w.status, 0) << w.err;
      notes_.push_back(w.out.substr(0, 8));
    }
    listed_ = Log().out;
  }
  Outcome Write(const std::string& text) {
    return Velt({"write", dir_, "--address", "notes", "--message", text}, Pass());
  }
  Outcome Log() { return Velt({"log", dir_}, Pass()); }
  Outcome Verify() { return Velt({"verify", dir_}, Pass()); }
  Outcome From(const std::string& path) { return Velt({"recover", dir_, "--from", path}, Pass()); }
  // The object file, relative to the carrier, of note `n` (1 to 4).
  std::string FileOf(int n) {
    std::string long_log = Velt({"log", dir_, "--long"}, Pass()).out;
    size_t at = long_log.find("\n" + notes_.at(n - 1));
    if (at == std::string::npos) {
      ADD_FAILURE() << notes_.at(n - 1) << " is not listed:\n" << long_log;
      return "";
    }
    frame::ID id = frame::ParseID(long_log.substr(at + 1, 64)).value();
    base::Result<carrier::Carrier> car = carrier::Carrier::Open(
        std::make_shared<store::FS>(dir_), base::AsBytes(std::string_view(kPass)));
    EXPECT_TRUE(car.ok());
    return car->objects().File(id).value();
  }
  // Removes the object files of the notes given, as a person or a tool
  // removing files would; their files as they were, by relative path.
  std::map<std::string, std::string> Lose(const std::vector<int>& notes) {
    std::map<std::string, std::string> gone;
    for (int n : notes) {
      std::string file = FileOf(n);
      gone[file] = Slurp(dir_ + "/" + file);
    }
    for (const auto& [file, bytes] : gone) {
      fs::remove(dir_ + "/" + file);
    }
    return gone;
  }
  // While what `notes` are missing: verify and log say so, a write is
  // refused with nothing changed.
  void SaysMissing(int missing, const std::string& listed) {
    Outcome verify = Verify();
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.err, MissingVerify(missing));
    EXPECT_NE(verify.out.find("missing   " + Events(missing) + " held here once and gone since\n"),
              std::string::npos)
        << verify.out;
    Outcome log = Log();
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_EQ(log.out, listed);
    EXPECT_NE(log.err.find("note: " + Events(missing) +
                           " missing: held here once and gone since; what stands on them is not "
                           "listed (velt recover)\n"),
              std::string::npos)
        << log.err;
    auto before = Snapshot(dir_);
    Outcome write = Write("refused");
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.err, kRefused);
    EXPECT_EQ(Snapshot(dir_), before) << "a refused write changed the carrier";
  }
  // Everything back: verify passes, the log is as it was, writes work and
  // leave one head.
  void Whole() {
    Outcome verify = Verify();
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(Log().out, listed_);
    Outcome w = Write("after");
    EXPECT_EQ(w.status, 0) << w.err;
    verify = Verify();
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(std::regex_search(verify.out, std::regex("\nheads     [0-9a-f]{8} \n")))
        << verify.out;
  }
  // The log's lines up to and with note `n` (0: the genesis alone).
  std::string ListedUpTo(int n) {
    std::string out;
    std::stringstream ss(listed_);
    int at = -1;
    for (std::string line; std::getline(ss, line) && at < n; ++at) {
      out += line + "\n";
    }
    return out;
  }

  TempDir tmp_;
  std::string root_, vault_, dir_, listed_;
  std::vector<std::string> notes_;  // short ids of n1 to n4
};

TEST_F(Recover, TakesMissingEventsBackFromACarriedCopyABackupOrAVersionsFolder) {
  enum Kind { kCarried, kBackup, kVersions };
  for (Kind kind : {kCarried, kBackup, kVersions}) {
    SCOPED_TRACE(kind == kCarried ? "a carried copy" : kind == kBackup ? "a backup" : "versions");
    if (kind != kCarried) {
      Make(tmp_ / ("case" + std::to_string(kind)));
    }
    if (HasFatalFailure()) {
      return;
    }
    std::string copy = root_ + "/copy";
    if (kind == kCarried) {
      Outcome carried = Velt({vault_, "-c", "carry the ledger to " + copy}, Pass());
      ASSERT_EQ(carried.status, 0) << carried.err;
    } else if (kind == kBackup) {
      ASSERT_EQ(std::system(("cp -a '" + dir_ + "' '" + copy + "'").c_str()), 0);
    }
    // Two in the middle of main go: what stands on them waits.
    std::map<std::string, std::string> gone = Lose({2, 3});
    if (kind == kVersions) {
      // As a sync engine keeps what another device removed: beneath its
      // versions folder, with the time of the removal after the name, or
      // under the name of a conflict copy.
      bool first = true;
      for (const auto& [file, bytes] : gone) {
        std::string kept = copy + "/ledgers/home/" + file +
                           (first ? "~20270103-101010" : ".sync-conflict-20270103-101010-ABCDEFG");
        fs::create_directories(fs::path(kept).parent_path());
        WriteFile(kept, bytes);
        first = false;
      }
    }
    // Only n3 is named here (by n4); n2, named by n3 alone, is found
    // missing once n3 is back, and taken back in the same run.
    SaysMissing(1, ListedUpTo(1));
    auto copy_before = Snapshot(copy);
    Outcome back = From(copy);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out,
              "taken back 2 events from " + copy + "\nnothing named here is missing now\n");
    EXPECT_EQ(Snapshot(copy), copy_before) << "recover wrote in the copy";
    Whole();
    Outcome again = From(copy);
    EXPECT_EQ(again.out,
              "taken back 0 events from " + copy + "\nnothing named here is missing now\n");
  }
}

// What does not verify as this ledger's event under that name is never
// taken: a damaged copy, another event of this ledger under the name, an
// object of another ledger under it, another ledger's carrier, a symbolic
// link to a good copy. Nothing of it is written anywhere; a good copy
// beside them is taken.
TEST_F(Recover, TakesBackNothingThatDoesNotVerify) {
  std::string file = FileOf(3);
  std::string other_file = FileOf(1);
  std::map<std::string, std::string> gone = Lose({3});
  const std::string good = gone.at(file);
  std::string junk = tmp_ / "junk";
  auto plant = [&](const std::string& where, const std::string& bytes) {
    std::string path = junk + "/" + where + "/" + file;
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  plant("flipped", flipped);
  plant("cut", good.substr(0, good.size() / 2));
  plant("another-event", Slurp(dir_ + "/" + other_file));
  // Another ledger with the same passphrase: its genesis under the name,
  // and the carrier itself.
  std::string stranger = junk + "/stranger";
  ASSERT_EQ(Velt({"init", stranger, "--message", "not this one"}, Pass()).status, 0);
  for (const auto& e : fs::recursive_directory_iterator(stranger + "/.velt/objects")) {
    if (e.is_regular_file()) {
      plant("another-ledger", Slurp(e.path().string()));
    }
  }
  std::string outside = tmp_ / "outside";
  WriteFile(outside, good);
  std::string link = junk + "/link/" + file;
  fs::create_directories(fs::path(link).parent_path());
  fs::create_symlink(outside, link);
  auto junk_before = Snapshot(junk);

  Outcome none = From(junk);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "taken back 0 events from " + junk +
                          "\nmissing   1 event (held here once, gone since)\n");
  EXPECT_FALSE(fs::exists(dir_ + "/" + file));
  EXPECT_EQ(Snapshot(junk), junk_before);
  SaysMissing(1, ListedUpTo(2));

  plant("good", good);
  Outcome back = From(junk);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "taken back 1 event from " + junk + "\nnothing named here is missing now\n");
  Whole();

  // Asked wrongly, nothing happens.
  auto before = Snapshot(dir_);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"recover", dir_},
       "error: say --from PATH to take missing events back, or --go-on to go on without them\n"},
      {{"recover", dir_, "--from", junk, "--go-on"},
       "error: say --from PATH to take missing events back, or --go-on to go on without them\n"},
      {{"recover", dir_, "--from", tmp_ / "nowhere"},
       "error: there is no folder at " + (tmp_ / "nowhere") + "\n"},
      {{"recover", dir_, "--from", outside}, "error: there is no folder at " + outside + "\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Velt(c.args, Pass());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  Outcome wrong = Velt({"recover", dir_, "--go-on"}, WithPassphrase("not it"));
  EXPECT_EQ(wrong.err, "error: carrier: wrong passphrase or tampered descriptor\n");
  EXPECT_EQ(Snapshot(dir_), before);
}

// The head of main goes: going on moves main to what is here, and writes
// work; taken back later, the old head is joined by the next write on main.
TEST_F(Recover, GoesOnFromWhatIsHereAndJoinsWhatComesBackLater) {
  std::string backup = tmp_ / "backup";
  ASSERT_EQ(std::system(("cp -a '" + dir_ + "' '" + backup + "'").c_str()), 0);
  Lose({4});
  SaysMissing(1, ListedUpTo(3));
  Outcome on = Velt({"recover", dir_, "--go-on"}, Pass());
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "moved     main from " + notes_[3] + " to " + notes_[2] +
                        "\nwrites go on from here; what comes back later is joined by the next "
                        "write on main\n");
  Outcome verify = Verify();
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  Outcome w = Write("on from n3");
  ASSERT_EQ(w.status, 0) << w.err;
  Outcome again = Velt({"recover", dir_, "--go-on"}, Pass());
  EXPECT_EQ(again.out, "no branch waits for anything; writes go on as they are\n");

  Outcome back = From(backup);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out,
            "taken back 1 event from " + backup + "\nnothing named here is missing now\n");
  verify = Verify();
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("found     " + notes_[3]), std::string::npos) << verify.out;
  ASSERT_EQ(Write("joins n4").status, 0);
  verify = Verify();
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_TRUE(std::regex_search(verify.out, std::regex("\nheads     [0-9a-f]{8} \n")))
      << verify.out;
  std::string log = Log().out;
  for (const std::string& id : notes_) {
    EXPECT_NE(log.find(id + "  "), std::string::npos) << id << " is not listed:\n" << log;
  }
}

// One in the middle goes: main moves to the newest event here below it;
// what stood on the missing one stays stored, waiting, and verify keeps
// saying so until it comes back, when all of it is accepted again.
TEST_F(Recover, GoingOnPastAMissingEventKeepsWhatStandsOnIt) {
  std::string backup = tmp_ / "backup";
  ASSERT_EQ(std::system(("cp -a '" + dir_ + "' '" + backup + "'").c_str()), 0);
  Lose({2});
  SaysMissing(1, ListedUpTo(1));
  Outcome on = Velt({"recover", dir_, "--go-on"}, Pass());
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "moved     main from " + notes_[3] + " to " + notes_[0] +
                        "\nwrites go on from here; what comes back later is joined by the next "
                        "write on main\n");
  Outcome w = Write("on from n1");
  ASSERT_EQ(w.status, 0) << w.err;
  Outcome verify = Verify();
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(verify.err, MissingVerify(1));
  EXPECT_NE(verify.out.find(" 2 pending\n"), std::string::npos) << verify.out;

  Outcome back = From(backup);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out,
            "taken back 1 event from " + backup + "\nnothing named here is missing now\n");
  ASSERT_EQ(Write("joins n4").status, 0);
  verify = Verify();
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find(" 0 pending\n"), std::string::npos) << verify.out;
  EXPECT_TRUE(std::regex_search(verify.out, std::regex("\nheads     [0-9a-f]{8} \n")))
      << verify.out;
}

// A genesis gone (or damaged) is taken back before the ledger is loaded,
// checked against the anchor velt.json names: no ledger loads without it.
TEST_F(Recover, TakesBackAGenesisThatIsGone) {
  std::string backup = tmp_ / "backup";
  ASSERT_EQ(std::system(("cp -a '" + dir_ + "' '" + backup + "'").c_str()), 0);
  base::Result<carrier::Carrier> car = carrier::Carrier::Open(
      std::make_shared<store::FS>(dir_), base::AsBytes(std::string_view(kPass)));
  ASSERT_TRUE(car.ok());
  std::string genesis = dir_ + "/" + car->objects().File(car->Anchor()).value();
  const std::string kept = Slurp(genesis);
  for (bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "damaged in place");
    if (!removed) {
      // The ledger as it was before the first case wrote on it.
      fs::remove_all(dir_);
      ASSERT_EQ(std::system(("cp -a '" + backup + "' '" + dir_ + "'").c_str()), 0);
    }
    if (removed) {
      fs::remove(genesis);
    } else {
      std::string damaged = kept;
      damaged[damaged.size() / 2] ^= 0x04;
      std::fstream(genesis, std::ios::binary | std::ios::in | std::ios::out) << damaged;
    }
    Outcome back = From(backup);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out,
              "taken back 1 event from " + backup + "\nnothing named here is missing now\n");
    Whole();
  }
}

// Main's reference file that does not read back (cut short here) is
// written anew by going on, from the newest head.
TEST_F(Recover, GoesOnPastAReferenceThatDoesNotReadBack) {
  std::string refs = dir_ + "/.velt/refs";
  std::string main_file;
  for (const auto& e : fs::directory_iterator(refs)) {
    main_file = e.path().string();
  }
  ASSERT_FALSE(main_file.empty());
  fs::resize_file(main_file, 10);
  Outcome on = Velt({"recover", dir_, "--go-on"}, Pass());
  EXPECT_EQ(on.status, 0) << on.err;
  Whole();
}

// A sync engine's versions folder keeping velt.json as it was before a
// change of passphrase: verify says the old passphrase still opens it, for
// a carrier and for a ledger of a vault synced whole; a copy under the
// passphrase in use is not named.
TEST(RecoverVersions, VerifyWarnsOfVersionsSealedUnderARetiredPassphrase) {
  TempDir tmp;
  for (const std::string& dir : {tmp / "c", tmp / "vault/ledgers/home"}) {
    SCOPED_TRACE(dir);
    ASSERT_EQ(Velt({"init", dir, "--message", "m"}, Pass()).status, 0);
    const std::string root = dir.ends_with("/c") ? dir : tmp / "vault";
    const std::string versions =
        root + "/.stversions" + (root == dir ? std::string() : "/ledgers/home");
    std::filesystem::create_directories(versions);
    std::filesystem::copy_file(dir + "/velt.json", versions + "/velt~20270103-120000.json");
    WriteFile(tmp / "next", "the new passphrase\n");
    ASSERT_EQ(Velt({"passphrase", dir, "--new-passphrase-file", tmp / "next"}, Pass()).status, 0);
    std::filesystem::copy_file(dir + "/velt.json", versions + "/velt~20270103-130000.json");
    Outcome v = Velt({"verify", dir}, WithPassphrase("the new passphrase"));
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_TRUE(std::regex_search(
        v.out, std::regex("\nversions  [^\n]*/velt~20270103-120000[.]json is a copy of "
                          "velt[.]json sealed under a passphrase retired [0-9]{4}-[0-9]{2}-"
                          "[0-9]{2} [0-9]{2}:[0-9]{2} UTC: the old passphrase still opens it; "
                          "delete it\n")))
        << v.out;
    EXPECT_EQ(v.out.find("130000"), std::string::npos) << v.out;
  }
}

}  // namespace
}  // namespace velt::e2e
