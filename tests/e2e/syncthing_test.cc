// One vault on two devices kept in step by two real Syncthing instances on
// 127.0.0.1: each with its own home and generated keys, static addresses,
// no global or local discovery, relays or NAT, its GUI and REST interface on
// loopback with an API key, the vault folder rescanned every second and
// watched, as the README's set-up has it. The test starts and stops both
// and waits for them only so long.
//
// Both devices write and grant while one engine is stopped, and again
// while both run (where the engine makes conflict copies); one engine is
// killed while it receives. After each, when the engines have settled:
// every event either device reported is on both, both keys are in both
// keyrings, `velt verify` passes on both, and the next write leaves one
// head.
//
// The checks marked [every stored event] need the ledger to be every sound
// object in the store, not only what the references reach: an engine that
// keeps one device's reference over the other's leaves the other's events
// stored on no reference.
#include "syncthing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using namespace sync;

const char kPass[] = "one vault, two devices";

class Syncthing : public TwoDevices {
 protected:
  static Outcome Run(const std::vector<std::string>& args) {
    return Velt(args, WithPassphrase(kPass));
  }
  // Runs a writing command on a device, tried again as a person would
  // while it is refused because what another device wrote is still
  // arriving (a reference here before the events it names): refused, it
  // stores nothing. Bounded in tries.
  Outcome Writing(const std::vector<std::string>& args) {
    Outcome r;
    for (int i = 0; i < 40; ++i) {
      r = Run(args);
      if (r.status == 0) {
        break;
      }
      std::lock_guard hold(mu_);
      ++refusals_;
      Pause(250);
    }
    return r;
  }
  // Writes on the device's ledger; the short id it reports, kept.
  void Write(const Engine& e, const std::string& text) {
    Outcome r = Writing({"write", Ledger(e), "--address", "notes/" + e.name(), "--message", text});
    ASSERT_EQ(r.status, 0) << r.err;
    std::lock_guard hold(mu_);
    reported_.insert(r.out.substr(0, 8));
  }
  void Grant(const Engine& e, const std::string& to) {
    Outcome r = Writing({"grant", Ledger(e), "--to", to});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("grant ([0-9a-f]{8})")));
    std::lock_guard hold(mu_);
    reported_.insert(m[1]);
    keys_.insert(to);
  }
  // Three notes and a grant, as a person does on one device.
  void Session(const Engine& e, const std::string& tag) {
    for (int i = 1; i <= 3; ++i) {
      Write(e, tag + " note " + std::to_string(i));
    }
    Grant(e, tag);
  }

  // On both devices: `velt verify` passes and every key is kept (and, with
  // every stored event loaded, every event is there).
  void CheckBoth(const std::string& when) {
    SCOPED_TRACE(when);
    for (const Engine* e : {a_.get(), b_.get()}) {
      SCOPED_TRACE(e->name());
      Outcome verify = Run({"verify", Ledger(*e)});
      EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
      EXPECT_EQ(verify.out.find("left "), std::string::npos) << verify.out;
      std::string keys = Run({"keys", Ledger(*e)}).out;
      for (const std::string& key : keys_) {
        EXPECT_NE(keys.find("key:" + key + "\n"), std::string::npos)
            << "the keyring lost " << key << ":\n"
            << keys;
      }
      std::string log = Run({"log", Ledger(*e)}).out;
      for (const std::string& id : reported_) {
        EXPECT_NE(log.find(id + "  "), std::string::npos)
            << "[every stored event] " << id << " was reported written and is not shown";
      }
    }
  }
  // The next write on one device, once settled on both, leaves one head.
  void OneHeadAfterTheNextWrite(const Engine& on) {
    Write(on, "the next write");
    ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
    for (const Engine* e : {a_.get(), b_.get()}) {
      Outcome verify = Run({"verify", Ledger(*e)});
      std::smatch m;
      ASSERT_TRUE(std::regex_search(verify.out, m, std::regex("heads     ([^\n]*)\n")));
      EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9a-f]{8} ")))
          << "[every stored event] " << e->name() << " has heads " << m[1];
      EXPECT_EQ(verify.out.find("copy "), std::string::npos)
          << "[every stored event] " << verify.out;
    }
  }

  std::mutex mu_;
  std::set<std::string> reported_;
  std::set<std::string> keys_;
  int refusals_ = 0;  // writes refused while another device's were arriving
};

TEST_F(Syncthing, TwoDevicesWritingApartAndTogetherLoseNoEventAndNoKey) {
  auto start = Clock::now();
  Outcome made = Run({"init", Ledger(*a_), "--message", "first page"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  ASSERT_EQ(Run({"verify", Ledger(*b_)}).status, 0);

  // One engine stopped: each device writes and grants on its own.
  b_->Stop();
  Session(*a_, "a1");
  Session(*b_, "b1");
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected({a_.get(), b_.get()}));
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  CheckBoth("after writing while one engine was stopped");
  OneHeadAfterTheNextWrite(*a_);

  // Both running: both devices write and grant at the same moments.
  std::thread other([&] { Session(*b_, "b2"); });
  Session(*a_, "a2");
  other.join();
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  std::printf(
      "conflict copies made while both ran: %zu on a, %zu on b; %d writes refused "
      "while the other's were arriving\n",
      ConflictCopies(a_->vault()), ConflictCopies(b_->vault()), refusals_);
  CheckBoth("after writing while both ran");
  // A copy of velt.json is absorbed by the next write on its device; an
  // engine may make a new one from a change that crosses that write, which
  // the write after absorbs in turn.
  std::vector<fs::path> before;
  for (const auto& f : fs::directory_iterator(Ledger(*b_))) {
    if (f.path().filename().string().find("sync-conflict") != std::string::npos) {
      before.push_back(f.path());
    }
  }
  OneHeadAfterTheNextWrite(*b_);
  for (const fs::path& copy : before) {
    EXPECT_FALSE(fs::exists(copy)) << copy << " was left after a write on " << b_->name();
  }

  // The vault opens on the other device through its sentences, too.
  Options see = WithPassphrase(kPass, "see the ledger\n");
  Outcome seen = Velt({b_->vault()}, see);
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_NE(seen.out.find("all verified."), std::string::npos) << seen.out;
  std::printf("two devices settled three times in %.1f s\n", Since(start));
}

TEST_F(Syncthing, AnEngineKilledWhileItReceivesLosesNothing) {
  Outcome made = Run({"init", Ledger(*a_), "--message", "first page"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  Grant(*a_, "before");
  for (int i = 0; i < 40; ++i) {
    Write(*a_, "burst " + std::to_string(i));
  }
  // Killed once it has begun to take the burst in.
  a_->Scan();
  auto start = Clock::now();
  while (Since(start) < 20) {
    json s = b_->Status();
    if (!s.is_null() && (s.value("state", "") == "syncing" || s.value("needTotalItems", 0) > 0)) {
      break;
    }
    Pause(20);
  }
  b_->Kill();
  // Whatever arrived so far: the ledger there still opens and reads. Verify
  // passes, or fails only for events named and not here yet: nothing arrived
  // damaged.
  Outcome partial = Run({"verify", Ledger(*b_)});
  if (partial.status != 0) {
    EXPECT_TRUE(
        std::regex_match(partial.err, std::regex("error: waiting for [0-9]+ events from another "
                                                 "device: they are named here and not here yet\n")))
        << "[every stored event] " << partial.out << partial.err;
  }
  Outcome read = Run({"log", Ledger(*b_)});
  EXPECT_EQ(read.status, 0) << "[every stored event] " << read.err;
  // Then it takes the rest in, and writes on.
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected({a_.get(), b_.get()}));
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  CheckBoth("after a kill while receiving");
  Session(*b_, "after");
  ASSERT_TRUE(Settled({a_.get(), b_.get()})) << "the engines did not settle";
  CheckBoth("after writing on the side that was killed");
  OneHeadAfterTheNextWrite(*a_);
}

}  // namespace
}  // namespace velt::e2e
