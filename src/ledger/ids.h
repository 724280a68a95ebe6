// A short list of identifiers that keeps its first one inline: nearly every
// event has one parent and at most one child, so a node needs no room of its
// own on the heap for either. Inside the ledger module only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/id.h"

namespace velt::ledger {

class Ids {
 public:
  static_assert(std::is_trivially_copyable_v<frame::ID>);

  Ids() : one_() {}
  Ids(Ids&& o) noexcept : one_() { take(o); }
  Ids& operator=(Ids&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  Ids& operator=(const std::vector<frame::ID>& ids) {
    release();
    size_ = 0;
    cap_ = 1;
    reserve(static_cast<uint32_t>(ids.size()));
    for (const frame::ID& id : ids) {
      push_back(id);
    }
    return *this;
  }
  Ids(const Ids&) = delete;
  Ids& operator=(const Ids&) = delete;
  ~Ids() { release(); }

  void push_back(const frame::ID& id) {
    if (size_ == cap_) {
      reserve(cap_ * 2);
    }
    data()[size_++] = id;
  }
  void reserve(uint32_t n) {
    if (n <= cap_) {
      return;
    }
    auto* room = new frame::ID[n];
    std::copy(begin(), end(), room);
    release();
    many_ = room;
    cap_ = n;
  }

  frame::ID* data() { return cap_ > 1 ? many_ : &one_; }
  const frame::ID* data() const { return cap_ > 1 ? many_ : &one_; }
  const frame::ID* begin() const { return data(); }
  const frame::ID* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Identifiers held on the heap, for memory reports.
  size_t heapCapacity() const { return cap_ > 1 ? cap_ : 0; }
  operator std::span<const frame::ID>() const { return {data(), size_}; }

 private:
  // Takes what `o` holds and leaves it empty.
  void take(Ids& o) {
    if (o.cap_ > 1) {
      many_ = o.many_;
    } else {
      one_ = o.one_;
    }
    size_ = o.size_;
    cap_ = o.cap_;
    o.size_ = 0;
    o.cap_ = 1;
  }
  void release() {
    if (cap_ > 1) {
      delete[] many_;
    }
  }

  union {
    frame::ID one_;
    frame::ID* many_;
  };
  uint32_t size_ = 0;
  uint32_t cap_ = 1;
};

}  // namespace velt::ledger
