#include "store/open.h"

#include <mutex>
#include <utility>

namespace velt::store {

namespace {

std::mutex opener_mu;
Opener& opener() {
  static Opener set;
  return set;
}

}  // namespace

std::shared_ptr<FS> Open(const std::string& root) {
  Opener open;
  {
    std::lock_guard hold(opener_mu);
    open = opener();
  }
  return open ? open(root) : std::make_shared<FS>(root);
}

Opener SetOpener(Opener next) {
  std::lock_guard hold(opener_mu);
  return std::exchange(opener(), std::move(next));
}

}  // namespace velt::store
