// Disk room: what is free on the disk under a folder, and what a folder
// uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velt::vault {

// The room free to an ordinary user on the disk that holds `path`, or the
// nearest folder above it that exists; none when it cannot be measured.
std::optional<int64_t> freeOn(const std::string& path);

// The sum of the sizes of everything below `dir` that is not a folder, at
// any depth, links not followed; what cannot be read is skipped.
int64_t usedBy(const std::string& dir);

}  // namespace velt::vault
