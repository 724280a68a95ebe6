// Paths as a person types them.
#pragma once

#include <string>

#include "base/result.h"

namespace velt::base {

// The home folder: HOME when set and not empty, else the password
// database's; empty when neither gives one.
std::string HomeFolder();

// `path` made absolute and lexically normal, without a trailing "/"; a
// leading "~" or "~/" stands for the home folder ("the home folder cannot be
// found" when there is none).
Result<std::string> Absolute(const std::string& path);

}  // namespace velt::base
