#include "base/secret.h"

#include <sodium.h>

namespace velt::base {

void Secret::Wipe() {
  if (!bytes_.empty()) {
    sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
}

}  // namespace velt::base
