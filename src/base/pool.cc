#include "base/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace velt::base {

struct Tasks::Group {
  Mutex mu;
  CondVar idle;  // signalled when no task of the group runs
  std::deque<std::function<void()>> queued GUARDED_BY(mu);
  size_t running GUARDED_BY(mu) = 0;

  // Runs the group's first queued task, if one is left; false when none
  // was.
  bool RunOne() {
    std::function<void()> task;
    {
      MutexLock lock(mu);
      if (queued.empty()) {
        return false;
      }
      task = std::move(queued.front());
      queued.pop_front();
      ++running;
    }
    task();
    MutexLock lock(mu);
    if (--running == 0) {
      idle.SignalAll();
    }
    return true;
  }
};

namespace {

// The workers and what they are to do next: one ticket for each task
// queued in some group, run by whichever worker takes it. A ticket whose
// task the group's own Wait ran already finds nothing and is dropped.
class Pool {
 public:
  // Never destroyed: workers wait for tickets until the process ends.
  static Pool& Get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  size_t workers() const { return workers_; }

  void Push(std::shared_ptr<Tasks::Group> group) {
    {
      MutexLock lock(mu_);
      tickets_.push_back(std::move(group));
    }
    ready_.Signal();
  }

 private:
  Pool() {
    // Workers take no signal sent to the process: the threads that were
    // there handle them as they always did (the daemon waits for its own
    // with sigwait, which every other thread must block). Faults a worker
    // makes itself are still raised on it.
    sigset_t outside;
    sigfillset(&outside);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
      sigdelset(&outside, fault);
    }
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &outside, &was);
    for (size_t i = 1; i < Cores(); ++i) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        break;  // fewer workers: callers run more themselves
      }
      ++workers_;
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
  }

  void work() {
    for (;;) {
      std::shared_ptr<Tasks::Group> group;
      {
        MutexLock lock(mu_);
        while (tickets_.empty()) {
          ready_.Wait(mu_);
        }
        group = std::move(tickets_.front());
        tickets_.pop_front();
      }
      group->RunOne();
    }
  }

  size_t workers_ = 0;  // set before the pool is first returned
  Mutex mu_;
  CondVar ready_;
  std::deque<std::shared_ptr<Tasks::Group>> tickets_ GUARDED_BY(mu_);
};

}  // namespace

size_t Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Tasks::Tasks() : group_(std::make_shared<Group>()) {}

Tasks::~Tasks() { Wait(); }

size_t Tasks::Workers() { return Pool::Get().workers(); }

void Tasks::Run(std::function<void()> task) {
  Pool& pool = Pool::Get();
  if (pool.workers() == 0) {
    task();
    return;
  }
  {
    MutexLock lock(group_->mu);
    group_->queued.push_back(std::move(task));
  }
  pool.Push(group_);
}

size_t Tasks::Waiting() const {
  MutexLock lock(group_->mu);
  return group_->queued.size();
}

bool Tasks::RunOne() { return group_->RunOne(); }

void Tasks::Wait() {
  Group& g = *group_;
  for (;;) {
    while (g.RunOne()) {
    }
    MutexLock lock(g.mu);
    if (g.queued.empty()) {
      if (g.running == 0) {
        return;
      }
      g.idle.Wait(g.mu);
    }
  }
}

}  // namespace velt::base
