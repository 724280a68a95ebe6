#include "base/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace velt::base {
namespace {

using std::chrono::steady_clock;

// Waits, at most a few seconds, for `done`; whether it came.
template <typename F>
bool Within(F done) {
  auto until = steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every task runs exactly once, and Wait returns only when each has ended,
// whether a worker or the caller ran it.
TEST(Tasks, EachTaskRunsOnceAndWaitWaitsForAll) {
  constexpr size_t kTasks = 2000;
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<size_t> ended{0};
  {
    Tasks tasks;
    for (size_t i = 0; i < kTasks; ++i) {
      tasks.Run([&, i] {
        runs[i].fetch_add(1);
        ended.fetch_add(1);
      });
    }
    tasks.Wait();
    EXPECT_EQ(ended.load(), kTasks);
    EXPECT_EQ(tasks.Waiting(), 0u);
    tasks.Run([&] { ended.fetch_add(1); });  // the end waits as well
  }
  EXPECT_EQ(ended.load(), kTasks + 1);
  for (size_t i = 0; i < kTasks; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// With every worker held by another group's tasks, a group's Wait runs its
// own tasks on the caller and returns: one group never waits on another's.
TEST(Tasks, WaitRunsItsOwnTasksWhileEveryWorkerIsBusy) {
  const size_t workers = Tasks::Workers();
  if (workers == 0) {
    GTEST_SKIP() << "one core: every task runs as it is handed over";
  }
  std::atomic<bool> release{false};
  std::atomic<size_t> holding{0};
  Tasks busy;
  for (size_t i = 0; i < workers; ++i) {
    busy.Run([&] {
      holding.fetch_add(1);
      while (!release.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ASSERT_TRUE(Within([&] { return holding.load() == workers; }));
  std::atomic<size_t> ran{0};
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  {
    Tasks mine;
    for (int i = 0; i < 10; ++i) {
      mine.Run([&] {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        ran.fetch_add(1);
      });
    }
    EXPECT_EQ(mine.Waiting(), 10u);
    // One at a time, on the caller, as RunOne is asked.
    EXPECT_TRUE(mine.RunOne());
    EXPECT_EQ(ran.load(), 1u);
    EXPECT_EQ(mine.Waiting(), 9u);
    mine.Wait();
    EXPECT_FALSE(mine.RunOne());
  }
  EXPECT_EQ(ran.load(), 10u);
  EXPECT_FALSE(elsewhere.load());
  release = true;
  busy.Wait();
}

// Workers block the signals sent to the process, so that they reach the
// threads that handle them: the daemon waits for its own with sigwait,
// which every other thread must block.
TEST(Tasks, WorkersTakeNoSignalSentToTheProcess) {
  if (Tasks::Workers() == 0) {
    GTEST_SKIP() << "one core: no workers";
  }
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> on_workers{0};
  std::atomic<int> unblocked{0};
  std::atomic<bool> release{false};
  Tasks tasks;
  for (size_t i = 0; i < Tasks::Workers(); ++i) {
    tasks.Run([&] {
      if (std::this_thread::get_id() == caller) {
        return;
      }
      sigset_t now;
      pthread_sigmask(SIG_BLOCK, nullptr, &now);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        unblocked += sigismember(&now, sig) == 1 ? 0 : 1;
      }
      on_workers.fetch_add(1);
      while (!release.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // Every worker holds one, so none was run twice on a thread.
  ASSERT_TRUE(Within([&] { return on_workers.load() == static_cast<int>(Tasks::Workers()); }));
  release = true;
  tasks.Wait();
  EXPECT_EQ(unblocked.load(), 0);
}

TEST(Tasks, CoresIsAtLeastOneAndWorkersOneFewer) {
  EXPECT_GE(Cores(), 1u);
  EXPECT_LE(Tasks::Workers(), Cores() - 1);
}

}  // namespace
}  // namespace velt::base
