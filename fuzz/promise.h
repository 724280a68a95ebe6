// What a fuzz target does when a decoder breaks one of its own promises: it
// names the promise and aborts, so that libFuzzer keeps the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace velt::fuzz {

inline void Promise(bool kept, const char* what) {
  if (!kept) {
    std::fprintf(stderr, "promise broken: %s\n", what);
    std::abort();
  }
}

inline bool Same(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velt::fuzz
