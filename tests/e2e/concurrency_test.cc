// Several processes on one carrier at once: every write and every key
// reported done is there afterwards, and nothing fails for contention.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "daemon/client_test_util.h"
#include "run.h"

namespace velt::e2e {
namespace {

using daemon::testing::Client;

// The default passphrase is the one LoggedIds opens with, so a carrier handed to it must have been
// made under this default. ConcurrentInit passes other words and so does not use LoggedIds.
Options Pass(const std::string& passphrase = "correct horse") { return WithPassphrase(passphrase); }

// "k3" and the like.
std::string Numbered(const char* prefix, int i) {
  return std::string(prefix).append(std::to_string(i));
}

// Runs `each(i)` for i in [0, n) on n threads at once.
template <typename F>
void AtOnce(int n, F each) {
  // Each thread gets its own copy of the callable, but the lambdas passed here capture by
  // reference, so the copies share the caller's variables. Calls for different i must therefore
  // write to different places. Everything is joined before the return, so the caller may read the
  // results without a lock.
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back(each, i);
  }
  for (std::thread& t : threads) {
    t.join();
  }
}

// Takes the ids out of the JSON text by pattern and keeps the first 8 hex digits of each, because
// that is the length the tests cut reported ids to before looking them up. A failed log is
// recorded as a failure, but the test goes on with whatever ids were found.
std::set<std::string> LoggedIds(const std::string& dir) {
  Outcome log = Velt({"log", dir, "--json"}, Pass());
  EXPECT_EQ(log.status, 0) << log.err;
  std::set<std::string> ids;
  std::regex id("\"id\":\"([0-9a-f]{64})\"");
  for (auto it = std::sregex_iterator(log.out.begin(), log.out.end(), id);
       it != std::sregex_iterator(); ++it) {
    ids.insert((*it)[1].str().substr(0, 8));
  }
  return ids;
}

// Each test gets a fresh fixture, and so a carrier of its own that holds the event of init. A
// fatal failure in SetUp keeps the test body from running.
class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "c";
    Outcome r = Velt({"init", dir_, "--message", "first page"}, Pass());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  TempDir tmp_;
  std::string dir_;
};

TEST_F(Concurrency, FourWritersOfFiftyEventsLoseNone) {
  constexpr int kWriters = 4;
  constexpr int kWrites = 50;
  // Sized before the threads start, so the outer vector never moves under them. Each writer
  // appends only to its own inner vector, which is why no lock is needed.
  std::vector<std::vector<Outcome>> runs(kWriters);
  AtOnce(kWriters, [&](int w) {
    for (int i = 0; i < kWrites; ++i) {
      runs[w].push_back(
          Velt({"write", dir_, "--address", Numbered("writer/", w), "--message", std::to_string(i)},
               Pass()));
    }
  });
  std::set<std::string> reported;
  for (const auto& writer : runs) {
    for (const Outcome& r : writer) {
      ASSERT_EQ(r.status, 0) << r.err;
      reported.insert(r.out.substr(0, 8));
    }
  }
  // Counts distinct prefixes: 4 writers times 50 writes must give 200, so two writes reporting the
  // same id would fail here.
  ASSERT_EQ(reported.size(), static_cast<size_t>(kWriters * kWrites));
  std::set<std::string> logged = LoggedIds(dir_);
  for (const std::string& id : reported) {
    EXPECT_TRUE(logged.contains(id)) << id << " was reported written and is not in the log";
  }
  // One writer at a time: main is a single chain holding every event.
  Outcome verify = Velt({"verify", dir_}, Pass());
  // 200 writes and the first page from init make 201.
  EXPECT_NE(verify.out.find("events    201 accepted, 0 rejected, 0 pending"), std::string::npos)
      << verify.out;
  // The pattern allows one short id and then the end of the line, so a second head, the sign of a
  // fork, would not match.
  EXPECT_TRUE(std::regex_search(verify.out, std::regex("heads     [0-9a-f]{8} \n"))) << verify.out;
}

TEST_F(Concurrency, EightGrantsAtOnceKeepEveryKey) {
  constexpr int kGrants = 8;
  std::vector<Outcome> runs(kGrants);
  AtOnce(kGrants, [&](int g) {
    runs[g] = Velt({"grant", dir_, "--to", Numbered("k", g)}, Pass());
  });
  std::string want_keys;
  std::set<std::string> reported;
  for (int g = 0; g < kGrants; ++g) {
    ASSERT_EQ(runs[g].status, 0) << runs[g].err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(runs[g].out, m, std::regex("grant ([0-9a-f]{8})")));
    reported.insert(m[1]);
    // The whole listing is compared as one string, so an extra key fails as surely as a lost one.
    // The names are expected in text order, which agrees with counting order only while g has one
    // digit: "k10" would sort before "k2".
    want_keys += Numbered("authority:k", g) + "\n";
  }
  for (int g = 0; g < kGrants; ++g) {
    want_keys += Numbered("key:k", g) + "\n";
  }
  want_keys += "root\n";
  EXPECT_EQ(Velt({"keys", dir_}, Pass()).out, want_keys);
  std::set<std::string> logged = LoggedIds(dir_);
  for (const std::string& id : reported) {
    EXPECT_TRUE(logged.contains(id)) << id;
  }
  // Every kept key signs under its own grant.
  for (int g = 0; g < kGrants; ++g) {
    Outcome w =
        Velt({"write", dir_, "--address", "x", "--message", "", "--key", Numbered("k", g)}, Pass());
    EXPECT_EQ(w.status, 0) << w.err;
  }
}

// A command, the daemon and the sentence surface writing on one ledger at
// the same moment: every write each of them acknowledged is stored, and none
// of them is refused for the others' sake.
TEST(EveryFace, AllAtOnceOnOneLedgerLoseNothingAndRefuseNothing) {
  // The command and the sentence surface write 25 times each and the daemon 50, which gives the 4
  // * kRounds = 100 ids expected below.
  constexpr int kRounds = 25;
  TempDir tmp;
  std::string vault = tmp / "v";
  std::string dir = vault + "/ledgers/alpha";
  std::string sock = tmp / "s.sock";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, Pass()).status, 0);
  Running daemon({"daemon", dir, "--socket", sock}, Pass());
  // Waits up to about 10 seconds (400 tries, 25 ms apart) for the daemon to accept a connection,
  // since the socket is not there at once.
  for (int i = 0; i < 400 && !Client(sock).connected(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::mutex mu;
  std::set<std::string> told;
  std::vector<std::string> refused;
  // Shared by the three threads, hence the lock. The daemon and the sentence surface give full
  // ids, so all are cut to the 8 digits LoggedIds returns; the id is ignored when the write was
  // refused.
  auto note = [&](bool ok, const std::string& id, const std::string& what) {
    std::lock_guard lock(mu);
    if (ok) {
      told.insert(id.substr(0, 8));
    } else {
      refused.push_back(what);
    }
  };
  std::thread command([&] {
    for (int i = 0; i < kRounds; ++i) {
      Outcome w = Velt({"write", dir, "--address", "faces/command", "--message", ""}, Pass());
      note(w.status == 0, w.out, "velt write: " + w.err);
    }
  });
  std::thread served([&] {
    Client c(sock);
    for (int i = 0; i < 2 * kRounds; ++i) {
      nlohmann::json reply = c.AskJSON({{"op", "write"}, {"address", "faces/daemon"}});
      // The check for an object comes first because value() throws on a null reply, which would
      // end the whole test process from inside this thread.
      bool ok = reply.is_object() && reply.value("ok", false);
      note(ok, ok ? reply["id"].get<std::string>() : "", "daemon: " + reply.dump());
    }
  });
  std::thread said([&] {
    std::regex written("written\\. ([0-9a-f]{64})");
    for (int i = 0; i < kRounds; ++i) {
      Outcome r = Velt(
          {vault}, WithPassphrase("correct horse",
                                  "write at faces/sentence: " + std::to_string(i) + "\nwrite\n"));
      std::smatch m;
      // Exit status 0 alone does not count as a write: the session must also print no refusal and
      // name the id it stored.
      bool ok = r.status == 0 && r.err.find("no —") == std::string::npos &&
                std::regex_search(r.out, m, written);
      note(ok, ok ? m[1].str() : "", "sentence: " + r.out + r.err);
    }
  });
  // All three are joined before told and refused are read without the lock, and before an
  // assertion could leave the function with a thread still running.
  command.join();
  served.join();
  said.join();
  // The message is evaluated only when the expectation fails, so refused[0] is never read from an
  // empty list.
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, the first: " << refused[0];
  EXPECT_EQ(told.size(), static_cast<size_t>(4 * kRounds));
  std::set<std::string> logged = LoggedIds(dir);
  for (const std::string& id : told) {
    EXPECT_TRUE(logged.contains(id)) << id << " was acknowledged and is not in the log";
  }
  Outcome verify = Velt({"verify", dir}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  // Stopped only now, so the log and verify above ran against the ledger while the daemon was
  // still serving it.
  daemon.Stop(SIGTERM);
}

TEST(ConcurrentInit, TwoInitsInOneFolderMakeOneCarrier) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir tmp;
    std::string dir = tmp / "c";
    std::vector<Outcome> runs(2);
    AtOnce(2, [&](int i) {
      // Each init has its own message and passphrase, so the checks below can tell whose carrier
      // was kept.
      runs[i] = Velt({"init", dir, "--message", Numbered("page ", i)}, Pass(Numbered("words ", i)));
    });
    // If the first did not succeed, the second is taken as the winner and the next line checks
    // that it was. Expecting status 1 of the other, 1 - won, also catches both succeeding.
    int won = runs[0].status == 0 ? 0 : 1;
    ASSERT_EQ(runs[won].status, 0) << runs[won].err;
    EXPECT_EQ(runs[1 - won].status, 1);
    EXPECT_EQ(runs[1 - won].err, "error: carrier: already initialized\n");
    // The carrier is the winner's, whole: it opens with its passphrase and
    // holds its anchor.
    Outcome verify = Velt({"verify", dir}, Pass(Numbered("words ", won)));
    ASSERT_EQ(verify.status, 0) << verify.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(runs[won].out, m, std::regex("anchor     ([0-9a-f]{64})")));
    EXPECT_NE(verify.out.find("anchor    " + m[1].str()), std::string::npos);
  }
}

}  // namespace
}  // namespace velt::e2e
