// Hidden names below .velt, and the conflict copies sync engines make of
// them; for the carrier's own files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "carrier/copy_name.h"
#include "crypto/hmac.h"
#include "frame/id.h"

namespace velt::carrier {

inline constexpr std::string_view kRefsFolder = ".velt/refs/";
// Keyring batches (keyring_batches.cc).
inline constexpr std::string_view kBatchesFolder = ".velt/keys/";
// Where earlier versions kept the checkpoint, in the carrier; removed by the
// next writer (checkpoint_files.cc).
inline constexpr std::string_view kOldCacheFolder = ".velt/cache/";
inline constexpr std::string_view kDroppedFolder = ".velt/dropped/";
// Where a writer builds the folder another carrier's history moves into
// (separate.cc).
inline constexpr std::string_view kPartingFolder = ".velt/parting/";
inline constexpr size_t kHiddenSize = 32;  // hex digits of a hidden name

// Whether `s` is a hidden name: 32 lowercase hex digits.
inline bool IsHidden(std::string_view s) {
  if (s.size() != kHiddenSize) {
    return false;
  }
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The last part of the store name `name` when it is a file directly in the
// folder `dir` (given with its final '/').
inline std::optional<std::string_view> InFolder(std::string_view name, std::string_view dir) {
  if (!name.starts_with(dir)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(dir.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return rest;
}

// Whether `name` is a reference's own file: .velt/refs/<32 hex digits>.
inline bool IsRefFile(std::string_view name) {
  std::optional<std::string_view> base = InFolder(name, kRefsFolder);
  return base.has_value() && IsHidden(*base);
}

// The store name of the hidden file in `dir` that `name` is a conflict copy
// of, when it is one.
inline std::optional<std::string> CopiedHidden(std::string_view name, std::string_view dir) {
  std::optional<std::string_view> base = InFolder(name, dir);
  if (!base.has_value()) {
    return std::nullopt;
  }
  std::optional<std::string> of = CopyOf(*base);
  if (!of.has_value() || !IsHidden(*of)) {
    return std::nullopt;
  }
  return std::string(dir) + *of;
}

// The store name of the object `id`, with `mac` keyed with the nameKey of
// the carrier it is named for (objects.cc).
base::Result<std::string> ObjectName(crypto::Mac& mac, const frame::ID& id);

// The store name of the file whose place the file `name` in `dir` takes:
// its own when it is a hidden file there, its original's when it is a
// conflict copy of one; nothing for any other file.
inline std::optional<std::string> PlaceOf(std::string_view name, std::string_view dir) {
  std::optional<std::string_view> base = InFolder(name, dir);
  if (base.has_value() && IsHidden(*base)) {
    return std::string(name);
  }
  return CopiedHidden(name, dir);
}

// The folder `dir` without its final '/', as the store lists it.
inline std::string_view Folder(std::string_view dir) { return dir.substr(0, dir.size() - 1); }

}  // namespace velt::carrier
