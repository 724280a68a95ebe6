// Trees: the listing of a folder brought in as content, itself stored as a
// blob of kTreeMediaType whose descriptor is recorded.
//
// Encoding: canonical JSON (canon.h), so keys in byte order and no
// whitespace:
//
//   {"entries":[{"hash":"<64 lowercase hex>","path":"a/b.txt","size":5},...],
//    "velt_tree":1}
//
// Entries are sorted by path in byte order, paths unique, at most 100000 of
// them. A path is relative, 1 to 4096 bytes of UTF-8, "/" between segments,
// no segment empty, "." or "..".
//
// Decoding reads any JSON, as a standard reader does: members not listed are
// ignored, names match without regard to letter case, null leaves a field
// as it is. Canonical form is not required on input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"

namespace velt::content {

inline constexpr std::string_view kTreeMediaType = "application/vnd.velt.tree+json";
// The media type of the files of a brought folder.
inline constexpr std::string_view kFileMediaType = "application/octet-stream";
inline constexpr int64_t kTreeVersion = 1;
inline constexpr size_t kMaxTreeEntries = 100000;
inline constexpr size_t kMaxTreePath = 4096;

struct TreeEntry {
  std::string path;
  uint64_t size = 0;
  frame::ID hash;        // not written; EncodeTree writes hash_hex from it
  std::string hash_hex;  // as read; EncodeTree sets it from `hash`
};

struct Tree {
  int64_t version = 0;
  std::vector<TreeEntry> entries;
};

// No error when `path` may name a file in a tree; every error wraps
// kBadDescriptor.
base::Error ValidTreePath(std::string_view path);

// The tree of `entries` in its encoding. The caller's list is not reordered:
// a sorted copy is written.
base::Result<base::Bytes> EncodeTree(std::span<const TreeEntry> entries);

// Reads a tree, checking its version, its count, every path, the order of
// the entries and every hash. Every error wraps kBadDescriptor.
base::Result<Tree> DecodeTree(base::ByteView bytes);

}  // namespace velt::content
