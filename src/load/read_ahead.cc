/*
 * Splits the ids into batches of 64 that tasks may finish in whatever order but that are handed
 * out strictly in turn. A task claims a batch number under mu_, reads with the lock let go and
 * stores the result in the ring; the caller empties the slot at wanted_, which makes room and
 * queues further tasks. Under the lock wanted_ <= claimed_ <= wanted_ + room_ holds, so two
 * batches in hand never share a slot.
 */
#include "load/read_ahead.h"

#include <algorithm>

namespace velt::load {

ReadAhead::ReadAhead(const carrier::Carrier& car, std::vector<frame::ID> ids)
    : ids_(std::move(ids)), batches_((ids_.size() + kBatch - 1) / kBatch) {
  if (ids_.empty()) {
    return;
  }
  // A reader for each worker and one for the caller, for a batch no worker
  // has begun when it is wanted.
  size_t wanted = std::min(base::Tasks::Workers() + 1, batches_);
  base::MutexLock lock(mu_);
  for (size_t i = 0; i < wanted; ++i) {
    base::Result<carrier::Objects::Reader> reader = car.objects().NewReader();
    if (!reader.ok()) {
      break;
    }
    free_.push_back(std::move(reader).value());
  }
  readers_ = free_.size();
  room_ = readers_ * kBatchesAhead;
  ring_.resize(room_);
  start();
}

ReadAhead::~ReadAhead() {
  {
    base::MutexLock lock(mu_);
    stop_ = true;
  }
  // mu_ is released first, since a task needs it to see stop_ and to give its reader back.
  tasks_.Wait();
}

ReadAhead::Batch ReadAhead::read(carrier::Objects::Reader& reader, size_t b) const {
  Batch batch;
  size_t from = b * kBatch;
  size_t to = std::min(ids_.size(), from + kBatch);
  batch.reserve(to - from);
  for (size_t k = from; k < to; ++k) {
    // The slot is added before the read, so an id that fails still holds its place as nothing and
    // later events stay lined up with ids_.
    std::optional<event::Signed>& got = batch.emplace_back();
    if (base::Result<base::Bytes> raw = reader.Get(ids_[k]); raw.ok()) {
      base::Result<event::Signed> s = event::Parse(*raw, event::Verify::kSkipSignature);
      if (s.ok() && s->id == ids_[k]) {
        got = std::move(s).value();
      }
    }
  }
  return batch;
}

void ReadAhead::start() {
  // One reader stays for the caller; batches are read no further ahead
  // than the ring holds.
  size_t limit = std::min(batches_, wanted_ + room_);
  // With a single reader no task is queued and take() reads each batch itself. claimed_ never
  // passes limit, so the subtraction cannot wrap.
  while (queued_ + 1 < readers_ && queued_ < limit - claimed_) {
    ++queued_;
    tasks_.Run([this] { work(); });
  }
}

void ReadAhead::work() {
  base::MutexLock lock(mu_);
  if (!free_.empty()) {
    carrier::Objects::Reader reader = std::move(free_.back());
    free_.pop_back();
    while (!stop_ && claimed_ < std::min(batches_, wanted_ + room_)) {
      size_t b = claimed_++;
      mu_.Unlock();
      Batch batch = read(reader, b);
      mu_.Lock();
      ring_[b % room_] = std::move(batch);
      changed_.SignalAll();
    }
    free_.push_back(std::move(reader));
    changed_.SignalAll();
  }
  --queued_;
}

ReadAhead::Batch ReadAhead::take() {
  base::MutexLock lock(mu_);
  size_t b = wanted_;
  std::optional<Batch>& slot = ring_[b % room_];
  while (!slot.has_value()) {
    if (claimed_ == b && !free_.empty()) {
      // No task has begun it: read here.
      carrier::Objects::Reader reader = std::move(free_.back());
      free_.pop_back();
      ++claimed_;
      mu_.Unlock();
      Batch batch = read(reader, b);
      mu_.Lock();
      free_.push_back(std::move(reader));
      slot = std::move(batch);
      break;
    }
    // Either a task is reading batch b or every reader is out; both end in a signal.
    changed_.Wait(mu_);
  }
  Batch batch = std::move(*slot);
  slot.reset();
  ++wanted_;
  start();
  return batch;
}

std::optional<event::Signed> ReadAhead::Next() {
  // Without the end check take() would wait for a batch past the last.
  if (readers_ == 0 || taken_ >= ids_.size()) {
    return std::nullopt;
  }
  if (at_ == current_.size()) {
    current_ = take();
    at_ = 0;
  }
  ++taken_;
  return std::move(current_[at_++]);
}

}  // namespace velt::load
