// The bodies of many events read in turn: tasks on every core read and
// parse the next ones from the carrier while the caller handles the one
// before, so that a listing of a long history does not wait on each file in
// turn.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "frame/id.h"

namespace velt::load {

class ReadAhead {
 public:
  // Reads the events `ids` names, in that order; a carrier that gives no
  // reader leaves every one to the caller.
  ReadAhead(const carrier::Carrier& car, std::vector<frame::ID> ids);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next event, parsed without its signature checked again (it was
  // when the ledger took it up); nothing when it could not be read ahead
  // or is not the event named, for the caller to read the usual way.
  std::optional<event::Signed> Next();

 private:
  void stop();
  // Task `which` of `tasks` reads every tasks-th batch from its own.
  void work(carrier::Objects::Reader reader, size_t which, size_t tasks);

  // Handed over a batch at a time: one wake-up per batch, not per event.
  static constexpr size_t kBatch = 64;
  static constexpr size_t kBatchesAhead = 4;  // per task
  using Batch = std::vector<std::optional<event::Signed>>;
  std::vector<frame::ID> ids_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<Batch>> ring_;  // batch b at b % size
  size_t wanted_ = 0;                       // the batch the caller takes next
  Batch current_;                           // the caller's
  size_t at_ = 0;                           // in current_
  size_t taken_ = 0;                        // by the caller
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velt::load
