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

// contentRoot's refusals and putBlob's failure, worded by the face: no
// library is named; it is the ledgers folder or lies in it; it lies inside a
// carrier; a blob stored did not read back as itself (the message says
// how).
inline const base::Error kNoLibrary = base::Error::Kind("vault: no library named");
inline const base::Error kLibraryAmongLedgers =
    base::Error::Kind("vault: a library among the ledgers");
inline const base::Error kLibraryInCarrier = base::Error::Kind("vault: a library in a carrier");
inline const base::Error kNotReadBack = base::Error::Kind("vault: a blob that did not read back");
// What importFile and importFolder refuse, worded by the face, each of an
// error whose message is the path (vault::Refusal): a file over kMaxBlob
// (the wrapped error's message its size), a path in a tree longer than a
// tree allows, a symbolic link or a special file in a folder; a folder of
// more files than a tree holds, and an empty one, name nothing.
inline const base::Error kTooLarge = base::Error::Kind("vault: a file over the blob limit");
inline const base::Error kTreePathLong = base::Error::Kind("vault: a path too long for a tree");
inline const base::Error kTreeLink = base::Error::Kind("vault: a link in a folder brought");
inline const base::Error kTreeSpecial =
    base::Error::Kind("vault: a special file in a folder brought");
inline const base::Error kTreeTooMany = base::Error::Kind("vault: more files than a tree holds");
inline const base::Error kEmptyFolder = base::Error::Kind("vault: an empty folder");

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
// it: kNotReadBack otherwise.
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
