/*
 * Zeroes buffers and manages the memory behind Secret. A null data_ goes with size_ 0, which lets
 * Wipe run again harmlessly from the destructor.
 */
#include "base/secret.h"

#include <sodium.h>

#include <cstring>

#include "base/locked.h"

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

Secret::Secret(std::span<const uint8_t> bytes) : Secret(bytes.size()) {
  if (!bytes.empty()) {
    std::memcpy(data_, bytes.data(), bytes.size());
  }
}

Secret::Secret(size_t size) {
  if (size > 0) {
    data_ = static_cast<uint8_t*>(locked::Allocate(size));
    size_ = size;
  }
}

void Secret::Wipe() {
  if (data_ != nullptr) {
    locked::Release(data_, size_);  // wipes
    data_ = nullptr;
    size_ = 0;
  }
}

void SecretText::Wipe() {
  // Growing to the capacity does not reallocate, and it brings leftovers of longer, earlier text
  // within the range that is zeroed.
  text_.resize(text_.capacity());
  sodium_memzero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace velt::base
