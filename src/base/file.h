// Small file helpers with error texts that name the operation and the path
// ("open /x/y: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velt::base {

// The error text of an errno value, as "no such file or directory".
std::string ErrnoText(int err);
// "OP PATH: reason" for the current errno.
Error PathError(std::string_view op, std::string_view path, int err);

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);
// Reads a descriptor to its end; `name` names it in errors.
Result<std::string> ReadAll(int fd, std::string_view name);

// Writes all of `data` to `fd`, retrying on interruption; `path` names the
// file in errors.
Error WriteAll(int fd, std::string_view data, std::string_view path);

// Whether anything (a file, a folder, a dangling link) stands at `path`.
bool Exists(const std::string& path);

// Creates the folder `path` and any missing parents with `mode`; an
// existing folder is fine.
Error MakeDirs(const std::string& path, int mode);

// Creates `path` with `mode`, refusing to replace anything that stands there,
// writes `data` and syncs it. On any failure the new file is removed again.
Error WriteNewFile(const std::string& path, std::string_view data, int mode);

}  // namespace velt::base
