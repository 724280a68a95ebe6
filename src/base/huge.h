// Room for the few large buffers a command fills at once (the checkpoint's
// megabytes) on huge pages, where the system gives them on request: faulting
// in memory 4 KiB at a time costs more than reading the bytes into it.
// Smaller buffers come from the usual heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velt::base {

namespace huge {
constexpr size_t kPage = size_t{2} << 20;
constexpr size_t kFrom = size_t{1} << 20;  // smaller requests use the heap
// Maps `size` bytes (a multiple of kPage) aligned to kPage, or null.
void* Map(size_t size);
void Unmap(void* at, size_t size);
}  // namespace huge

template <typename T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes >= huge::kFrom) {
      if (void* at = huge::Map(rounded(bytes))) {
        return static_cast<T*>(at);
      }
      throw std::bad_alloc();
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    size_t bytes = n * sizeof(T);
    if (bytes >= huge::kFrom) {
      huge::Unmap(p, rounded(bytes));
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  // Made without being zeroed first: a buffer of bytes is about to be read
  // into, and fresh pages come zeroed anyway.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const HugeAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static size_t rounded(size_t bytes) {
    return (bytes + huge::kPage - 1) / huge::kPage * huge::kPage;
  }
};

using HugeBytes = std::vector<uint8_t, HugeAllocator<uint8_t>>;

}  // namespace velt::base
