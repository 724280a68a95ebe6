// The numbered names a naming of heads gives: PREFIX for the first head and
// PREFIX-2, PREFIX-3, … for the others ("main-2" after a merge left two).
#pragma once

#include <cstddef>
#include <string_view>

namespace velt::session {

// The N of a name PREFIX-N, N a positive number written as a naming writes
// it: digits only, no leading zero ("main-2", never "main-02" or "main-0").
// 0 for every other name, which is a branch of its own.
size_t NumberOf(std::string_view name, std::string_view prefix);

}  // namespace velt::session
