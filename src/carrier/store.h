// Store: where a carrier keeps everything it owns, as named byte strings.
// Names are slash-separated and relative ("velt.json", ".velt/objects/ab/…").
//
// FS, the one real store, keeps each name as one file under a root folder and
// guarantees that a name never reaches outside the root, that a write either
// replaces the whole file or leaves the old one in place, and that every read
// is bounded by the caller's limit. Every I/O error names the path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace velt::carrier {

class Store {
 public:
  virtual ~Store() = default;
  // Whether the name exists; a missing name is false and no error.
  virtual base::Result<bool> Exists(std::string_view name) = 0;
  // Every name below the directory-like `prefix`, sorted by bytes; a missing
  // prefix is an empty list.
  virtual base::Result<std::vector<std::string>> List(std::string_view prefix) = 0;
  // The whole content; kNotFound for a missing name, kOverLimit for content
  // larger than `limit` bytes (checked before anything is allocated).
  virtual base::Result<base::Bytes> Read(std::string_view name, size_t limit) = 0;
  // Replaces the content whole, or fails and leaves the old content.
  virtual base::Error Write(std::string_view name, base::ByteView data) = 0;
};

// A Store rooted at one folder. A plain value: copyable, nothing to close,
// safe to use from several tasks at once. The root itself is not created;
// folders below it are created (0700) as writes need them, files are 0600.
class FS : public Store {
 public:
  explicit FS(std::string root);

  const std::string& Root() const { return root_; }

  // The file path of a store name: the name is rooted and cleaned lexically
  // before it is joined to the root, so ".." never climbs above the root
  // (a/../../b is Root/b). The empty name, a name with a backslash and a name
  // that cleans to the root itself fail with "carrier: bad name %q".
  base::Result<std::string> path(std::string_view name) const;

  base::Result<bool> Exists(std::string_view name) override;
  // Walks the prefix without following symbolic links; names are relative
  // to the root with '/' separators; ".velt-tmp-*" files are skipped.
  base::Result<std::vector<std::string>> List(std::string_view prefix) override;
  base::Result<base::Bytes> Read(std::string_view name, size_t limit) override;
  // Temporary ".velt-tmp-*" file beside the target, written, synced, closed,
  // renamed over the target, then the folder synced. The temporary file is
  // removed on every failure.
  base::Error Write(std::string_view name, base::ByteView data) override;

 private:
  std::string root_;
  std::string clean_root_;  // root_ cleaned lexically, joined to names
};

}  // namespace velt::carrier
