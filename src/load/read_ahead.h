// The bodies of many events read in turn: tasks on the process's workers
// read and parse the next ones from the carrier while the caller handles
// the one before, so that a listing of a long history does not wait on
// each file in turn.
#pragma once

#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/pool.h"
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
  using Batch = std::vector<std::optional<event::Signed>>;
  // Batch `b` read with `reader`.
  Batch read(carrier::Objects::Reader& reader, size_t b) const;
  // A task on a worker: with a reader of its own, reads the next batches
  // no one has taken while there is room for them, then ends.
  void work();
  // The next batch for the caller: read ahead, else read here when no task
  // has begun it.
  Batch take();
  // Queues tasks while batches wait to be read, room is made for them and
  // readers are free.
  void start() REQUIRES(mu_);

  // Handed over a batch at a time: one wake-up per batch, not per event.
  static constexpr size_t kBatch = 64;
  static constexpr size_t kBatchesAhead = 4;  // per reader
  const std::vector<frame::ID> ids_;
  const size_t batches_;
  size_t readers_ = 0;  // made for this reading; none when none could be
  size_t room_ = 0;     // batches read ahead at most: the ring's size
  base::Mutex mu_;
  base::CondVar changed_;  // a batch was read or a reader given back
  std::vector<carrier::Objects::Reader> free_ GUARDED_BY(mu_);  // readers no one holds
  std::vector<std::optional<Batch>> ring_ GUARDED_BY(mu_);      // batch b at b % room_
  size_t claimed_ GUARDED_BY(mu_) = 0;  // batches before it are read or being read
  size_t wanted_ GUARDED_BY(mu_) = 0;   // the batch the caller takes next
  size_t queued_ GUARDED_BY(mu_) = 0;   // tasks queued or running
  bool stop_ GUARDED_BY(mu_) = false;
  // The caller's.
  Batch current_;
  size_t at_ = 0;     // in current_
  size_t taken_ = 0;  // events taken
  // Last: its end waits for the tasks before the members they use go.
  base::Tasks tasks_;
};

}  // namespace velt::load
