/*
 * Matches prefix and dash, then parses the rest strictly, so 0 only ever means refusal.
 */
#include "session/numbered.h"

#include <charconv>
#include <system_error>

namespace velt::session {

size_t NumberOf(std::string_view name, std::string_view prefix) {
  // The + 1 guarantees that digits[0] exists below.
  if (name.size() <= prefix.size() + 1 || !name.starts_with(prefix) || name[prefix.size()] != '-') {
    return 0;
  }
  std::string_view digits = name.substr(prefix.size() + 1);
  if (digits[0] < '1' || digits[0] > '9') {
    return 0;
  }
  size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Overflow sets ec; "2x" parses as 2 but leaves end at the x.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return 0;
  }
  return n;
}

}  // namespace velt::session
