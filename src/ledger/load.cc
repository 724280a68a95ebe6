#include "ledger/load.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace velt::ledger {

namespace {

base::Error missing(const frame::ID& id, const base::Error& err) {
  return base::Wrapf(err, "the reference names {1}, which is not there: {0}", id.Short());
}

base::Error badEvent(const frame::ID& id, const base::Error& err) {
  return base::Wrapf(err, "event {1}: {0}", id.Short());
}

// Verifies signatures on worker threads while the caller discovers events.
// The caller hands over parsed events in batches; when too many wait, it
// verifies a batch itself, so memory stays bounded and no core idles.
class Verifier {
 public:
  Verifier() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < cores; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the caller verifies more itself
      }
    }
  }
  ~Verifier() { finish(); }

  void submit(event::Signed s) {
    batch_.push_back(std::move(s));
    if (batch_.size() < kBatch) {
      return;
    }
    Batch full;
    full.swap(batch_);
    batch_.reserve(kBatch);
    size_t waiting;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(full));
      waiting = queue_.size();
    }
    cv_.notify_one();
    if (workers_.empty() || waiting > kMaxWaiting) {
      helpOnce();
    }
  }

  // Verifies everything still waiting and returns the identifiers whose
  // signatures verified; false when any failed.
  bool drain(VerifiedSet& out) {
    if (!batch_.empty()) {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(batch_));
      batch_.clear();
    }
    cv_.notify_all();
    while (helpOnce()) {
    }
    finish();
    size_t total = 0;
    for (const auto& ids : verified_) {
      total += ids.size();
    }
    out.reserve(total);
    for (const auto& ids : verified_) {
      out.insert(ids.begin(), ids.end());
    }
    return !failed_.load();
  }

 private:
  using Batch = std::vector<event::Signed>;
  static constexpr size_t kBatch = 64;
  static constexpr size_t kMaxWaiting = 64;

  void verify(Batch& batch, std::vector<frame::ID>& ok) {
    for (const event::Signed& s : batch) {
      if (event::VerifySignature(s)) {
        failed_.store(true);
      } else {
        ok.push_back(s.id);
      }
    }
    batch.clear();
  }

  // Verifies one waiting batch on the caller's task; false when none waited.
  bool helpOnce() {
    Batch batch;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        return false;
      }
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    std::vector<frame::ID> ok;
    verify(batch, ok);
    std::lock_guard lock(mu_);
    verified_.push_back(std::move(ok));
    return true;
  }

  void work() {
    std::vector<frame::ID> ok;
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) {
          break;
        }
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      verify(batch, ok);
    }
    std::lock_guard lock(mu_);
    verified_.push_back(std::move(ok));
  }

  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch> queue_;
  bool done_ = false;
  std::atomic<bool> failed_{false};
  std::vector<std::vector<frame::ID>> verified_;
  Batch batch_;
};

// The quick walk: signatures checked once, in parallel. Gives up (returns
// nothing) at the first sign of trouble, leaving the exact error to the
// one-by-one walk.
std::optional<Ledger> loadQuickly(base::ByteView genesis, const Reader& read,
                                  std::span<const frame::ID> heads) {
  base::Result<Ledger> made = Ledger::New(genesis);
  if (!made.ok()) {
    return std::nullopt;
  }
  Ledger led = std::move(made).value();
  std::unordered_set<frame::ID> seen{led.Genesis()};
  std::deque<frame::ID> queue(heads.begin(), heads.end());
  std::vector<frame::ID> discovered;
  VerifiedSet verified;
  {
    Verifier verifier;
    while (!queue.empty()) {
      frame::ID id = queue.front();
      queue.pop_front();
      if (!seen.insert(id).second) {
        continue;
      }
      base::Result<base::Bytes> bytes = read(id);
      if (!bytes.ok()) {
        return std::nullopt;
      }
      base::Result<event::Signed> parsed =
          event::Parse(*bytes, event::Verify::kSkipSignature);
      if (!parsed.ok()) {
        return std::nullopt;
      }
      discovered.push_back(id);
      const std::vector<frame::ID>& parents = parsed->event.parents;
      queue.insert(queue.end(), parents.begin(), parents.end());
      verifier.submit(std::move(parsed).value());
    }
    if (!verifier.drain(verified)) {
      return std::nullopt;
    }
  }
  for (auto it = discovered.rbegin(); it != discovered.rend(); ++it) {
    base::Result<base::Bytes> bytes = read(*it);
    if (!bytes.ok()) {
      return std::nullopt;
    }
    if (led.Add(*bytes, &verified).err) {
      return std::nullopt;
    }
  }
  return led;
}

}  // namespace

base::Result<Ledger> loadOneByOne(base::ByteView genesis, const Reader& read,
                                  std::span<const frame::ID> heads) {
  VELT_ASSIGN_OR_RETURN(Ledger led, Ledger::New(genesis));
  std::unordered_set<frame::ID> seen{led.Genesis()};
  std::deque<frame::ID> queue(heads.begin(), heads.end());
  std::vector<frame::ID> discovered;
  while (!queue.empty()) {
    frame::ID id = queue.front();
    queue.pop_front();
    if (!seen.insert(id).second) {
      continue;
    }
    base::Result<base::Bytes> bytes = read(id);
    if (!bytes.ok()) {
      return missing(id, bytes.error());
    }
    base::Result<event::Signed> parsed = event::Parse(*bytes);
    if (!parsed.ok()) {
      return badEvent(id, parsed.error());
    }
    discovered.push_back(id);
    const std::vector<frame::ID>& parents = parsed->event.parents;
    queue.insert(queue.end(), parents.begin(), parents.end());
  }
  for (auto it = discovered.rbegin(); it != discovered.rend(); ++it) {
    VELT_ASSIGN_OR_RETURN(base::Bytes bytes, read(*it));
    Ledger::Added added = led.Add(bytes);
    if (added.err) {
      return badEvent(*it, added.err);
    }
  }
  return led;
}

base::Result<Ledger> Load(base::ByteView genesis, const Reader& read,
                          std::span<const frame::ID> heads) {
  if (std::optional<Ledger> led = loadQuickly(genesis, read, heads)) {
    return std::move(*led);
  }
  return loadOneByOne(genesis, read, heads);
}

}  // namespace velt::ledger
