/*
 * Puts a shared plan of faults between callers and the real FS. Operations that change the disk or
 * take a lock meet a numbered point first, and the verdict on it decides whether the FS does the
 * work; reads ask just whether a crash has happened and add no point. Appends and links are also
 * noted with the plan until a Sync succeeds, so that a crash played as a power cut can undo them
 * on the disk. The plan's changing state sits behind one mutex, which lets several stores share
 * one count.
 */
#include "store/faulty.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace velt::store {

namespace {

// The temporary name a write killed before its rename leaves beside `name`.
std::string leftOver(std::string_view name) {
  // The slash stays with the folder part: "a/b" gives "a/" before the prefix, while a bare "a"
  // gives "" and the file lands in the root.
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : std::string(name.substr(0, slash + 1));
  return dir + std::string(base::kTempPrefix) + "crashed";
}

// A file that is not there counts as 0 bytes, which is the right size before an append that
// creates it.
uint64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

std::vector<std::string> Faults::Met() const {
  base::MutexLock hold(mu_);
  return met_;
}

bool Faults::Stopped() const {
  base::MutexLock hold(mu_);
  return stopped_;
}

bool Faults::Unsynced() const {
  base::MutexLock hold(mu_);
  return !appends_.empty() || !links_.empty();
}

Faults::Verdict Faults::meet(std::string what) {
  base::MutexLock hold(mu_);
  // Points after a crash are not named, so Met() ends with the one that crashed.
  if (crashed_) {
    return Verdict::kDead;
  }
  met_.push_back(std::move(what));
  // The point is already in the list, so the list's size is its number, counted from 1; the
  // default `at` of 0 matches no point. Testing for equality lets kFail stop a single point and
  // the later ones go on.
  if (mode_ == Mode::kCount || met_.size() != at_) {
    return Verdict::kGo;
  }
  stopped_ = true;
  if (mode_ == Mode::kFail) {
    return Verdict::kFail;
  }
  crashed_ = true;
  // Runs before the caller plays out its own part of the crash, so the temporary file or half
  // removal made there comes after the loss.
  if (lose_) {
    lose();
  }
  return Verdict::kCrash;
}

base::Error Faults::alive() const {
  base::MutexLock hold(mu_);
  return crashed_ ? kInjected : base::Error();
}

void Faults::appended(const std::string& path, uint64_t before) {
  base::MutexLock hold(mu_);
  for (const auto& [p, size] : appends_) {
    if (p == path) {
      return;  // the size before the first unsynced append counts
    }
  }
  // An append from 0 to 10 bytes and one from 10 to 30 leave a single note of 0, so a power cut
  // keeps 15 bytes.
  appends_.emplace_back(path, before);
}

void Faults::linked(const std::string& path) {
  base::MutexLock hold(mu_);
  links_.push_back(path);
}

void Faults::synced() {
  base::MutexLock hold(mu_);
  appends_.clear();
  links_.clear();
}

void Faults::lose() {
  for (const auto& [path, before] : appends_) {
    uint64_t now = sizeOf(path);
    // A file that has gone or shrunk since its append is left alone. One that grew from 10 to 25
    // bytes is cut to 10 + 15 / 2 = 17.
    if (now > before) {
      static_cast<void>(::truncate(path.c_str(), static_cast<off_t>(before + (now - before) / 2)));
    }
  }
  // A hard link is one more name for a file, so removing it leaves the source name and its bytes.
  for (const std::string& path : links_) {
    ::unlink(path.c_str());
  }
  appends_.clear();
  links_.clear();
}

base::Error Faulty::point(std::string_view op, std::string_view name) {
  // A failed, crashing or dead point looks the same to the caller; in each case the FS is not
  // touched.
  bool go = faults_->meet(fmt::format("{} {}", op, name)) == Faults::Verdict::kGo;
  return go ? base::Error() : kInjected;
}

base::Error Faulty::written(std::string_view op, std::string_view name, base::ByteView data,
                            bool replace) {
  Faults::Verdict v = faults_->meet(fmt::format("{} {}", op, name));
  // A point after the crash gives kDead instead, so the leftover is written once. The qualified
  // FS::Write goes past the override and meets no further point; `name` itself keeps its old
  // content.
  if (v == Faults::Verdict::kCrash) {
    // Killed between the temporary file's sync and its rename.
    static_cast<void>(FS::Write(leftOver(name), data));
  }
  if (v != Faults::Verdict::kGo) {
    return kInjected;
  }
  return replace ? FS::Write(name, data) : FS::WriteNew(name, data);
}

base::Result<bool> Faulty::Exists(std::string_view name) {
  VELT_TRY(faults_->alive());
  return FS::Exists(name);
}

base::Result<std::vector<std::string>> Faulty::List(std::string_view prefix) {
  VELT_TRY(faults_->alive());
  return FS::List(prefix);
}

base::Result<std::vector<Listed>> Faulty::Catalog(std::string_view prefix) {
  VELT_TRY(faults_->alive());
  return FS::Catalog(prefix);
}

base::Result<std::vector<std::string>> Faulty::Files(std::string_view dir) {
  VELT_TRY(faults_->alive());
  return FS::Files(dir);
}

base::Result<base::Bytes> Faulty::Read(std::string_view name, size_t limit) {
  VELT_TRY(faults_->alive());
  return FS::Read(name, limit);
}

base::Result<base::HugeBytes> Faulty::ReadLarge(std::string_view name, size_t limit) {
  VELT_TRY(faults_->alive());
  return FS::ReadLarge(name, limit);
}

base::Result<std::string> Faulty::Identity() {
  VELT_TRY(faults_->alive());
  return FS::Identity();
}

base::Result<std::optional<Stamp>> Faulty::StampOf(std::string_view dir) {
  VELT_TRY(faults_->alive());
  return FS::StampOf(dir);
}

base::Error Faulty::Append(std::string_view name, base::ByteView data) {
  VELT_TRY(point("append", name));
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  // The size has to be read before the append. The note stays even if the append fails, as part of
  // the data may have reached the file.
  faults_->appended(p, sizeOf(p));
  return FS::Append(name, data);
}

base::Error Faulty::Write(std::string_view name, base::ByteView data) {
  return written("write", name, data, true);
}

base::Error Faulty::WriteNew(std::string_view name, base::ByteView data) {
  return written("write new", name, data, false);
}

base::Error Faulty::Remove(std::string_view name) {
  VELT_TRY(point("remove", name));
  return FS::Remove(name);
}

base::Error Faulty::RemoveFolder(std::string_view dir) {
  VELT_TRY(point("remove folder", dir));
  return FS::RemoveFolder(dir);
}

base::Error Faulty::MakeFolders(std::string_view dir, const std::vector<std::string>& names) {
  VELT_TRY(point("make folders in", dir));
  return FS::MakeFolders(dir, names);
}

base::Result<base::Fd> Faulty::Lock(std::string_view dir) {
  VELT_TRY(point("lock", dir));
  return FS::Lock(dir);
}

base::Result<std::optional<base::Fd>> Faulty::TryLock(std::string_view dir) {
  VELT_TRY(point("try lock", dir));
  return FS::TryLock(dir);
}

base::Error Faulty::LinkTo(std::string_view name, FS& to, std::string_view as, size_t limit) {
  VELT_TRY(point("link", name));
  base::Error err = FS::LinkTo(name, to, as, limit);
  if (!err) {
    // The link lies in the other store, so the path to undo is taken from `to`.
    VELT_ASSIGN_OR_RETURN(std::string q, to.path(as));
    faults_->linked(q);
  }
  return err;
}

base::Error Faulty::Sync() {
  VELT_TRY(point("sync", Root()));
  VELT_TRY(FS::Sync());
  // Reached after the real sync succeeded; had it failed, the notes would stay and a later power
  // cut would still undo them.
  faults_->synced();
  return {};
}

base::Error Faulty::RemoveAll(const std::vector<std::string>& names) {
  // The whole batch is one point, named by its count and not by its names.
  Faults::Verdict v = faults_->meet(fmt::format("remove {} names", names.size()));
  if (v == Faults::Verdict::kGo) {
    return FS::RemoveAll(names);
  }
  // The half is rounded up: of 5 names the first 3 go, and a single name goes too. A plain failure
  // removes none.
  if (v == Faults::Verdict::kCrash && !names.empty()) {
    // Killed part-way through.
    std::vector<std::string> first(names.begin(), names.begin() + (names.size() + 1) / 2);
    static_cast<void>(FS::RemoveAll(first));
  }
  return kInjected;
}

}  // namespace velt::store
