// The process's worker threads, for reads and checks spread over the
// machine's cores: one fewer than the cores (the thread handing out the
// work is the last), started together when first used and kept until the
// process ends. Work is handed to them through a Tasks, which waits for its
// own tasks only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velt::base {

// The cores this process may run on, at least 1.
size_t Cores();

// A group of tasks on the process's workers. A task may take locks for a
// moment but never waits for what a later task, or whoever waits for the
// group, is to do: tasks begin in the order given, as workers come free,
// and when every worker is busy elsewhere Wait runs them itself.
class Tasks {
 public:
  Tasks();
  // Waits, as Wait does.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // How many workers the process has (Cores() - 1, or fewer if the system
  // would not start them all); 0 on one core.
  static size_t Workers();

  // Queues `task` for the next free worker; with no workers, runs it now.
  void Run(std::function<void()> task);

  // How many tasks of this group wait for a worker, none having begun them.
  size_t Waiting() const;

  // Runs on the caller's thread the first task of this group no worker has
  // begun; false when none was waiting.
  bool RunOne();

  // Runs on the caller's thread each task of this group no worker has
  // begun, then waits until every one begun has ended.
  void Wait();

  struct Group;

 private:
  std::shared_ptr<Group> group_;
};

}  // namespace velt::base
