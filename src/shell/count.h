// Counting in words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::shell {

// "1 event", "0 events", "2 heads".
std::string countOf(size_t n, std::string_view noun);

}  // namespace velt::shell
