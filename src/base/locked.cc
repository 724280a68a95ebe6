#include "base/locked.h"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/mutex.h"

namespace velt::base::locked {

namespace {

// Blocks of 16 to 2048 bytes come from the arena, in classes of powers of
// two; each class takes its pages a slab at a time.
constexpr size_t kSmallest = 16;
constexpr size_t kClasses = 8;  // 16, 32, ..., 2048
constexpr size_t kLargest = kSmallest << (kClasses - 1);
constexpr size_t kSlab = 16384;

size_t pageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t roundToPages(size_t size) {
  const size_t page = pageSize();
  return (size + page - 1) / page * page;
}

// Fresh pages, left out of core dumps and locked where the limit allows.
void* mapPages(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  ::madvise(p, bytes, MADV_DONTDUMP);
  ::mlock(p, bytes);  // past RLIMIT_MEMLOCK the pages stay ordinary ones
  return p;
}

size_t classOf(size_t size) {
  size_t c = 0;
  while ((kSmallest << c) < size) {
    ++c;
  }
  return c;
}

class Arena {
 public:
  void* take(size_t size) {
    const size_t c = classOf(size);
    MutexLock hold(mu_);
    if (free_[c] == nullptr) {
      grow(c);
    }
    Free* block = free_[c];
    free_[c] = block->next;
    block->next = nullptr;  // the block is all zeros again
    return block;
  }

  void give(void* block, size_t size) {
    const size_t c = classOf(size);
    sodium_memzero(block, kSmallest << c);
    MutexLock hold(mu_);
    auto* f = static_cast<Free*>(block);
    f->next = free_[c];
    free_[c] = f;
  }

  void eachFree(const std::function<void(std::span<const unsigned char>)>& visit) {
    MutexLock hold(mu_);
    for (size_t c = 0; c < kClasses; ++c) {
      for (const Free* f = free_[c]; f != nullptr; f = f->next) {
        visit({reinterpret_cast<const unsigned char*>(f), kSmallest << c});
      }
    }
  }

 private:
  struct Free {
    Free* next;
  };

  // A new slab cut into blocks of class c, all of them free.
  void grow(size_t c) REQUIRES(mu_) {
    auto* slab = static_cast<unsigned char*>(mapPages(kSlab));
    const size_t size = kSmallest << c;
    for (size_t at = kSlab; at >= size; at -= size) {
      auto* f = reinterpret_cast<Free*>(slab + at - size);
      f->next = free_[c];
      free_[c] = f;
    }
  }

  Mutex mu_;
  std::array<Free*, kClasses> free_ GUARDED_BY(mu_){};
};

// Never destroyed: secrets held by other objects with static lifetimes are
// given back after every destructor of this file would have run.
Arena& arena() {
  static Arena* a = new Arena;
  return *a;
}

}  // namespace

void* Allocate(size_t size) {
  if (size <= kLargest) {
    return arena().take(size);
  }
  return mapPages(roundToPages(size));  // fresh anonymous pages are zeros
}

void Release(void* block, size_t size) {
  if (block == nullptr) {
    return;
  }
  if (size <= kLargest) {
    arena().give(block, size);
    return;
  }
  const size_t bytes = roundToPages(size);
  sodium_memzero(block, bytes);
  ::munlock(block, bytes);
  ::munmap(block, bytes);
}

void EachFreeBlock(const std::function<void(std::span<const unsigned char>)>& visit) {
  arena().eachFree(visit);
}

}  // namespace velt::base::locked
