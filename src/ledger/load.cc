#include "ledger/load.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/mutex.h"
#include "base/pool.h"
#include "crypto/ed25519.h"
#include "frame/big_endian.h"
#include "frame/frame.h"

namespace velt::ledger {

namespace {

base::Error missing(const frame::ID& id, const base::Error& err) {
  return base::Wrapf(err, "the reference names {1}, which is not there: {0}", id.Short());
}

// Bytes read for one identifier that are another event's.
base::Error notItself(const frame::ID& id, const frame::ID& got) {
  return base::Errorf("event {}: the bytes read for it are those of {}", id.Short(), got.Short());
}

base::Error badEvent(const frame::ID& id, const base::Error& err) {
  return base::Wrapf(err, "event {1}: {0}", id.Short());
}

// What discovery needs of a frame, found without decoding it: where the
// author's key stands and which parents it names. False for anything that
// does not look like an event frame; the full parse later says why.
bool sketch(base::ByteView raw, size_t& author_at, std::vector<frame::ID>& parents) {
  if (raw.size() < frame::kMinFrameSize || raw.size() > frame::kMaxFrameSize) {
    return false;
  }
  size_t end = raw.size() - frame::kSigSize;
  size_t at = frame::kHeadSize;
  author_at = 0;
  parents.clear();
  while (at < end) {
    if (end - at < frame::kFieldHeadSize) {
      return false;
    }
    uint16_t tag = frame::LoadU16(raw.data() + at);
    uint32_t len = frame::LoadU32(raw.data() + at + 2);
    at += frame::kFieldHeadSize;
    if (len == 0 || len > end - at) {
      return false;
    }
    if (tag == event::kTagAuthor) {
      if (len != crypto::kPublicKeySize) {
        return false;
      }
      author_at = at;
    } else if (tag == event::kTagParents) {
      if (len % frame::kIDSize != 0) {
        return false;
      }
      for (size_t p = at; p < at + len; p += frame::kIDSize) {
        parents.push_back(*frame::ID::FromBytes(raw.subspan(p, frame::kIDSize)));
      }
    }
    at += len;
  }
  return author_at != 0;
}

// Verifies frames' signatures on the process's workers while the caller
// discovers and adds events. When too many batches wait, the caller
// verifies the next one itself, so memory stays bounded; at the end it
// verifies alongside the workers until none are left.
class Verifier {
 public:
  Verifier() = default;
  ~Verifier() {
    failed_.store(true);  // what still waits is not worth verifying
    tasks_.Wait();
  }
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Hands over a frame to verify: owned, or a view of bytes the caller keeps
  // unchanged until drain() returns.
  void submit(base::Bytes raw, size_t author_at) { queue(Job{std::move(raw), {}, author_at}); }
  void submit(base::ByteView kept, size_t author_at) { queue(Job{{}, kept, author_at}); }

  // Verifies everything still waiting; then the identifiers of the owned
  // frames whose signatures verified, or nothing when any failed.
  std::optional<std::unordered_set<frame::ID>> drain() {
    if (!batch_.empty()) {
      hand(std::move(batch_));
      batch_.clear();
    }
    tasks_.Wait();
    if (failed_.load()) {
      return std::nullopt;
    }
    base::MutexLock lock(mu_);
    std::unordered_set<frame::ID> out;
    size_t total = 0;
    for (const auto& ids : verified_) {
      total += ids.size();
    }
    out.reserve(total);
    for (const auto& ids : verified_) {
      out.insert(ids.begin(), ids.end());
    }
    return out;
  }

 private:
  struct Job {
    base::Bytes owned;
    base::ByteView kept;
    size_t author_at;
    base::ByteView raw() const { return owned.empty() ? kept : base::ByteView(owned); }
  };
  using Batch = std::vector<Job>;
  static constexpr size_t kBatch = 64;
  // About 8 MiB of typical frames may wait; enough to keep the workers busy
  // while the caller adds events.
  static constexpr size_t kMaxWaiting = 400;

  void queue(Job job) {
    batch_.push_back(std::move(job));
    if (batch_.size() < kBatch) {
      return;
    }
    hand(std::move(batch_));
    batch_.clear();
    batch_.reserve(kBatch);
  }

  // A batch for a worker, or verified here when too many wait.
  void hand(Batch batch) {
    if (tasks_.Waiting() >= kMaxWaiting) {
      verify(batch);
      return;
    }
    tasks_.Run([this, batch = std::move(batch)] { verify(batch); });
  }

  // Records the identifier of every owned frame in `batch` whose signature
  // holds; after a failure, nothing more is verified.
  void verify(const Batch& batch) {
    if (failed_.load()) {
      return;
    }
    std::vector<frame::ID> ok;
    for (const Job& job : batch) {
      base::ByteView raw = job.raw();
      size_t signed_size = raw.size() - frame::kSigSize;
      if (!crypto::Ed25519Verify(raw.first(signed_size), raw.subspan(signed_size),
                                 raw.subspan(job.author_at, crypto::kPublicKeySize))) {
        failed_.store(true);
        return;
      }
      if (!job.owned.empty()) {
        // A frame the caller will read again: its identifier tells the
        // second reading's bytes from any others.
        ok.push_back(frame::Hash(raw));
      }
    }
    if (!ok.empty()) {
      base::MutexLock lock(mu_);
      verified_.push_back(std::move(ok));
    }
  }

  std::atomic<bool> failed_{false};
  base::Mutex mu_;
  std::vector<std::vector<frame::ID>> verified_ GUARDED_BY(mu_);
  Batch batch_;  // the caller's, filling
  // Last: its end waits for the tasks before the members they use go.
  base::Tasks tasks_;
};

// Bytes of frames the quick walk keeps between discovering and adding.
constexpr size_t kKeptFrames = 128 << 20;

// The quick walk. Discovery only sketches frames and hands them to the
// verifier; events are then added without their signatures checked, while
// the verifier works, and the ledger is kept only if every signature holds
// and every added event is one whose signature was verified: a kept frame is
// the very buffer that was verified; a frame read again must have the
// identifier of one that was (the same identifier means the same bytes). At
// the first sign of trouble it gives up,
// leaving the exact error to the one-by-one walk.
std::optional<Ledger> loadQuickly(base::ByteView genesis, const Reader& read,
                                  std::span<const frame::ID> heads, size_t kept_bytes) {
  base::Result<Ledger> made = Ledger::New(genesis);
  if (!made.ok()) {
    return std::nullopt;
  }
  Ledger led = std::move(made).value();
  std::unordered_set<frame::ID> seen{led.Genesis()};
  std::deque<frame::ID> queue(heads.begin(), heads.end());
  std::vector<frame::ID> discovered;
  std::vector<frame::ID> added;
  // Frames read while discovering are kept for adding, up to a budget; the
  // ledger holds every frame anyway once loaded, so this saves the second
  // read without changing what a load costs in memory at its peak by more
  // than the budget. Frames beyond it are read again.
  std::vector<base::Bytes> kept;
  size_t budget = kept_bytes;
  Verifier verifier;
  std::vector<frame::ID> parents;
  while (!queue.empty()) {
    frame::ID id = queue.front();
    queue.pop_front();
    if (!seen.insert(id).second) {
      continue;
    }
    base::Result<base::Bytes> bytes = read(id);
    size_t author_at;
    if (!bytes.ok() || !sketch(*bytes, author_at, parents)) {
      return std::nullopt;
    }
    discovered.push_back(id);
    queue.insert(queue.end(), parents.begin(), parents.end());
    if (bytes->size() <= budget) {
      budget -= bytes->size();
      kept.push_back(std::move(bytes).value());
      // A moved vector keeps its buffer, so the view stays good as `kept` grows.
      verifier.submit(base::ByteView(kept.back()), author_at);
    } else {
      kept.emplace_back();
      verifier.submit(std::move(bytes).value(), author_at);
    }
  }
  for (size_t i = discovered.size(); i-- > 0;) {
    base::Result<base::Bytes> again =
        kept[i].empty() ? read(discovered[i]) : base::Result<base::Bytes>(base::Bytes());
    if (!again.ok()) {
      return std::nullopt;
    }
    base::ByteView bytes = kept[i].empty() ? base::ByteView(*again) : base::ByteView(kept[i]);
    base::Result<event::Signed> parsed = event::Parse(bytes, event::Verify::kSkipSignature);
    // Bytes are trusted only as the event they were read for.
    if (!parsed.ok() || parsed->id != discovered[i]) {
      return std::nullopt;
    }
    if (kept[i].empty()) {
      added.push_back(parsed->id);  // read again: must be bytes that were verified
    }
    if (led.Adopt(std::move(parsed).value()).err) {
      return std::nullopt;
    }
  }
  std::optional<std::unordered_set<frame::ID>> verified = verifier.drain();
  if (!verified.has_value()) {
    return std::nullopt;
  }
  for (const frame::ID& id : added) {
    if (!verified->contains(id)) {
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
    if (parsed->id != id) {
      return notItself(id, parsed->id);
    }
    discovered.push_back(id);
    const std::vector<frame::ID>& parents = parsed->event.parents;
    queue.insert(queue.end(), parents.begin(), parents.end());
  }
  for (auto it = discovered.rbegin(); it != discovered.rend(); ++it) {
    VELT_ASSIGN_OR_RETURN(base::Bytes bytes, read(*it));
    if (frame::ID got = frame::Hash(bytes); got != *it) {
      return notItself(*it, got);
    }
    Ledger::Added added = led.Add(bytes);
    if (added.err) {
      return badEvent(*it, added.err);
    }
  }
  return led;
}

base::Result<Ledger> Load(base::ByteView genesis, const Reader& read,
                          std::span<const frame::ID> heads) {
  return Load(genesis, read, heads, kKeptFrames);
}

base::Result<Ledger> Load(base::ByteView genesis, const Reader& read,
                          std::span<const frame::ID> heads, size_t kept_bytes) {
  if (std::optional<Ledger> led = loadQuickly(genesis, read, heads, kept_bytes)) {
    return std::move(*led);
  }
  return loadOneByOne(genesis, read, heads);
}

}  // namespace velt::ledger
