// Secret bytes: key material that is overwritten with zeros when its owner
// lets go of it, on every way out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velt::base {

// Overwrites `bytes` with zeros in a way the compiler does not leave out.
void WipeBytes(std::span<uint8_t> bytes);
void WipeBytes(std::string& text);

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

// Text that holds key material while it is decoded or encoded: its room is
// set aside before anything is written to it, so as long as it stays within
// that room it never moves (no copy is left in freed memory), and all of the
// room is wiped when it goes.
class SecretText {
 public:
  explicit SecretText(size_t room) { text_.reserve(room); }
  ~SecretText() { Wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  // Zeros the whole room and empties the text; the room stays set aside.
  void Wipe();

 private:
  std::string text_;
};

}  // namespace velt::base
