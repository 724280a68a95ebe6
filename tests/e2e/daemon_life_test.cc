// The daemon's life over a real socket: a signal while clients keep it busy
// ends it cleanly every time, its shutdown removes only its own socket, and
// it serves no more connections at once than its cap.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "daemon/client_test_util.h"
#include "daemon/listen.h"
#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using daemon::testing::Client;

// A daemon that does not end within this long after its signal has hung.
constexpr double kStopSeconds = 30;

Options Pass() { return WithPassphrase("correct horse"); }

bool Ok(const json& reply) { return reply.is_object() && reply.value("ok", false); }

// Waits (a bounded while) until a daemon answers at `sock`.
bool Answers(const std::string& sock) {
  for (int i = 0; i < 800; ++i) {
    if (Ok(Client(sock, 5).AskJSON({{"op", "status"}}))) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class DaemonLife : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "c";
    sock_ = tmp_ / "s.sock";
    Outcome init = Velt({"init", dir_, "--message", "first page"}, Pass());
    ASSERT_EQ(init.status, 0) << init.err;
  }
  std::unique_ptr<Running> Start() {
    auto daemon = std::make_unique<Running>(
        std::vector<std::string>{"daemon", dir_, "--socket", sock_}, Pass());
    EXPECT_TRUE(Answers(sock_)) << daemon->Err();
    return daemon;
  }

  TempDir tmp_;
  std::string dir_;
  std::string sock_;
};

// Clients that keep a daemon busy until told to stop or it is gone: each
// asks for the status and writes an event, over and over, on connections
// it opens afresh every few requests.
class BusyClients {
 public:
  BusyClients(const std::string& sock, int count) {
    for (int c = 0; c < count; ++c) {
      threads_.emplace_back([this, sock, c] { run(sock, c); });
    }
  }
  ~BusyClients() { Stop(); }
  // Waits (a bounded while) until the daemon has answered `n` requests.
  bool Answered(int n) {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (replies_.load() < n && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return replies_.load() >= n;
  }
  void Stop() {
    stop_.store(true);
    for (std::thread& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  // A reply that was not one JSON object with "ok", if any came.
  std::string garbled() const { return garbled_; }

 private:
  void run(const std::string& sock, int c) {
    json write = {{"op", "write"}, {"address", "busy/" + std::to_string(c)}};
    auto until = Clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 2000 && !stop_.load() && Clock::now() < until; ++round) {
      Client conn(sock, 10);
      for (int i = 0; i < 4 && conn.connected() && !stop_.load(); ++i) {
        for (const json& request : {json{{"op", "status"}}, write}) {
          std::string reply = conn.Ask(request.dump());
          if (reply.empty()) {
            break;
          }
          json parsed = json::parse(reply, nullptr, false);
          if (!parsed.is_object() || !parsed.contains("ok")) {
            std::lock_guard lock(mu_);
            garbled_ = reply;
          }
          replies_.fetch_add(1);
        }
      }
      if (!conn.connected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> replies_{0};
  std::mutex mu_;
  std::string garbled_;
  std::vector<std::thread> threads_;
};

TEST_F(DaemonLife, ASignalWhileClientsAreBusyEndsItCleanlyEveryTime) {
  constexpr int kRounds = 20;
  constexpr int kClients = 4;
  for (int sig : {SIGTERM, SIGINT}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", round " + std::to_string(round));
      std::unique_ptr<Running> daemon = Start();
      BusyClients clients(sock_, kClients);
      // Busy on every client, and more at the moment of the signal.
      ASSERT_TRUE(clients.Answered(kClients * 2 + round % 5 * 3));
      Outcome stopped = daemon->Stop(sig, kStopSeconds);
      clients.Stop();
      ASSERT_FALSE(stopped.timed_out) << stopped.err;
      ASSERT_EQ(stopped.signal, 0) << strsignal(stopped.signal) << "\n" << stopped.err;
      ASSERT_EQ(stopped.status, 0) << stopped.err;
      EXPECT_EQ(stopped.err.find("terminate called"), std::string::npos) << stopped.err;
      ASSERT_TRUE(
          stopped.err.ends_with("signing=true\n"
                                "  no timers, no watchers: only a request can write an "
                                "event\n\nshutting down\n"))
          << stopped.err;
      ASSERT_FALSE(fs::exists(fs::symlink_status(sock_))) << "the socket file is left";
      EXPECT_EQ(clients.garbled(), "");
    }
  }
  // Whatever was written meanwhile is whole.
  Outcome verify = Velt({"verify", dir_}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(DaemonLife, ItsShutdownLeavesWhatWasPutAtItsPathSince) {
  struct Case {
    const char* name;
    bool another_daemon;  // or a regular file
  };
  for (const Case& c : {Case{"another daemon", true}, Case{"a file", false}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Running> first = Start();
    ASSERT_TRUE(fs::remove(sock_));
    std::unique_ptr<Running> second;
    if (c.another_daemon) {
      second = Start();
    } else {
      WriteFile(sock_, "not the daemon's");
    }
    Outcome stopped = first->Stop(SIGTERM, kStopSeconds);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    ASSERT_TRUE(fs::exists(fs::symlink_status(sock_)));
    if (c.another_daemon) {
      EXPECT_TRUE(fs::is_socket(sock_));
      EXPECT_EQ(Client(sock_, 10).AskJSON({{"op", "status"}})["ok"], true);
      EXPECT_EQ(second->Stop(SIGTERM, kStopSeconds).status, 0);
      EXPECT_FALSE(fs::exists(fs::symlink_status(sock_)));
    } else {
      std::ifstream f(sock_);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "not the daemon's");
      fs::remove(sock_);
    }
  }
}

TEST_F(DaemonLife, OneConnectionOverTheCapGetsAFailedReplyAndTheRestGoOn) {
  std::unique_ptr<Running> daemon = Start();
  std::vector<std::unique_ptr<Client>> held;
  for (size_t i = 0; i < daemon::kMaxConnections; ++i) {
    held.push_back(std::make_unique<Client>(sock_, 10));
    ASSERT_EQ(held.back()->AskJSON({{"op", "status"}})["ok"], true) << i;
  }
  Client over(sock_, 10);
  ASSERT_TRUE(over.connected());
  EXPECT_EQ(over.Ask(R"({"op":"status"})"),
            "{\"error\":\"too many connections: this daemon serves at most " +
                std::to_string(daemon::kMaxConnections) +
                " at once; try again when one has ended\",\"ok\":false}");
  EXPECT_EQ(over.Line(), "");
  EXPECT_EQ(held.front()->AskJSON({{"op", "status"}})["ok"], true);
  held.back()->Close();
  bool again = false;
  for (int i = 0; i < 200 && !again; ++i) {
    again = Ok(Client(sock_, 10).AskJSON({{"op", "status"}}));
    if (!again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(again);
  // Ends cleanly with every place taken.
  Outcome stopped = daemon->Stop(SIGTERM, kStopSeconds);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock_)));
}

}  // namespace
}  // namespace velt::e2e
