// Many writers at once through the daemon, one of them appending events
// signed elsewhere, while velt write runs on the same carrier from outside:
// every event anyone was told was accepted is there afterwards, and the
// carrier verifies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "base/bytes.h"
#include "daemon/client_test_util.h"
#include "event/event.h"
#include "keys/key_file.h"
#include "run.h"

namespace velt::e2e {
namespace {

using daemon::testing::AskOnce;

using daemon::testing::Client;

namespace fs = std::filesystem;
using nlohmann::json;

// Client 0 appends and the other seven write, so the daemon is asked to take 8 * 150 = 1200 events
// in all.
constexpr int kClients = 8;
constexpr int kEach = 150;
constexpr int kOutside = 15;  // velt write runs from outside meanwhile

Options Pass() { return WithPassphrase("correct horse"); }

TEST(DaemonStress, EightClientsAndAnOutsideWriterLoseNothing) {
  TempDir tmp;
  std::string dir = tmp / "c";
  std::string sock = tmp / "s.sock";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, Pass()).status, 0);
  ASSERT_EQ(Velt({"keys", dir, "--export", "root", "--out", tmp / "root.key"}, Pass()).status, 0);
  // Client 0 signs its own events, so the root key is taken out of the carrier before the daemon
  // starts.
  base::Secret root = keys::readKeyFile(tmp / "root.key").value();
  Running daemon({"daemon", dir, "--socket", sock}, Pass());
  // A null reply means that no answer came yet; the pauses between tries add up to 400 * 25 ms =
  // 10 s at most.
  for (int i = 0; i < 400 && AskOnce(sock, {{"op", "status"}}).is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string anchor = AskOnce(sock, {{"op", "status"}})["anchor"];

  std::mutex mu;
  std::set<std::string> told;  // every id reported accepted, to anyone
  std::vector<std::string> failures;
  // Called from eight threads at once, hence the lock. Failures are gathered here and judged on
  // the main thread after the joins, with the name of who met them.
  auto accepted = [&](const json& reply, const std::string& who) {
    std::lock_guard lock(mu);
    if (reply.is_object() && reply.value("ok", false)) {
      told.insert(reply["id"].get<std::string>());
    } else {
      failures.push_back(who + ": " + (reply.is_null() ? "no reply" : reply.dump()));
    }
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      std::string who = "client " + std::to_string(c);
      std::string parent = anchor;
      for (int i = 0; i < kEach; ++i) {
        // Client 0's events form one chain, each standing on the one before. `parent` moves on
        // even when an append failed, so the later failures may only follow from the first.
        if (c == 0) {
          // The appender signs its own line of events on top of the genesis.
          event::Event e;
          e.carrier = frame::ParseID(anchor).value();
          e.parents = {frame::ParseID(parent).value()};
          e.address = "appended";
          e.verb = "note";
          event::Signed s = event::SignFresh(std::move(e), root.view()).value();
          accepted(AskOnce(sock, {{"op", "append"}, {"raw", base::Hex(s.raw)}}), who);
          parent = s.id.String();
        } else {
          // Clients 2, 4 and 6 share main while 1, 3, 5 and 7 share side, so writers contend for
          // the same reference on both branches.
          accepted(AskOnce(sock, {{"op", "write"},
                                  {"address", "client/" + std::to_string(c)},
                                  {"branch", c % 2 == 0 ? "main" : "side"}}),
                   who);
        }
      }
    });
  }
  std::thread outside([&] {
    for (int i = 0; i < kOutside && !done.load(); ++i) {
      Outcome w = Velt({"write", dir, "--address", "outside", "--message", ""}, Pass());
      // Taken after velt has ended, so that a slow run does not hold up the clients reporting
      // under the same lock.
      std::lock_guard lock(mu);
      if (w.status == 0) {
        // velt write tells the first 8 digits of the id, so `told` mixes short ids with the full
        // ones from the daemon.
        told.insert(w.out.substr(0, 8));
      } else {
        failures.push_back("velt write: " + w.err);
      }
    }
  });
  for (std::thread& t : threads) {
    t.join();
  }
  // Set once the clients have joined: the outside writer finishes the run it is in and starts no
  // further one.
  done.store(true);
  outside.join();
  EXPECT_EQ(daemon.Stop(SIGTERM).status, 0);
  // The message is built only when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();

  Outcome verify = Velt({"verify", dir}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find(" 0 rejected, 0 pending"), std::string::npos) << verify.out;
  Outcome log = Velt({"log", dir, "--json"}, Pass());
  std::set<std::string> logged;
  std::regex id("\"id\":\"([0-9a-f]{64})\"");
  for (auto it = std::sregex_iterator(log.out.begin(), log.out.end(), id);
       it != std::sregex_iterator(); ++it) {
    // Kept in both lengths, since an id in `told` may be either the full 64 digits or the first 8.
    logged.insert((*it)[1].str());
    logged.insert((*it)[1].str().substr(0, 8));
  }
  size_t missing = 0;
  for (const std::string& t : told) {
    missing += logged.contains(t) ? 0 : 1;
  }
  EXPECT_EQ(missing, 0u) << "of " << told.size() << " told accepted";
  // Guards against a run that passes because little was accepted. A set counts an id told twice
  // once, so this also asks for 1200 different ids; the outside writes come on top.
  EXPECT_GE(told.size(), static_cast<size_t>(kClients * kEach));
}

}  // namespace
}  // namespace velt::e2e
