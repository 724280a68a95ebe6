// Real Syncthing instances on 127.0.0.1 keeping one vault folder in step,
// for the end-to-end tests whose subject is sync: each engine with its own
// home and generated keys, static addresses, no global or local discovery,
// relays or NAT, its GUI and REST interface on loopback with an API key,
// the vault folder rescanned every second and watched, as the README's
// set-up has it. Every wait is bounded in time.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run.h"

namespace velt::e2e::sync {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long engines get to settle after a change, and to start.
inline constexpr double kSettleSeconds = 90;
inline constexpr double kStartSeconds = 30;
// The id of the one folder every engine shares.
inline constexpr char kFolder[] = "vault";

double Since(Clock::time_point start);
void Pause(int ms);
std::string Slurp(const std::string& path);

// Whether a syncthing that these tests can run is installed.
bool Installed(const std::string& scratch);

// Runs `argv` (found on PATH) with its output going to `log`, without any
// passphrase in its environment; its process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log);
// Waits up to `seconds` for `pid` to end; whether it did.
bool Reap(pid_t pid, double seconds);

// One Syncthing instance: its home, its vault folder, its ports.
class Engine {
 public:
  Engine(const std::string& name, const std::string& root);
  ~Engine() { Kill(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::string& id() const { return id_; }
  const std::string& vault() const { return vault_; }
  const std::string& name() const { return name_; }

  // The whole configuration: this device, the others at their static
  // addresses, the vault folder shared with all, versions of what others
  // replace or delete kept in `.stversions` when `keep_versions`, and
  // nothing that reaches beyond loopback.
  void Configure(const std::vector<const Engine*>& others, bool keep_versions = false);
  bool Start();
  // Stopped as a person stops it: asked, and waited for.
  void Stop();
  // Killed at once, whatever it was doing.
  void Kill();
  // Asks for a scan of the vault folder now.
  void Scan() const;

  json Get(const std::string& path) const;
  json Post(const std::string& path) const;
  bool ConnectedTo(const Engine& other) const;
  json Status() const;
  // Whether this side holds all it knows of and the other side holds all of
  // this side's.
  bool Done(const Engine& other) const;
  std::string Log() const;

 private:
  std::string name_;
  std::string home_;
  std::string vault_;
  std::string id_;
  std::string key_;
  int listen_ = -1;
  int gui_ = -1;
  pid_t pid_ = -1;
};

// Engines keeping one vault folder in step, each with every other.
class Devices {
 public:
  // `count` engines named a, b, c, … below `root`, each configured with all
  // the others (versions kept when `keep_versions`), started and connected;
  // what failed on the way is in `failure`, empty when none did.
  Devices(int count, const std::string& root, bool keep_versions = false);
  const std::string& failure() const { return failure_; }
  Engine& operator[](size_t i) { return *engines_[i]; }
  std::vector<const Engine*> All() const;
  // Every engine's log, for a test that failed.
  std::string Logs() const;

 private:
  std::vector<std::unique_ptr<Engine>> engines_;
  std::string failure_;
};

// A test over `count` devices: Start makes them (and skips the test when
// Syncthing is not installed); every engine's log is printed when the test
// fails.
class DevicesTest : public ::testing::Test {
 protected:
  void Start(int count, bool keep_versions = false) {
    if (!Installed(tmp_ / "version")) {
      GTEST_SKIP() << "syncthing is not installed (make test installs it)";
    }
    devices_ = std::make_unique<Devices>(count, tmp_.path(), keep_versions);
    ASSERT_EQ(devices_->failure(), "") << devices_->Logs();
  }
  void TearDown() override {
    if (HasFailure() && devices_ != nullptr) {
      std::printf("%s\n", devices_->Logs().c_str());
    }
    devices_.reset();
  }
  std::vector<const Engine*> All() const { return devices_->All(); }
  Engine& E(size_t i) { return (*devices_)[i]; }

  TempDir tmp_;
  std::unique_ptr<Devices> devices_;
};

// Whether every engine is connected to every other, within kStartSeconds.
bool Connected(const std::vector<const Engine*>& engines);

// Every engine scanned, then done and agreeing on the whole folder with
// every other for a second and more, within kSettleSeconds.
bool Settled(const std::vector<const Engine*>& engines);
// Every file a sync engine made as a conflict copy, below `dir`.
size_t ConflictCopies(const std::string& dir);

// Two devices for each test: engines "a" and "b", each configured for the
// other, started and connected (the test skipped when syncthing is not
// installed), their logs printed when it failed; the vault's ledger "home".
class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static std::string Ledger(const Engine& e) { return e.vault() + "/ledgers/home"; }

  TempDir tmp_;
  std::unique_ptr<Engine> a_, b_;
};

}  // namespace velt::e2e::sync
