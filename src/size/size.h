// Amounts of disk room as people say and read them: "2G", "500 mb", "1.5T";
// printed with one truncated decimal ("1.9 MB").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velt::size {

// A size in bytes from a forgiving text: a number, optionally a unit K, M, G
// or T (powers of 1024) with or without a trailing B, blanks and case free.
base::Result<int64_t> Parse(std::string_view text);

// The largest unit not above the count, with one decimal when it is not 0;
// "1 byte" and "N bytes" below 1 KB.
std::string Write(int64_t bytes);

}  // namespace velt::size
