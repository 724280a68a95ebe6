// Memory for secrets: pages locked in RAM so they never reach swap (where
// the process's lock limit allows; past it, ordinary pages), always left out
// of core dumps, and every block wiped when it is given back. Small blocks
// come from a pooled arena of such pages, so that a keyring of many small
// keys costs a few pages; a large block has pages of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace velt::base::locked {

// A zeroed block of `size` bytes (size > 0); never fails but as new does.
void* Allocate(size_t size);

// Wipes the block and gives it back; `size` is the one it was allocated
// with.
void Release(void* block, size_t size);

// Calls `visit` with every block of the arena that is not in use, as it
// lies: for tests that check that what was given back holds no secret.
void EachFreeBlock(const std::function<void(std::span<const unsigned char>)>& visit);

}  // namespace velt::base::locked
