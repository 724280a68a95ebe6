// Reading every object of a carrier at once, on every core: what a full
// load of the ledger and `velt verify` start from.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/pool.h"
#include "base/result.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "load/checkpoint.h"

namespace velt::load {

// An object file that is not a sound event of this carrier, and why.
struct Unsound {
  std::string name;
  base::Error err;
};

struct Gathered {
  // Every sound event other than the genesis, parents before children where
  // both are here.
  std::vector<event::Signed> events;
  std::vector<Unsound> unsound;
};

// Told how many of `total` objects are done, now and then, on the caller's
// task.
using Progress = std::function<void(size_t done, size_t total)>;

// Reads, opens, parses and verifies the object files `files` spread over
// the machine's cores. A file that does not open, is not in its own place,
// does not parse, fails its signature or belongs to another carrier is
// unsound, never an error.
base::Result<Gathered> Gather(carrier::Carrier& car, std::span<const Filed> files,
                              const Progress& progress = {});

// Reading object files on every core while the caller lists more and adds
// what was read: each part handed in is read, opened, parsed and verified
// as Gather does, by the next free worker, and its sound events come back on
// the caller's task, in no particular order, as parts end. The caller's
// task reads too when it has nothing to add.
class Reading {
 public:
  using Add = std::function<void(event::Signed)>;

  static base::Result<std::unique_ptr<Reading>> New(carrier::Carrier& car);
  // Waits for the parts begun.
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // Queues `files` to be read; the caller keeps them unchanged until Finish
  // returns or the Reading ends.
  void Read(std::span<const Filed> files);
  // Hands each event of the parts read so far to `add`.
  void Take(const Add& add);
  // Reads what no worker has begun and hands every event to `add` as parts
  // end, until every part is read; then the unsound files, by name.
  // `progress` is told how many of the files handed in are done.
  std::vector<Unsound> Finish(const Add& add, const Progress& progress = {});

 private:
  struct Part {
    std::vector<event::Signed> events;
    std::vector<Unsound> unsound;
    size_t files = 0;
  };
  Reading(std::vector<carrier::Objects::Reader> readers, const frame::ID& anchor);
  void read(std::span<const Filed> files);
  size_t take(const Add& add);

  const frame::ID anchor_;
  base::Mutex mu_;
  base::CondVar ended_;  // signalled when a part ends
  std::vector<carrier::Objects::Reader> free_ GUARDED_BY(mu_);
  std::deque<Part> ended_parts_ GUARDED_BY(mu_);
  // The caller's.
  size_t parts_ = 0;
  size_t parts_taken_ = 0;
  size_t files_ = 0;
  size_t files_taken_ = 0;
  std::vector<Unsound> unsound_;
  // Last: its end waits for the parts before the members they use go.
  base::Tasks tasks_;
};

// The order Gather gives: parents before children among `events`.
void SortParentsFirst(std::vector<event::Signed>& events);

}  // namespace velt::load
