// A running daemon over a carrier a sync engine changes under it, the
// engine played by hand: another device's reference arriving before the
// objects it names, objects arriving on no reference, a copy of a reference
// kept beside it, object files removed or damaged. The daemon takes each in
// by itself, says it in `status`, and never serves what is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "daemon/client_test_util.h"
#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using daemon::testing::Client;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

Options Pass() { return WithPassphrase("correct horse"); }

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One event written by velt and the object file it added, below its carrier.
struct Written {
  std::string id;
  std::string file;
};

class DaemonSync : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "here";
    other_ = tmp_ / "there";
    sock_ = tmp_ / "s.sock";
    Outcome init = Velt({"init", dir_, "--message", "first page"}, Pass());
    ASSERT_EQ(init.status, 0) << init.err;
    // The other device holds the same carrier.
    fs::copy(dir_, other_, fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(dir_ + "/.velt/refs")) {
      ref_ = ".velt/refs/" + e.path().filename().string();
    }
  }
  void Start() {
    daemon_.emplace(std::vector<std::string>{"daemon", dir_, "--socket", sock_}, Pass());
    ASSERT_TRUE(daemon::testing::AwaitDaemon(sock_)) << daemon_->Err();
  }
  Outcome Stop() {
    Outcome o = daemon_->Stop(SIGINT, 30);
    daemon_.reset();
    return o;
  }
  json Ask(const json& request) { return Client(sock_).AskJSON(request); }
  json Status() { return Ask({{"op", "status"}}); }
  json WriteHere() { return Ask({{"op", "write"}, {"address", "home"}, {"message", "here"}}); }
  // Asks for the status until `done` says it is so, for `seconds` at most;
  // the last status.
  json StatusUntil(const std::function<bool(const json&)>& done, double seconds) {
    auto start = Clock::now();
    json status = Status();
    while (!done(status) && Since(start) < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = Status();
    }
    return status;
  }
  // The newest event of the daemon's log.
  json Newest() { return Ask({{"op", "log"}, {"limit", 1}})["events"][0]; }

  static std::set<std::string> Objects(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/.velt/objects")) {
      if (e.is_regular_file()) {
        out.insert(e.path().string().substr(dir.size() + 1));
      }
    }
    return out;
  }
  // `n` events written on the carrier in `dir` by velt, one at a time.
  static std::vector<Written> WriteOn(const std::string& dir, int n) {
    std::vector<Written> out;
    for (int i = 0; i < n; ++i) {
      std::set<std::string> before = Objects(dir);
      Outcome w = Velt({"write", dir, "--address", "notes", "--message", "n"}, Pass());
      EXPECT_EQ(w.status, 0) << w.err;
      Outcome log = Velt({"log", dir, "--json", "--limit", "1"}, Pass());
      std::vector<std::string> added;
      for (const std::string& f : Objects(dir)) {
        if (!before.contains(f)) {
          added.push_back(f);
        }
      }
      EXPECT_EQ(added.size(), 1u);
      out.push_back({json::parse(log.out)["id"], added.empty() ? "" : added[0]});
    }
    return out;
  }
  // A file of the other device brought here (as `as`, or under its own
  // name) as an engine brings it: written aside, then renamed into place.
  void Bring(const std::string& file, const std::string& as = "") {
    std::string to = dir_ + "/" + (as.empty() ? file : as);
    fs::create_directories(fs::path(to).parent_path());
    std::string aside = tmp_ / "aside";
    fs::copy_file(other_ + "/" + file, aside, fs::copy_options::overwrite_existing);
    fs::rename(aside, to);
  }

  TempDir tmp_;
  std::string dir_;
  std::string other_;
  std::string sock_;
  std::string ref_;  // main's reference file, below the carrier
  std::optional<Running> daemon_;
};

TEST_F(DaemonSync, AReferenceBeforeItsObjectsWaitsAndTheirArrivalIsTakenIn) {
  Start();
  json status = Status();
  EXPECT_EQ(status["waiting"], 0);
  EXPECT_EQ(status["missing"], 0);
  EXPECT_EQ(status["unnamed"], json::array());
  std::vector<Written> there = WriteOn(other_, 2);

  Bring(ref_);
  status = Status();
  EXPECT_EQ(status["branches"]["main"], there[1].id);
  EXPECT_EQ(status["waiting"], 1) << status;
  EXPECT_EQ(status["accepted"], 1);
  // What stands on an event not here is refused, and nothing is stored.
  auto before = Snapshot(dir_ + "/.velt/objects");
  EXPECT_EQ(WriteHere()["error"], "event pending; not stored: an ancestor has not arrived");
  EXPECT_EQ(Snapshot(dir_ + "/.velt/objects"), before);

  // The newest object first: it waits for its parent.
  Bring(there[1].file);
  status = Status();
  EXPECT_EQ(status["waiting"], 1) << status;
  EXPECT_EQ(status["pending"], 1) << status;
  Bring(there[0].file);
  auto arrived = Clock::now();
  status = StatusUntil([](const json& s) { return s["accepted"] == 3; }, 10);
  EXPECT_EQ(status["accepted"], 3) << status;
  EXPECT_LT(Since(arrived), 2.0);
  EXPECT_EQ(status["waiting"], 0);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_EQ(status["heads"], json::array({there[1].id}));

  json written = WriteHere();
  ASSERT_EQ(written["ok"], true) << written;
  EXPECT_EQ(Newest()["parents"], json::array({there[1].id}));
  EXPECT_EQ(Stop().status, 0);
  Outcome verify = Velt({"verify", dir_}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("events    4 accepted"), std::string::npos) << verify.out;
}

TEST_F(DaemonSync, AnObjectRemovedOrDamagedUnderItIsMissingAndNeverServed) {
  std::vector<Written> here = WriteOn(dir_, 2);
  Start();
  // Damaged in place, before the daemon read it: the log meets the damage,
  // the ledger is loaded whole, and the log is answered from it (what
  // stands on the damaged event waits, and is not listed).
  {
    std::fstream f(dir_ + "/" + here[0].file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x5a');
  }
  json log = Ask({{"op", "log"}});
  ASSERT_EQ(log["ok"], true) << log;
  ASSERT_EQ(log["events"].size(), 1u) << log;
  EXPECT_EQ(log["events"][0]["verb"], "velt.genesis");
  const std::string missing =
      "missing: held here once, gone since (its file removed or damaged); take it back from a "
      "copy with velt recover";
  EXPECT_EQ(Ask({{"op", "get"}, {"id", here[0].id}})["error"], missing);
  json status = Status();
  EXPECT_EQ(status["missing"], 1) << status;
  EXPECT_EQ(status["accepted"], 1);
  EXPECT_EQ(status["pending"], 1);

  // Removed after the daemon read it: noticed by itself. Missing counts
  // what is named here: main names it, and nothing held names the first.
  EXPECT_EQ(Ask({{"op", "get"}, {"id", here[1].id}})["state"], "pending");
  fs::remove(dir_ + "/" + here[1].file);
  status = StatusUntil([](const json& s) { return s["pending"] == 0; }, 10);
  EXPECT_EQ(status["pending"], 0) << status;
  EXPECT_EQ(status["missing"], 1);
  EXPECT_EQ(status["accepted"], 1);
  EXPECT_EQ(Ask({{"op", "get"}, {"id", here[1].id}})["error"], missing);
  EXPECT_EQ(Ask({{"op", "get"}, {"id", std::string(64, 'b')}})["error"], "not found");
  EXPECT_EQ(WriteHere()["error"],
            "event pending; not stored: an ancestor is missing: it was here once and is gone; take "
            "it back from a copy, or go on without it");
  EXPECT_EQ(Stop().status, 0);
}

// Another device's head, arrived on no reference or in a copy of main's
// reference the engine kept beside it: status shows it with what names it,
// and the daemon's next write takes it as a parent and removes the copy.
TEST_F(DaemonSync, AFurtherHeadShowsInStatusAndTheNextWriteJoinsIt) {
  Start();
  // Main moves here, so that what comes from there is a further head.
  json mine = WriteHere();
  ASSERT_EQ(mine["ok"], true) << mine;
  const std::string copy = ref_ + ".sync-conflict-20261215-120000-ABCDEFG";
  for (bool in_copy : {false, true}) {
    SCOPED_TRACE(in_copy ? "in a copy of main's reference" : "on no reference");
    std::vector<Written> there = WriteOn(other_, 1);
    Bring(there[0].file);
    if (in_copy) {
      Bring(ref_, copy);
    }
    json status = StatusUntil([](const json& s) { return s["heads"].size() == 2; }, 10);
    ASSERT_EQ(status["heads"].size(), 2u) << status;
    EXPECT_EQ(status["branches"]["main"], mine["id"]);
    EXPECT_EQ(status["waiting"], 0);
    if (in_copy) {
      EXPECT_EQ(status["unnamed"], json::array()) << status;
      ASSERT_EQ(status["copies"]["main"].size(), 1u) << status;
      EXPECT_EQ(status["copies"]["main"][0]["id"], there[0].id);
    } else {
      EXPECT_EQ(status["unnamed"], json::array({there[0].id})) << status;
      EXPECT_EQ(status["copies"], json::object());
    }

    json written = WriteHere();
    ASSERT_EQ(written["ok"], true) << written;
    std::vector<std::string> joined = {mine["id"], there[0].id};
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(Newest()["parents"], json(joined));
    EXPECT_FALSE(fs::exists(dir_ + "/" + copy));
    status = Status();
    EXPECT_EQ(status["unnamed"], json::array());
    EXPECT_EQ(status["copies"], json::object());
    EXPECT_EQ(status["heads"], json::array({written["id"]}));
    mine = written;
  }
  EXPECT_EQ(Stop().status, 0);
  EXPECT_EQ(Velt({"verify", dir_}, Pass()).status, 0);
}

}  // namespace
}  // namespace velt::e2e
