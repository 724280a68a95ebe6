#include "base/huge.h"

#include <sys/mman.h>

namespace velt::base::huge {

void* Map(size_t size) {
  // One page more than asked, so that an aligned stretch fits; the rest is
  // handed back.
  size_t span = size + kPage;
  void* got = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) {
    return nullptr;
  }
  auto begin = reinterpret_cast<uintptr_t>(got);
  uintptr_t at = (begin + kPage - 1) & ~(uintptr_t{kPage} - 1);
  if (at > begin) {
    ::munmap(got, at - begin);
  }
  if (uintptr_t end = begin + span; end > at + size) {
    ::munmap(reinterpret_cast<void*>(at + size), end - (at + size));
  }
  // Only advice: where it is refused, the pages are the usual ones.
  static_cast<void>(::madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE));
  return reinterpret_cast<void*>(at);
}

void Unmap(void* at, size_t size) { ::munmap(at, size); }

}  // namespace velt::base::huge
