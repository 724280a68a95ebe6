/*
 * Stores files and folders as blobs named by their content, and reads them back checked against
 * their descriptors. importFile and importFolder both end in putBlob, which gives out a descriptor
 * only after the stored bytes have verified. A folder is walked first, each file becoming a blob
 * and a tree entry, and the encoded tree follows. Blobs are stored as the walk goes and not
 * removed here, so an import refused midway leaves the earlier ones behind. readBlob is the way
 * back and reports a state instead of an error.
 */
#include "vault/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/io.h"
#include "base/path.h"
#include "carrier/errors.h"
#include "carrier/inside.h"
#include "content/tree.h"
#include "store/fs.h"
#include "vault/vault.h"

namespace velt::vault {

namespace {

// The blob's name below its content root.
std::string blobName(const content::Descriptor& d) { return content::BlobPath("", d); }

// The names in an open folder, sorted by bytes, without "." and "..".
base::Result<std::vector<std::string>> namesIn(int dir, const std::string& shown) {
  // closedir closes the descriptor it was given, so the stream gets a copy and the caller's `dir`
  // stays usable for fstatat and openat. Both share one read position, so a second listing of the
  // same descriptor would not start at the top.
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return base::PathError("open", shown, errno);
  }
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(copy);
    return base::PathError("open", shown, err);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) {
    return base::PathError("read", shown, err);
  }
  // readdir promises no order; sorting keeps the walk the same for the same names.
  std::sort(names.begin(), names.end());
  return names;
}

// The regular file `name` in the open folder `dir`, read whole without
// following a link.
base::Result<base::Bytes> readAt(int dir, const std::string& name, const std::string& shown) {
  // The name may have changed since walk examined it. O_NOFOLLOW makes a link fail, O_NONBLOCK
  // keeps a FIFO from blocking the open, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  base::Fd fd(base::OpenAtRetry(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    return base::PathError("open", shown, errno);
  }
  VELT_ASSIGN_OR_RETURN(uint64_t size, base::RegularSize(fd.get(), shown));
  // Checked before the buffer is allocated; a file of exactly kMaxBlob bytes still passes.
  if (size > kMaxBlob) {
    return Refusal(kTooLarge, shown, std::to_string(size));
  }
  base::Bytes bytes(size);
  VELT_TRY(base::ReadExactly(fd.get(), bytes, shown));
  return bytes;
}

// Walks the folder open as `dir` depth first in name order, storing every
// regular file and listing it in `entries` by its path below the top.
base::Error walk(const std::string& root, int dir, const std::string& rel, const std::string& top,
                 std::vector<content::TreeEntry>& entries) {
  std::string shown = rel.empty() ? top : top + "/" + rel;
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, namesIn(dir, shown));
  for (const std::string& name : names) {
    // Entries carry the path below the top, messages mostly the full one: with top "/t/docs", rel
    // "a" and name "b.txt", the entry is "a/b.txt" and a read error names "/t/docs/a/b.txt".
    std::string path = rel.empty() ? name : rel + "/" + name;
    if (path.size() > content::kMaxTreePath) {
      return Refusal(kTreePathLong, path);
    }
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return base::PathError("stat", top + "/" + path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return Refusal(kTreeLink, path);
    }
    if (S_ISDIR(st.st_mode)) {
      // Opened relative to the parent's descriptor, so renaming a folder above does not divert the
      // walk. One descriptor stays open for each level of depth.
      base::Fd sub(base::OpenAtRetry(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
      if (!sub.valid()) {
        return base::PathError("open", top + "/" + path, errno);
      }
      VELT_TRY(walk(root, sub.get(), path, top, entries));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      return Refusal(kTreeSpecial, path);
    }
    // Tested before the file is read, so exactly kMaxTreeEntries files pass and the next one is
    // refused unread. Folders do not count, and an empty one leaves no trace in the tree.
    if (entries.size() == content::kMaxTreeEntries) {
      return kTreeTooMany;
    }
    VELT_ASSIGN_OR_RETURN(base::Bytes bytes, readAt(dir, name, top + "/" + path));
    VELT_ASSIGN_OR_RETURN(content::Descriptor d, putBlob(root, bytes, content::kFileMediaType));
    entries.push_back(content::TreeEntry{path, d.size, d.hash, ""});
  }
  return {};
}

}  // namespace

base::Result<std::string> contentRoot(const std::string& library, const std::string& vault,
                                      const frame::ID& anchor) {
  if (library.empty()) {
    return kNoLibrary;
  }
  VELT_ASSIGN_OR_RETURN(std::string lib, base::Absolute(library));
  VELT_ASSIGN_OR_RETURN(std::string ledgers, base::Absolute(ledgersDir(vault)));
  // Judged as both resolve, so that no link leads the library in.
  VELT_ASSIGN_OR_RETURN(carrier::Inside in, carrier::InsideCarrier(lib));
  VELT_ASSIGN_OR_RETURN(std::string ledgers_real, base::Resolved(ledgers));
  // Tested before the carrier case, so a library inside a ledger's own carrier is reported as
  // among the ledgers.
  if (base::Within(in.real, ledgers_real)) {
    return kLibraryAmongLedgers;
  }
  if (in.any()) {
    return kLibraryInCarrier;
  }
  std::string root = lib + "/velt/" + anchor.String();
  // Made only after every refusal, so a misplaced library gets no folders.
  VELT_TRY(base::MakeDirs(root, 0700));
  return root;
}

base::Result<content::Descriptor> putBlob(const std::string& root, base::ByteView bytes,
                                          std::string_view media_type) {
  VELT_ASSIGN_OR_RETURN(content::Descriptor d, content::New(bytes, media_type));
  store::FS library(root);
  std::string name = blobName(d);
  // A file already under this name is no failure, but it is not taken on faith either: the read
  // below checks it like a fresh one.
  if (base::Error err = library.WriteNew(name, bytes); err && !base::Is(err, base::kExists)) {
    return err;
  }
  base::Result<base::Bytes> back = library.Read(name, static_cast<size_t>(d.size));
  if (!back.ok()) {
    // The read is capped at the descriptor's size, so a longer file shows up as kOverLimit and
    // counts as a mismatch. Other read errors keep their own kind.
    if (base::Is(back.error(), carrier::kOverLimit)) {
      return base::Error::Wrap(kNotReadBack, back.error().Message());
    }
    return back.error();
  }
  if (base::Error err = d.Verify(*back)) {
    return base::Error::Wrap(kNotReadBack, err.Message());
  }
  return d;
}

Blob readBlob(const std::string& root, const content::Descriptor& d) {
  Blob blob;
  // The size comes from the descriptor, so it is bounded before it serves as a read limit.
  if (d.size > kMaxBlob) {
    blob.state = Blob::State::kAltered;
    return blob;
  }
  store::FS library(root);
  base::Result<base::Bytes> bytes = library.Read(blobName(d), static_cast<size_t>(d.size));
  if (!bytes.ok()) {
    // Only an overlong file counts as altered here; any other read failure, not just an absent
    // file, gives kMissing.
    blob.state = base::Is(bytes.error(), carrier::kOverLimit) ? Blob::State::kAltered
                                                              : Blob::State::kMissing;
    return blob;
  }
  // Verify yields an error on a mismatch; the bytes are handed out only once it yields none.
  if (d.Verify(*bytes)) {
    blob.state = Blob::State::kAltered;
    return blob;
  }
  blob.state = Blob::State::kChecked;
  blob.bytes = std::move(*bytes);
  return blob;
}

std::string mediaTypeOf(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // "a.b/README" gives "README", which has no extension, and "x.tar.MD" gives ".md" after
  // lowering.
  std::string base = path.substr(path.rfind('/') + 1);
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  // Lowers ASCII letters only, whatever the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  if (ext == ".md") {
    return "text/markdown";
  }
  if (ext == ".txt") {
    return "text/plain";
  }
  if (ext == ".json") {
    return "application/json";
  }
  return std::string(content::kFileMediaType);
}

base::Result<content::Descriptor> importFile(const std::string& root, const std::string& path) {
  VELT_ASSIGN_OR_RETURN(base::Bytes bytes,
                        base::ReadFileLimited(path, kMaxBlob, base::Links::kRefuse));
  return putBlob(root, bytes, mediaTypeOf(path));
}

base::Result<content::Descriptor> importFolder(const std::string& root, const std::string& folder) {
  // O_NOFOLLOW refuses a folder that is itself named through a link, matching the refusal of links
  // below it.
  base::Fd dir(base::OpenRetry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!dir.valid()) {
    return base::PathError("open", folder, errno);
  }
  std::vector<content::TreeEntry> entries;
  VELT_TRY(walk(root, dir.get(), "", folder, entries));
  // Also reached when the folder holds nothing but empty folders.
  if (entries.empty()) {
    return kEmptyFolder;
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes tree, content::EncodeTree(entries));
  return putBlob(root, tree, content::kTreeMediaType);
}

}  // namespace velt::vault
