#include "load/read_ahead.h"

#include <algorithm>

namespace velt::load {

ReadAhead::ReadAhead(const carrier::Carrier& car, std::vector<frame::ID> ids)
    : ids_(std::move(ids)) {
  if (ids_.empty()) {
    return;
  }
  size_t tasks = std::max(1u, std::thread::hardware_concurrency());
  ring_.resize(tasks * kBatchesAhead);
  for (size_t which = 0; which < tasks; ++which) {
    base::Result<carrier::Objects::Reader> reader = car.objects().NewReader();
    if (!reader.ok()) {
      break;
    }
    try {
      workers_.emplace_back([this, r = std::move(reader).value(), which, tasks]() mutable {
        work(std::move(r), which, tasks);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers_.size() < tasks) {
    // Every batch has its task or none is read ahead: the caller reads
    // every one itself.
    stop();
  }
}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) {
    t.join();
  }
  workers_.clear();
}

void ReadAhead::work(carrier::Objects::Reader reader, size_t which, size_t tasks) {
  const size_t batches = (ids_.size() + kBatch - 1) / kBatch;
  for (size_t b = which; b < batches; b += tasks) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this, b] { return stop_ || b < wanted_ + ring_.size(); });
      if (stop_) {
        return;
      }
    }
    Batch batch;
    size_t from = b * kBatch;
    size_t to = std::min(ids_.size(), from + kBatch);
    batch.reserve(to - from);
    for (size_t k = from; k < to; ++k) {
      std::optional<event::Signed>& got = batch.emplace_back();
      if (base::Result<base::Bytes> raw = reader.Get(ids_[k]); raw.ok()) {
        base::Result<event::Signed> s = event::Parse(*raw, event::Verify::kSkipSignature);
        if (s.ok() && s->id == ids_[k]) {
          got = std::move(s).value();
        }
      }
    }
    {
      std::lock_guard lock(mu_);
      ring_[b % ring_.size()] = std::move(batch);
    }
    cv_.notify_all();
  }
}

std::optional<event::Signed> ReadAhead::Next() {
  if (workers_.empty() || taken_ >= ids_.size()) {
    return std::nullopt;
  }
  if (at_ == current_.size()) {
    std::unique_lock lock(mu_);
    std::optional<Batch>& slot = ring_[wanted_ % ring_.size()];
    cv_.wait(lock, [&slot] { return slot.has_value(); });
    current_ = std::move(*slot);
    slot.reset();
    ++wanted_;
    at_ = 0;
    lock.unlock();
    cv_.notify_all();
  }
  ++taken_;
  return std::move(current_[at_++]);
}

}  // namespace velt::load
