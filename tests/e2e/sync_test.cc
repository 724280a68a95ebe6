// What sync engines leave in a carrier and a vault, each engine's form of
// each name, through open, write and verify: files that are not velt's are
// skipped and listed, never a lockout; a conflict copy of a reference is a
// further head of its branch that the next write joins, and then it goes; a
// conflict copy of velt.json gives its keys to the keyring and goes with
// the next write; copies that do not open are reported and left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "daemon/client_test_util.h"
#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

const char kPass[] = "two devices, one ledger";

// The forms each engine gives a copy of NAME: Syncthing's, and the cloud
// clients' with and without a person.
std::vector<std::string> CopyNames(const std::string& stem, const std::string& ext) {
  return {stem + ".sync-conflict-20261215-120000-ABCDEFG" + ext,
          stem + " (conflicted copy 2026-12-15 120000)" + ext,
          stem + " (Ann's conflicted copy 2026-12-15)" + ext};
}

class Sync : public ::testing::Test {
 protected:
  Options Pass() const { return WithPassphrase(kPass); }
  Outcome Run(std::vector<std::string> args) { return Velt(args, Pass()); }
  // A new carrier, the `n`th; `main_` is its reference's file.
  std::string Make(size_t n) {
    std::string name = "c";
    name += std::to_string(n);
    std::string dir = tmp_ / name;
    Outcome r = Run({"init", dir, "--message", "first page"});
    EXPECT_EQ(r.status, 0) << r.err;
    main_ = Files(dir + "/.velt/refs").at(0);
    return dir;
  }
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string Write(const std::string& dir, const std::string& branch = "main") {
    Outcome r = Run({"write", dir, "--address", "notes", "--message", "x", "--branch", branch});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 8);
  }
  // Another device's head, kept by a sync engine in a copy of main's
  // reference named `form` ("REF" standing for the reference's file), and
  // held here on a branch of its own too. Gives the copy's file name and
  // the head's short id, and leaves main at a write of its own.
  std::pair<std::string, std::string> PlantCopy(const std::string& dir, const std::string& form) {
    std::string copy = std::regex_replace(form, std::regex("REF"), main_);
    std::string ours = Write(dir);
    std::string theirs = Write(dir, "side");
    std::string refs = dir + "/.velt/refs/";
    std::string kept = Slurp(refs + main_);
    Outcome log = Run({"log", dir, "--long"});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(log.out, m, std::regex(ours + "[0-9a-f]{56}")));
    EXPECT_EQ(Run({"branch", dir, "--create", "keep", "--at", m[0]}).status, 0);
    EXPECT_TRUE(std::regex_search(log.out, m, std::regex(theirs + "[0-9a-f]{56}")));
    EXPECT_EQ(Run({"branch", dir, "--create", "main", "--at", m[0]}).status, 0);
    fs::copy_file(refs + main_, refs + copy);
    WriteFile(refs + main_, kept);
    return {copy, theirs};
  }
  // `velt verify` passes, and what it lists.
  std::string Verified(const std::string& dir) {
    Outcome r = Run({"verify", dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ok        every event on this carrier verifies"), std::string::npos);
    return r.out;
  }

  TempDir tmp_;
  std::string main_;
};

TEST_F(Sync, FilesThatAreNotVeltsAreSkippedAndListedNeverALockout) {
  enum class Kind { kFile, kFifo };
  struct Case {
    std::string path;  // below the carrier; "REF" stands for main's file
    Kind kind = Kind::kFile;
    // Listed as a stray; a file the engine is receiving is skipped without
    // a word, as velt's own temporary files are.
    bool listed = true;
  };
  const Case cases[] = {
      {".velt/refs/Thumbs.db"},
      {".velt/refs/.DS_Store"},
      {".velt/.DS_Store"},
      {".velt/desktop.ini"},
      {".velt/refs/.syncthing.REF.tmp", Kind::kFile, false},
      {".velt/refs/~syncthing~REF.tmp", Kind::kFile, false},
      {".velt/objects/00/.syncthing.REF.tmp", Kind::kFile, false},
      {".velt/refs/._REF"},
      {".velt/keys/Thumbs.db"},
      {".velt/objects/00/.DS_Store"},
      {".velt/.stversions/refs/REF~20261215-120000"},
      {".velt/refs/Thumbs.db", Kind::kFifo},
  };
  for (const Case& c : cases) {
    std::string dir = Make(&c - cases);
    std::string path = std::regex_replace(c.path, std::regex("REF"), main_);
    SCOPED_TRACE(path);
    fs::create_directories(fs::path(dir + "/" + path).parent_path());
    if (c.kind == Kind::kFifo) {
      ASSERT_EQ(::mkfifo((dir + "/" + path).c_str(), 0600), 0);
    } else {
      WriteFile(dir + "/" + path, "not velt's");
    }
    std::string listed = "stray     " + path + " (not velt's; skipped)\n";
    auto shown = [&](const std::string& out) {
      return c.listed ? out.find(listed) != std::string::npos
                      : out.find("stray ") == std::string::npos;
    };
    EXPECT_TRUE(shown(Verified(dir)));
    std::string id = Write(dir);
    Outcome log = Run({"log", dir});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_NE(log.out.find(id), std::string::npos);
    EXPECT_EQ(Run({"keys", dir}).out, "root\n");
    EXPECT_EQ(Run({"branch", dir}).status, 0);
    EXPECT_TRUE(shown(Verified(dir)));
    EXPECT_TRUE(fs::exists(dir + "/" + path));
  }
}

TEST_F(Sync, ACopyOfAReferenceIsAFurtherHeadThatTheNextWriteJoins) {
  for (const std::string& form : CopyNames("REF", "")) {
    SCOPED_TRACE(form);
    std::string dir = Make(form.size());
    auto [copy, theirs] = PlantCopy(dir, form);
    std::string before = Verified(dir);
    std::string line = "copy      main at " + theirs + ", from .velt/refs/" + copy + "\n";
    EXPECT_NE(before.find(line), std::string::npos) << before;
    Outcome listed = Run({"log", dir});
    EXPECT_NE(listed.err.find(line), std::string::npos) << listed.err;
    std::string joined = Write(dir);
    EXPECT_FALSE(fs::exists(dir + "/.velt/refs/" + copy));
    std::string after = Verified(dir);
    EXPECT_NE(after.find("heads     " + joined + " \n"), std::string::npos) << after;
    EXPECT_EQ(after.find("copy "), std::string::npos) << after;
  }
}

// The daemon's status names the further heads and their files.
TEST_F(Sync, TheDaemonsStatusShowsACopysHead) {
  std::string dir = Make(0);
  auto [copy, theirs] = PlantCopy(dir, CopyNames("REF", "")[0]);
  std::string sock = tmp_ / "s.sock";
  Running daemon({"daemon", dir, "--socket", sock}, Pass());
  nlohmann::json status;
  for (int i = 0; i < 200 && status.is_null(); ++i) {
    status = daemon::testing::Client(sock, 1).AskJSON({{"op", "status"}});
    if (status.is_null()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(status.value("ok", false)) << status.dump() << daemon.Err();
  ASSERT_EQ(status["copies"]["main"].size(), 1u) << status.dump();
  EXPECT_EQ(status["copies"]["main"][0]["file"], ".velt/refs/" + copy);
  EXPECT_EQ(status["copies"]["main"][0]["id"].get<std::string>().substr(0, 8), theirs);
  daemon.Stop(SIGTERM, 10);
}

TEST_F(Sync, ACopyOfAReferenceThatDoesNotOpenIsReportedAndLeftAlone) {
  for (const std::string& form : CopyNames("REF", "")) {
    std::string dir = Make(form.size());
    std::string copy = std::regex_replace(form, std::regex("REF"), main_);
    SCOPED_TRACE(copy);
    WriteFile(dir + "/.velt/refs/" + copy, "sealed elsewhere");
    std::string line =
        "left      .velt/refs/" + copy + " does not open with this carrier's keys; left alone\n";
    EXPECT_NE(Verified(dir).find(line), std::string::npos);
    Write(dir);
    EXPECT_NE(Verified(dir).find(line), std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/.velt/refs/" + copy));
  }
}

// Another device granted a key while apart, and the engine kept its
// velt.json as a copy beside this one: the key is in the keyring, and the
// next write takes it into velt.json and removes the copy.
TEST_F(Sync, ACopyOfVeltJsonGivesItsKeysAndGoesWithTheNextWrite) {
  for (const std::string& copy : CopyNames("velt", ".json")) {
    SCOPED_TRACE(copy);
    std::string dir = Make(copy.size());
    std::string first = Slurp(dir + "/velt.json");
    std::string other = dir + "-other";
    fs::copy(dir, other, fs::copy_options::recursive);
    ASSERT_EQ(Run({"grant", other, "--to", "away"}).status, 0);
    fs::copy_file(other + "/velt.json", dir + "/" + copy);
    const std::string keyring = "authority:away\nkey:away\nroot\n";
    EXPECT_EQ(Run({"keys", dir}).out, keyring);
    std::string shown = Verified(dir);
    EXPECT_EQ(shown.find("left "), std::string::npos) << shown;
    Write(dir);
    EXPECT_FALSE(fs::exists(dir + "/" + copy));
    // Held by velt.json itself now, and by key files of its own: either
    // alone gives the whole keyring.
    fs::remove_all(other);
    fs::copy(dir, other, fs::copy_options::recursive);
    fs::remove_all(other + "/.velt/keys");
    EXPECT_EQ(Run({"keys", other}).out, keyring);
    fs::remove_all(other);
    fs::copy(dir, other, fs::copy_options::recursive);
    WriteFile(other + "/velt.json", first);
    EXPECT_EQ(Run({"keys", other}).out, keyring);
  }
}

TEST_F(Sync, ACopyOfVeltJsonThatDoesNotOpenIsReportedAndLeftAlone) {
  std::string dir = Make(0);
  ASSERT_EQ(Run({"init", tmp_ / "another", "--message", "another ledger"}).status, 0);
  struct Case {
    std::string copy;
    std::string from;
    std::string why;
  };
  const Case cases[] = {
      {CopyNames("velt", ".json")[0], tmp_ / "another/velt.json",
       "is not a descriptor of this ledger"},
      {CopyNames("velt", ".json")[1], "", "is not a descriptor of this ledger"},
  };
  for (const Case& c : cases) {
    if (c.from.empty()) {
      WriteFile(dir + "/" + c.copy, "{\"velt\": 1, torn");
    } else {
      fs::copy_file(c.from, dir + "/" + c.copy);
    }
  }
  std::string before = Verified(dir);
  for (const Case& c : cases) {
    EXPECT_NE(before.find("left      " + c.copy + " " + c.why + "; left alone\n"),
              std::string::npos)
        << before;
  }
  Write(dir);
  EXPECT_EQ(Run({"keys", dir}).out, "root\n");
  for (const Case& c : cases) {
    EXPECT_TRUE(fs::exists(dir + "/" + c.copy)) << c.copy;
  }
}

// Both devices gave a key the same name while apart: both keys are kept,
// the second under a new name, and velt says so.
TEST_F(Sync, ANameGivenTwoKeysApartKeepsBothAndSaysSo) {
  std::string dir = Make(0);
  std::string other = dir + "-other";
  fs::copy(dir, other, fs::copy_options::recursive);
  ASSERT_EQ(Run({"grant", dir, "--to", "phone"}).status, 0);
  ASSERT_EQ(Run({"grant", other, "--to", "phone"}).status, 0);
  // The engine brings the other's key files (they never conflict) and keeps
  // its velt.json as a copy.
  for (const auto& f : fs::directory_iterator(other + "/.velt/keys")) {
    fs::copy_file(f.path(), dir + "/.velt/keys/" + f.path().filename().string(),
                  fs::copy_options::skip_existing);
  }
  fs::copy_file(other + "/velt.json", dir + "/" + CopyNames("velt", ".json")[0]);
  const std::string both = "authority:phone\nauthority:phone-2\nkey:phone\nkey:phone-2\nroot\n";
  Outcome keys = Run({"keys", dir});
  EXPECT_EQ(keys.out, both);
  EXPECT_NE(keys.err.find("is kept as \"key:phone-2\""), std::string::npos) << keys.err;
  std::string shown = Verified(dir);
  EXPECT_TRUE(std::regex_search(shown, std::regex("keyring   \"key:phone\" of [^\n]* is kept as "
                                                  "\"key:phone-2\"\n")))
      << shown;
  // Said once more, by the write that takes the union into velt.json, and
  // then no longer.
  Outcome wrote = Run({"write", dir, "--address", "notes", "--message", "x"});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_NE(wrote.err.find("note: \"key:phone\" of "), std::string::npos) << wrote.err;
  EXPECT_FALSE(fs::exists(dir + "/" + CopyNames("velt", ".json")[0]));
  EXPECT_EQ(Run({"keys", dir}).out, both);
  EXPECT_EQ(Run({"keys", dir}).err, "");
  std::string later = Verified(dir);
  EXPECT_EQ(later.find("keyring "), std::string::npos) << later;
  EXPECT_EQ(Run({"write", dir, "--address", "notes", "--message", "x"}).err, "");
  // Dropping the second removes it from velt.json and from its files.
  ASSERT_EQ(Run({"keys", dir, "--drop", "phone-2"}).status, 0);
  EXPECT_EQ(Run({"keys", dir}).out, "authority:phone\nkey:phone\nroot\n");
}

// A vault kept in step by an engine: its marker and version folders are no
// ledger and no seat, and a copy of a berth's seat.json that declares the
// same goes while one that declares otherwise is shown and left alone.
TEST_F(Sync, AVaultKeepsItsLedgersAndSeatsWhateverTheEngineLeavesBeside) {
  std::string vault = tmp_ / "vault";
  std::string berth = vault + "/Mount/berth";
  Options made =
      WithPassphrase(kPass, "open a new ledger named home\ncarry the ledger to " + berth + "\n");
  made.cwd = tmp_.path();
  Outcome r = Velt({vault}, made);
  ASSERT_EQ(r.status, 0) << r.err;
  fs::create_directories(vault + "/.stfolder");
  fs::create_directories(vault + "/ledgers/.stversions");
  fs::create_directories(vault + "/Mount/.stfolder");
  std::string decl = Slurp(berth + "/seat.json");
  std::vector<std::string> copies = CopyNames("seat", ".json");
  WriteFile(berth + "/" + copies[0], decl);
  WriteFile(berth + "/" + copies[1], std::regex_replace(decl, std::regex("berth"), "mirror"));

  std::string home = vault + "/ledgers/home";
  main_ = Files(home + "/.velt/refs").at(0);
  auto [copy, theirs] = PlantCopy(home, CopyNames("REF", "")[2]);

  Options see =
      WithPassphrase(kPass, "see the ledgers\nsee the ledger\nwrite at home/x: hello\nwrite\n");
  see.cwd = tmp_.path();
  r = Velt({vault}, see);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("(1 head of main from another device, in a sync engine's copy; the next "
                       "write joins it)"),
            std::string::npos)
      << r.err;
  // The sentence's write joined it.
  EXPECT_FALSE(fs::exists(home + "/.velt/refs/" + copy));
  std::string after = Verified(home);
  EXPECT_TRUE(std::regex_search(after, std::regex("heads     [0-9a-f]{8} \n"))) << after;
  EXPECT_NE(r.err.find("(opened the ledger home)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("written. "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".stversions"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".stfolder"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("— seat berth · "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(a sync engine left " + copies[1] +
                       ", which declares otherwise; seat.json counts, and it is left alone)"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(berth + "/" + copies[0]));
  EXPECT_TRUE(fs::exists(berth + "/" + copies[1]));
}

}  // namespace
}  // namespace velt::e2e
