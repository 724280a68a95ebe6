// A carrier's writer lock (carrier.h): taken by every process before it
// reads what it will write on, held until its writes are in place. Taking
// it brings velt.json and the keyring up to date; a writer's taking also
// settles what sync engines left (the keyring's union written, another
// carrier's history moved out, the old cache in the carrier removed).
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "base/io.h"
#include "base/result.h"

namespace velt::carrier {

class CheckpointFiles;
class Core;
class Keyring;

// Holds the carrier's writer lock; released when the last guard goes or
// when the carrier closes.
class WriteLock {
 public:
  WriteLock(WriteLock&&) noexcept = default;
  WriteLock& operator=(WriteLock&&) noexcept = default;
  ~WriteLock();

 private:
  friend class WriterLock;
  struct State;
  explicit WriteLock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class WriterLock {
 public:
  WriterLock(Core& core, Keyring& keyring, CheckpointFiles& checkpoint)
      : c_(core), keyring_(keyring), checkpoint_(checkpoint) {}
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Takes the writer lock, waiting while another process holds it, and
  // brings the descriptor and keyring up to date with velt.json as it is
  // now. Taking it again while this carrier holds it only nests. Fails when
  // velt.json no longer opens with the passphrase this carrier was opened
  // with (also when it was sealed anew, under another passphrase), or
  // belongs to another carrier.
  base::Result<WriteLock> Take();
  // The same with the lock already taken on this carrier's store
  // (store().Lock(".velt")), by a task that waited for it outside whatever
  // guards this carrier.
  base::Result<WriteLock> Take(base::Fd taken);
  // The lock when no other process holds it, else nothing, without waiting:
  // for a reader's own upkeep (the checkpoint). It brings the descriptor
  // and keyring up to date in memory, and leaves what sync engines left
  // (the union to write, another carrier's history to move) to the next
  // writer that takes the lock with Take, and says what it did.
  base::Result<std::optional<WriteLock>> TryTake();
  // Whether this carrier holds its writer lock now.
  bool Held() const;

  // Lets the lock go, whatever guards are left (at Close).
  void Release();

 private:
  // Takes the lock held as `fd`; a writer's (Settling::kYes) also settles
  // what sync engines left.
  enum class Settling { kYes, kNo };
  base::Result<WriteLock> take(base::Fd fd, Settling settling);

  Core& c_;
  Keyring& keyring_;
  CheckpointFiles& checkpoint_;
  std::shared_ptr<WriteLock::State> state_;
};

}  // namespace velt::carrier
