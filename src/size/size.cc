/*
 * Converts between size texts and byte counts, with every unit a power of 1024. Parse works on an
 * upper-cased, trimmed copy: it splits off the leading digits and dots, reads them as a double,
 * scales by the unit and cuts any fraction of a byte. Write goes back in integer arithmetic and
 * truncates too, so a text it prints can parse to fewer bytes than it was given.
 */
#include "size/size.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/quote.h"

namespace velt::size {

namespace {

struct Unit {
  const char* name;
  int64_t bytes;
};
// Largest first: Write takes the first unit that fits, so the order decides the result.
constexpr Unit kUnits[] = {
    {"TB", int64_t{1} << 40}, {"GB", int64_t{1} << 30}, {"MB", int64_t{1} << 20}, {"KB", 1024}};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// A plain decimal: digits with at most one dot, at least one digit.
bool readDecimal(std::string_view text, double& out) {
  // The second test refuses text made of dots alone, and empty text.
  if (std::count(text.begin(), text.end(), '.') > 1 ||
      std::none_of(text.begin(), text.end(), [](char c) { return c != '.'; })) {
    return false;
  }
  // strtod needs a terminating zero, which a view into a longer text does not give.
  std::string copy(text);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size();
}

}  // namespace

base::Result<int64_t> Parse(std::string_view given) {
  std::string upper(given);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string_view text = trim(upper);
  if (text.empty()) {
    return base::Error::New("no size");
  }
  size_t n = 0;
  while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) {
    ++n;
  }
  if (n == 0) {
    return base::Errorf("{} does not begin with a number", base::Quote(given));
  }
  std::string_view number = text.substr(0, n);
  double value = 0;
  if (!readDecimal(number, value)) {
    return base::Errorf("{} is not a number I can read", base::Quote(number));
  }
  std::string_view unit = trim(text.substr(n));
  // One B goes, so "GB" becomes "G" and a lone "B" becomes plain bytes, while "GIB" leaves "GI"
  // and is refused below.
  if (!unit.empty() && unit.back() == 'B') {
    unit.remove_suffix(1);
  }
  double multiplier;
  if (unit.empty()) {
    multiplier = 1;
  } else if (unit == "K") {
    multiplier = 1024;
  } else if (unit == "M") {
    multiplier = 1 << 20;
  } else if (unit == "G") {
    multiplier = 1 << 30;
  } else if (unit == "T") {
    multiplier = static_cast<double>(int64_t{1} << 40);
  } else {
    return base::Errorf("{} is not a size I know; say it as 500M, 2G or 1T", base::Quote(given));
  }
  double bytes = std::trunc(value * multiplier);
  if (!(bytes >= 1)) {
    return base::Error::New("a size of nothing is not a size");
  }
  // The bound lies just under 2^63, about 9.22e18, so the cast below cannot overflow; an infinite
  // value from a very long number stops here too.
  if (bytes >= 9.2e18) {
    return base::Errorf("{} is more room than any disk has", base::Quote(given));
  }
  return static_cast<int64_t>(bytes);
}

std::string Write(int64_t bytes) {
  for (const Unit& u : kUnits) {
    if (bytes >= u.bytes) {
      int64_t whole = bytes / u.bytes;
      // For 1536 bytes the remainder 512 gives 512 * 10 / 1024 = 5, hence "1.5 KB".
      int64_t tenth = static_cast<int64_t>(static_cast<__int128>(bytes % u.bytes) * 10 / u.bytes);
      return tenth != 0 ? fmt::format("{}.{} {}", whole, tenth, u.name)
                        : fmt::format("{} {}", whole, u.name);
    }
  }
  return bytes == 1 ? "1 byte" : fmt::format("{} bytes", bytes);
}

}  // namespace velt::size
