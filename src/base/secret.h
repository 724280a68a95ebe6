// Secret bytes: key material that is overwritten with zeros when its owner
// lets go of it, on every way out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velt::base {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit Secret(size_t size) : bytes_(size, 0) {}
  ~Secret() { Wipe(); }

  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // An explicit copy, so copies of keys are never made by accident.
  Secret Copy() const { return Secret(std::span<const uint8_t>(bytes_)); }

  // Overwrites the bytes with zeros and empties the secret.
  void Wipe();

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> view() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace velt::base
