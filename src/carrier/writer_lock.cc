#include "carrier/writer_lock.h"

#include <tuple>

#include "carrier/checkpoint_files.h"
#include "carrier/core.h"
#include "carrier/keyring.h"

namespace velt::carrier {

struct WriteLock::State {
  base::Fd fd;
  int depth = 0;
};

WriteLock::~WriteLock() {
  if (state_ != nullptr && --state_->depth == 0) {
    state_->fd = base::Fd();  // closing the descriptor releases the lock
  }
}

bool WriterLock::Held() const { return state_ != nullptr && state_->depth > 0; }

base::Result<WriteLock> WriterLock::Take() {
  VELT_TRY(c_.closed());
  if (Held()) {
    ++state_->depth;
    return WriteLock(state_);
  }
  VELT_ASSIGN_OR_RETURN(base::Fd fd, c_.store_->Lock(kStoreDir));
  return Take(std::move(fd));
}

base::Result<std::optional<WriteLock>> WriterLock::TryTake() {
  VELT_TRY(c_.closed());
  if (Held()) {
    VELT_ASSIGN_OR_RETURN(WriteLock nested, Take());
    return std::optional<WriteLock>(std::move(nested));
  }
  VELT_ASSIGN_OR_RETURN(std::optional<base::Fd> fd, c_.store_->TryLock(kStoreDir));
  if (!fd.has_value()) {
    return std::optional<WriteLock>();
  }
  VELT_ASSIGN_OR_RETURN(WriteLock held, take(std::move(*fd), Settling::kNo));
  return std::optional<WriteLock>(std::move(held));
}

base::Result<WriteLock> WriterLock::Take(base::Fd fd) {
  return take(std::move(fd), Settling::kYes);
}

base::Result<WriteLock> WriterLock::take(base::Fd fd, Settling settling) {
  VELT_TRY(c_.closed());
  if (Held()) {
    ++state_->depth;  // `fd` is a second hold of the same lock: let it go
    return WriteLock(state_);
  }
  state_ = std::make_shared<WriteLock::State>();
  state_->fd = std::move(fd);
  state_->depth = 1;
  WriteLock held(state_);
  // velt.json and the copies of other carriers' as they are now; keyring
  // batches and copies of velt.json may have come even when it did not
  // change.
  VELT_TRY(c_.reread());
  VELT_TRY(keyring_.unite());
  if (settling == Settling::kYes) {
    VELT_TRY(keyring_.settle());
    c_.separate();
    // What earlier versions kept in the carrier goes with the next write.
    std::ignore = checkpoint_.dropOldInCarrier();
  }
  return held;
}

void WriterLock::Release() {
  if (state_ != nullptr) {
    state_->fd = base::Fd();
    state_->depth = 0;
    state_.reset();
  }
}

}  // namespace velt::carrier
