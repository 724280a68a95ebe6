/*
 * Keeps one process-wide opener under a mutex, empty until set, which Open falls back from to a
 * plain FS.
 */
#include "store/open.h"

#include <utility>

#include "base/mutex.h"

namespace velt::store {

namespace {

base::Mutex opener_mu;
Opener& opener() REQUIRES(opener_mu) {
  static Opener set;
  return set;
}

}  // namespace

std::shared_ptr<FS> Open(const std::string& root) {
  Opener open;
  {
    base::MutexLock hold(opener_mu);
    // Copied out so the opener runs without the lock and may itself call Open or SetOpener.
    open = opener();
  }
  return open ? open(root) : std::make_shared<FS>(root);
}

Opener SetOpener(Opener next) {
  base::MutexLock hold(opener_mu);
  return std::exchange(opener(), std::move(next));
}

}  // namespace velt::store
