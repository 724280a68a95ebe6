// A daemon open on one device while another writes, the vault kept in step
// by two real Syncthing instances on 127.0.0.1 (syncthing.h): what the
// other device writes shows in the daemon's status by itself, within a
// bounded time, however the engine orders references and objects, and the
// daemon's next write joins it. Then both write at once (where the engine
// keeps copies of references): the daemon takes in all the other wrote,
// one daemon write leaves one head, and both devices agree on it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "daemon/client_test_util.h"
#include "run.h"
#include "syncthing.h"

namespace velt::e2e {
namespace {

using namespace sync;
using daemon::testing::Client;

const char kPass[] = "one vault, a daemon on one device";

class SyncthingDaemon : public TwoDevices {
 protected:
  void TearDown() override {
    if (daemon_.has_value()) {
      Outcome stopped = daemon_->Stop(SIGTERM, 10);
      if (HasFailure()) {
        std::printf("--- daemon ---\n%s\n", stopped.err.c_str());
      }
    }
    TwoDevices::TearDown();
  }
  static Outcome Run(const std::vector<std::string>& args) {
    return Velt(args, WithPassphrase(kPass));
  }
  void StartDaemon() {
    daemon_.emplace(std::vector<std::string>{"daemon", Ledger(*a_), "--socket", sock_},
                    WithPassphrase(kPass));
    ASSERT_TRUE(daemon::testing::AwaitDaemon(sock_)) << daemon_->Err();
  }
  json Ask(const json& request) { return Client(sock_).AskJSON(request); }
  // The daemon's status once `done` says it is so, asked for up to
  // kSettleSeconds; the last status.
  json StatusUntil(const std::function<bool(const json&)>& done) {
    auto start = Clock::now();
    json status = Ask({{"op", "status"}});
    while (!(status.value("ok", false) && done(status)) && Since(start) < kSettleSeconds) {
      Pause(100);
      status = Ask({{"op", "status"}});
    }
    return status;
  }
  // A write through the daemon, tried again while it is refused because
  // what the other device wrote is still arriving; bounded in tries.
  json DaemonWrite(const std::string& text) {
    json reply;
    for (int i = 0; i < 40; ++i) {
      reply = Ask({{"op", "write"}, {"address", "notes/a"}, {"message", text}});
      if (reply.value("ok", false)) {
        break;
      }
      Pause(250);
    }
    return reply;
  }
  // A write on device B by velt, tried again the same way; its full id.
  std::string WriteOnB(const std::string& text) {
    Outcome r;
    for (int i = 0; i < 40; ++i) {
      r = Run({"write", Ledger(*b_), "--address", "notes/b", "--message", text});
      if (r.status == 0) {
        break;
      }
      Pause(250);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    Outcome log = Run({"log", Ledger(*b_), "--json", "--limit", "1"});
    json newest = json::parse(log.out, nullptr, false);
    return newest.is_object() ? newest.value("id", "") : "";
  }
  // The newest event of the daemon's log.
  json Newest() { return Ask({{"op", "log"}, {"limit", 1}})["events"][0]; }
  // The heads `velt verify` gives on a device, and that it passes.
  std::string VerifiedHeads(const Engine& e) {
    Outcome verify = Run({"verify", Ledger(e)});
    EXPECT_EQ(verify.status, 0) << e.name() << ": " << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("copy "), std::string::npos) << verify.out;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(verify.out, m, std::regex("heads     ([^\n]*)\n"))) << verify.out;
    return m.empty() ? "" : m[1].str();
  }

  std::string sock_ = tmp_ / "a.sock";  // outside the synced folder
  std::optional<Running> daemon_;
};

TEST_F(SyncthingDaemon, WhatAnotherDeviceWritesReachesADaemonByItselfAndItsWriteJoinsIt) {
  auto start = Clock::now();
  Outcome made = Run({"init", Ledger(*a_), "--message", "first page"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  StartDaemon();

  // B writes while the daemon is open on A.
  std::vector<std::string> from_b;
  for (int i = 1; i <= 3; ++i) {
    from_b.push_back(WriteOnB("b note " + std::to_string(i)));
  }
  auto written = Clock::now();
  json status = StatusUntil(
      [](const json& s) { return s["accepted"] == 4 && s["waiting"] == 0 && s["pending"] == 0; });
  ASSERT_EQ(status["accepted"], 4) << status;
  std::printf("the daemon counted the other device's events %.1f s after they were written\n",
              Since(written));
  EXPECT_EQ(status["waiting"], 0);
  EXPECT_EQ(status["missing"], 0);
  EXPECT_EQ(status["heads"], json::array({from_b.back()})) << status;
  json joined = DaemonWrite("a after b");
  ASSERT_EQ(joined["ok"], true) << joined;
  EXPECT_EQ(Newest()["parents"], json::array({from_b.back()}));
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  EXPECT_EQ(VerifiedHeads(*b_), joined["id"].get<std::string>().substr(0, 8) + " ");

  // Both at once: the daemon on A and velt on B.
  std::vector<std::string> more_b;
  std::thread other([&] {
    for (int i = 1; i <= 3; ++i) {
      more_b.push_back(WriteOnB("b together " + std::to_string(i)));
    }
  });
  for (int i = 1; i <= 3; ++i) {
    json w = DaemonWrite("a together " + std::to_string(i));
    EXPECT_EQ(w["ok"], true) << w;
  }
  other.join();
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  std::printf("conflict copies while both wrote: %zu on a, %zu on b\n", ConflictCopies(a_->vault()),
              ConflictCopies(b_->vault()));
  status = StatusUntil(
      [](const json& s) { return s["accepted"] == 11 && s["waiting"] == 0 && s["pending"] == 0; });
  ASSERT_EQ(status["accepted"], 11) << status;
  EXPECT_EQ(status["missing"], 0);
  json last = DaemonWrite("a joins all");
  ASSERT_EQ(last["ok"], true) << last;
  // Every head, whatever names it (main, a copy of it, nothing), is a parent.
  json parents = Newest()["parents"];
  for (const json& head : status["heads"]) {
    EXPECT_NE(std::find(parents.begin(), parents.end(), head), parents.end())
        << head << " was a head and is not a parent: " << parents << " " << status;
  }
  status = Ask({{"op", "status"}});
  EXPECT_EQ(status["heads"], json::array({last["id"]})) << status;
  EXPECT_EQ(status["copies"], json::object()) << status;
  EXPECT_EQ(status["unnamed"], json::array()) << status;
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  const std::string one = last["id"].get<std::string>().substr(0, 8) + " ";
  EXPECT_EQ(VerifiedHeads(*b_), one);
  EXPECT_EQ(VerifiedHeads(*a_), one);
  std::printf("a daemon and another device settled in %.1f s\n", Since(start));
}

}  // namespace
}  // namespace velt::e2e
