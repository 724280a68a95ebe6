#include "base/secret.h"

#include <sodium.h>

namespace velt::base {

void WipeBytes(std::span<uint8_t> bytes) {
  if (!bytes.empty()) {
    sodium_memzero(bytes.data(), bytes.size());
  }
}

void WipeBytes(std::string& text) {
  if (!text.empty()) {
    sodium_memzero(text.data(), text.size());
  }
}

void Secret::Wipe() {
  if (!bytes_.empty()) {
    sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
}

void SecretText::Wipe() {
  text_.resize(text_.capacity());
  sodium_memzero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace velt::base
