// Store: where a carrier keeps everything it owns, as named byte strings.
// Names are slash-separated and relative ("velt.json", ".velt/objects/ab/…").
// FS (store/fs.h) is the one real store.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/huge.h"
#include "base/io.h"
#include "base/result.h"
#include "store/errors.h"

namespace velt::store {

// A name in a listing, with the file's identity on its disk (its inode
// number; 0 for anything but a regular file): a file replaced under the
// same name has another.
struct Listed {
  std::string name;
  uint64_t ino = 0;
};

// What tells that a folder's entries changed: its identity and the time of
// its last change (ctime, which no caller can set back). Adding, removing or
// renaming an entry moves it.
struct Stamp {
  uint64_t ino = 0;
  int64_t ctime_ns = 0;
  auto operator<=>(const Stamp&) const = default;
};

class Store {
 public:
  virtual ~Store() = default;
  // Whether the name exists; a missing name is false and no error.
  virtual base::Result<bool> Exists(std::string_view name) = 0;
  // Every name below the directory-like `prefix`, sorted by bytes; a missing
  // prefix is an empty list.
  virtual base::Result<std::vector<std::string>> List(std::string_view prefix) = 0;
  // List with each file's identity.
  virtual base::Result<std::vector<Listed>> Catalog(std::string_view prefix) = 0;
  // The names of the files directly in the folder `dir` (the root when
  // empty), sorted by bytes; folders are left out, a missing folder is an
  // empty list.
  virtual base::Result<std::vector<std::string>> Files(std::string_view dir) = 0;
  // Adds `data` at the end of the file (made when missing), without a sync:
  // for what may be lost and is checked when read.
  virtual base::Error Append(std::string_view name, base::ByteView data) = 0;
  // The whole content; kNotFound for a missing name, kOverLimit for content
  // larger than `limit` bytes (checked before anything is allocated).
  virtual base::Result<base::Bytes> Read(std::string_view name, size_t limit) = 0;
  // Read, into room on huge pages: for the few large files read whole.
  virtual base::Result<base::HugeBytes> ReadLarge(std::string_view name, size_t limit) {
    VELT_ASSIGN_OR_RETURN(base::Bytes bytes, Read(name, limit));
    return base::HugeBytes(bytes.begin(), bytes.end());
  }
  // Replaces the content whole, or fails and leaves the old content.
  virtual base::Error Write(std::string_view name, base::ByteView data) = 0;
  // Writes a name that must not exist yet: when it does, fails with
  // base::kExists and leaves it as it is, even when another process wrote
  // it a moment earlier.
  virtual base::Error WriteNew(std::string_view name, base::ByteView data) = 0;
  // Removes a name; a missing name is no error.
  virtual base::Error Remove(std::string_view name) = 0;
  // Removes the empty folder `dir`; a missing one is no error, one that
  // still holds anything is left and is no error either.
  virtual base::Error RemoveFolder(std::string_view dir) = 0;
  // What tells this store's root folder from every other folder on this
  // machine, a copy of it included (its device, file number and birth);
  // empty when there is no root yet or the store cannot tell.
  virtual base::Result<std::string> Identity() { return std::string(); }
  // Makes every folder `names` lists that is missing in the folder `dir`
  // (made too when missing), durably, with one sync of `dir` for them all.
  virtual base::Error MakeFolders(std::string_view dir, const std::vector<std::string>& names) = 0;
  // Takes the exclusive writer lock on the folder `dir` (made when missing),
  // waiting while another process holds it. The lock is held until the
  // returned descriptor closes.
  virtual base::Result<base::Fd> Lock(std::string_view dir) = 0;
  // The stamp of the folder `dir`; nothing when it is missing, is not a
  // folder, or changed so lately that a change in the same tick of the
  // file system's clock would leave the same stamp. A store that cannot
  // tell gives nothing, and its folders are always listed.
  virtual base::Result<std::optional<Stamp>> StampOf(std::string_view dir) {
    static_cast<void>(dir);
    return std::optional<Stamp>();
  }
  // Whether the last Catalog of `dir` found no leftovers in it; NoteClean
  // says so of a folder known unchanged since a listing that found none.
  // The sweep under the lock does not walk a clean folder.
  virtual bool ListedClean(std::string_view dir) {
    static_cast<void>(dir);
    return false;
  }
  virtual void NoteClean(std::string_view dir) { static_cast<void>(dir); }
  // The same without waiting: nothing (and no error) while another process
  // holds it. A store that cannot tell never takes it.
  virtual base::Result<std::optional<base::Fd>> TryLock(std::string_view dir) {
    static_cast<void>(dir);
    return std::optional<base::Fd>();
  }
};

}  // namespace velt::store
