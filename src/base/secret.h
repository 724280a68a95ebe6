// Secret bytes: key material kept in locked memory out of core dumps, and
// overwritten with zeros when its owner lets go of it, on every way out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velt::base {

// Overwrites `bytes` with zeros in a way the compiler does not leave out.
void WipeBytes(std::span<uint8_t> bytes);
void WipeBytes(std::string& text);

// Key material in memory of its own (base/locked.h): locked in RAM where
// the limit allows, left out of core dumps, and overwritten with zeros when
// its owner lets go of it, on every way out.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::span<const uint8_t> bytes);
  // `size` zero bytes.
  explicit Secret(size_t size);
  ~Secret() { Wipe(); }

  Secret(Secret&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // An explicit copy, so copies of keys are never made by accident.
  Secret Copy() const { return Secret(view()); }

  // Overwrites the bytes with zeros, gives their memory back and empties
  // the secret.
  void Wipe();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> view() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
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
