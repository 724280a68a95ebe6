// FS, the one real store: each name one file under a root folder. A name
// never reaches outside the root (nor through a symbolic link below it), a
// write either replaces the whole file or leaves the old one in place, and
// every read is of a regular file and bounded by the caller's limit. Every
// I/O error names the path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "store/store.h"

namespace velt::store {

// A Store rooted at one folder. Copies share the root, which is opened once
// on first use; safe to use from several tasks at once. The root is created
// (0700) by the first write when missing, and so are folders below it; files
// are 0600. Nothing below the root is reached through a symbolic link: a
// link where a folder or a file of the store should be is refused.
class FS : public Store {
 public:
  // Durable::kNo leaves out every sync (for benchmarks that make tens of
  // thousands of objects).
  explicit FS(std::string root, base::Durable durable = base::Durable::kYes);

  const std::string& Root() const { return root_; }

  // The file path of a store name: the name is rooted and cleaned lexically
  // before it is joined to the root, so ".." never climbs above the root
  // (a/../../b is Root/b). The empty name, a name with a backslash and a name
  // that cleans to the root itself fail with "carrier: bad name {}", the name
  // quoted.
  base::Result<std::string> path(std::string_view name) const;

  base::Result<bool> Exists(std::string_view name) override;
  // Walks the prefix without following symbolic links; names are relative
  // to the root with '/' separators; ".velt-tmp-*" files are skipped.
  base::Result<std::vector<std::string>> List(std::string_view prefix) override;
  base::Result<std::vector<Listed>> Catalog(std::string_view prefix) override;
  // ".velt-tmp-*" files are skipped here too.
  base::Result<std::vector<std::string>> Files(std::string_view dir) override;
  base::Error Append(std::string_view name, base::ByteView data) override;
  // Opens without blocking and reads only a regular file.
  base::Result<base::Bytes> Read(std::string_view name, size_t limit) override;
  base::Result<base::HugeBytes> ReadLarge(std::string_view name, size_t limit) override;
  // Temporary ".velt-tmp-*" file beside the target, written, synced, closed,
  // renamed over the target, then the folder synced. The temporary file is
  // removed on every failure. New folders are synced into their parents.
  base::Error Write(std::string_view name, base::ByteView data) override;
  base::Error WriteNew(std::string_view name, base::ByteView data) override;
  // Unlinks the file, then syncs its folder.
  base::Error Remove(std::string_view name) override;
  base::Error RemoveFolder(std::string_view dir) override;
  // The root's device, file number and birth time (where the file system
  // keeps one): a copy of the folder, or a folder made anew in its place,
  // has another.
  base::Result<std::string> Identity() override;
  base::Error MakeFolders(std::string_view dir, const std::vector<std::string>& names) override;
  // Gives the regular file `name` a second name `as` in the store `to`,
  // whose folders are made when missing, never over anything there
  // (base::kExists): a hard link to the same file, or on a disk without
  // them a copy (read up to `limit` bytes). Neither is synced: Sync is.
  virtual base::Error LinkTo(std::string_view name, FS& to, std::string_view as, size_t limit);
  // Flushes everything written to this store's disk (syncfs(2)).
  virtual base::Error Sync();
  // Removes many names, syncing each folder they were in once, at the end;
  // a missing name is no error.
  virtual base::Error RemoveAll(const std::vector<std::string>& names);
  // flock(2) on the folder itself, so that taking the lock adds no file.
  // The first time this store takes it, the ".velt-tmp-*" files below `dir`
  // and in the root folder are removed: every writer works under the lock,
  // so each one is what a killed writer left.
  base::Result<base::Fd> Lock(std::string_view dir) override;
  base::Result<std::optional<base::Fd>> TryLock(std::string_view dir) override;
  // A stamp changed less than two seconds ago is not given.
  base::Result<std::optional<Stamp>> StampOf(std::string_view dir) override;
  bool ListedClean(std::string_view dir) override;
  void NoteClean(std::string_view dir) override;

 private:
  struct Shared;
  // The root folder's descriptor; with `create`, a missing root is made.
  // A root that does not exist gives -1 and no error without `create`.
  base::Result<int> rootFd(bool create);
  // The folder `rel` (cleaned, relative) below the root, made when `create`.
  base::Result<base::Fd> openDir(const std::string& rel, bool create);
  // The folder `rel` (cleaned, relative) as messages show it.
  std::string shownDir(const std::string& rel) const;
  base::Error write(std::string_view name, base::ByteView data, base::Replace replace);
  // A regular file opened to be read whole, its size checked against `limit`.
  struct Whole {
    base::Fd fd;
    uint64_t size = 0;
    std::string shown;
  };
  base::Result<Whole> openWhole(std::string_view name, size_t limit);
  template <typename Buffer>
  base::Result<Buffer> readWhole(std::string_view name, size_t limit);
  // Removes the leftovers of killed writers below the locked folder `rel`
  // (open as `locked`) and in the root folder, once per store.
  void sweep(int locked, const std::string& rel);

  std::string root_;
  std::string clean_root_;  // root_ cleaned lexically, joined to names
  base::Durable durable_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velt::store
