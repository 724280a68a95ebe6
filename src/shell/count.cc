/*
 * Joins a number to its noun, adding "s" unless it is 1.
 */
#include "shell/count.h"

#include <fmt/format.h>

namespace velt::shell {

std::string countOf(size_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

}  // namespace velt::shell
