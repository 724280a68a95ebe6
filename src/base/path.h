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

// The absolute `path` as it resolves on disk: the deepest part of it that
// exists, with every symbolic link in it followed, and the rest as written.
// A dangling link on the way fails ("resolve PATH: …").
Result<std::string> Resolved(const std::string& path);

// Whether `path` is `folder` or lies below it, part by part (both absolute
// and lexically normal).
bool Within(const std::string& path, const std::string& folder);

}  // namespace velt::base
