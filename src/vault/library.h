// The library's blobs: content written once under a ledger's content root,
// named by its hash, and trusted only after it has been read back and
// checked against its descriptor.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "content/content.h"
#include "frame/id.h"

namespace velt::vault {

// The content root of the ledger `anchor`: LIBRARY/velt/<anchor hex>/,
// made 0700 with its parents. Refused when no library is named, when the
// library is the ledgers folder or lies in it, and when it lies inside a
// carrier (carrier::InsideCarrier), each judged as the paths resolve.
base::Result<std::string> contentRoot(const std::string& library, const std::string& vault,
                                      const frame::ID& anchor);

// The largest file brought in or read back as one blob.
inline constexpr size_t kMaxBlob = size_t{1} << 30;

// Stores `bytes` as a blob of `media_type` below `root` (folders 0700, the
// file 0600, never over a file already there), then reads it back and checks
// it: "I wrote it and read it back and it did not match: " and the error
// otherwise.
base::Result<content::Descriptor> putBlob(const std::string& root, base::ByteView bytes,
                                          std::string_view media_type);

// A blob as read from the library for a descriptor.
struct Blob {
  enum class State { kChecked, kMissing, kAltered };
  State state = State::kMissing;
  base::Bytes bytes;  // when checked
};
// Reads at most the descriptor's size (a longer file does not match anyway)
// without following a link, and checks the bytes.
Blob readBlob(const std::string& root, const content::Descriptor& d);

// The media type a brought file gets from the last extension of its name.
std::string mediaTypeOf(const std::string& path);

// A file brought in as one blob. Errors are reasons for not bringing it.
base::Result<content::Descriptor> importFile(const std::string& root, const std::string& path);
// A folder brought in as a tree of blobs: every regular file below it
// stored, the tree itself stored last. A symbolic link or a special file
// anywhere below refuses the whole folder, and so does an empty one.
base::Result<content::Descriptor> importFolder(const std::string& root, const std::string& folder);

}  // namespace velt::vault
