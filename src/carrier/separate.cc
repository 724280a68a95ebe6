// Moving another carrier's history out of this folder into a folder of its
// own beside it (carrier.h, Others), under the writer lock:
//
//   1. every file here that opens under its keys: objects, references and
//      their conflict copies, keyring batches, drop marks and their copies, and
//      the copies of its velt.json; nothing moves while one of its branches
//      names an object that has not arrived;
//   2. the folder: NAME-2, or the first NAME-k that is free or holds that
//      carrier already (a move begun, or made on another device and synced);
//   3. a free one is built in .velt/parting/NAME-k from hard links to the
//      very files (copies where the disk has no links), the first copy of
//      its velt.json as velt.json, the disk synced, and renamed into place
//      whole; one holding it gets what it lacks the same way;
//   4. only once the folder holds every file are they removed from here,
//      the copies of its velt.json last.
//
// A kill at any point leaves this folder as it was, or the new folder whole
// beside it; the next writer here finishes the job from where it stopped.
// Two devices doing it at once build the same folder from the same bytes.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <tuple>

#include "carrier/copy_name.h"
#include "carrier/foreign.h"
#include "carrier/hidden.h"
#include "carrier/objects.h"
#include "carrier/ref_box.h"
#include "store/open.h"

namespace velt::carrier {

namespace {

// Folders beside this one tried for a free name.
constexpr int kMostBeside = 1000;
// The largest file moved: a descriptor or a keyring batch; objects and
// references are smaller.
constexpr size_t kMoveLimit = kDescriptorLimit;

std::string withoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') {
    s.pop_back();
  }
  return s;
}

enum class Holds { kNothing, kIt, kOther };

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What the folder `path` holds for the carrier `anchor`: nothing (there is
// no such folder, or an empty one), that carrier (its velt.json, or, while a
// sync engine brings it, one of its references opening with `box`, when one
// is given), or something else.
Holds holds(const std::string& path, const frame::ID& anchor, crypto::Box* box) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Holds::kNothing : Holds::kOther;
  }
  if (!S_ISDIR(st.st_mode)) {
    return Holds::kOther;
  }
  store::FS there(path);
  base::Result<base::Bytes> text = there.Read(kDescriptorName, kDescriptorLimit);
  if (text.ok()) {
    base::Result<Descriptor> d = DecodeDescriptor(base::AsText(*text));
    return d.ok() && d->anchor == anchor.String() ? Holds::kIt : Holds::kOther;
  }
  if (!base::Is(text.error(), kNotFound)) {
    return Holds::kOther;
  }
  base::Result<std::vector<std::string>> refs = there.Files(Folder(kRefsFolder));
  if (refs.ok() && box != nullptr) {
    for (const std::string& file : *refs) {
      base::Result<base::Bytes> sealed = there.Read(file, kObjectLimit);
      if (sealed.ok() && sealed->size() >= crypto::kBoxOverhead) {
        base::Bytes out(sealed->size() - crypto::kBoxOverhead);
        if (!box->Open(*sealed, base::AsBytes(file), out)) {
          return Holds::kIt;
        }
      }
    }
  }
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) && !ec ? Holds::kNothing : Holds::kOther;
}

// The name of a copy of the reference file `file` that holds another head
// than the one its folder holds, in a sync engine's shape, so that the
// carrier there reads it as a further head of its branch.
std::string headCopyName(const std::string& file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return fmt::format("{}.sync-conflict-{}-VELT", file, stamp);
}

base::Error syncFolder(const std::string& path) {
  base::Fd dir(base::OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) {
    return base::PathError("open", path, errno);
  }
  return base::SyncDir(dir.get(), path);
}

std::string plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

base::Result<Core::Beside> Core::besideFor(const frame::ID& anchor, crypto::Box* box) {
  auto* here = dynamic_cast<store::FS*>(store_.get());
  if (here == nullptr) {
    return base::Error::New("this carrier is kept in no folder of a disk");
  }
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(here->Root(), ec);
  if (ec) {
    return base::PathError("absolute", here->Root(), ec.value());
  }
  std::filesystem::path clean(withoutSlash(root.lexically_normal().string()));
  std::string name = clean.filename().string();
  std::string parent = clean.parent_path().string();
  if (name.empty() || name == "." || name == ".." || parent.empty() || clean == clean.root_path()) {
    return base::Error::New("this carrier's folder has no folder beside it");
  }
  // Shown as the carrier's own folder was named, when its last part is its
  // name.
  std::string given = withoutSlash(here->Root());
  size_t slash = given.rfind('/');
  std::string given_name = slash == std::string::npos ? given : given.substr(slash + 1);
  std::string shown_dir = given_name == name
                              ? given.substr(0, slash == std::string::npos ? 0 : slash + 1)
                              : withoutSlash(parent) + "/";
  for (int k = 2; k <= kMostBeside; ++k) {
    std::string next = fmt::format("{}-{}", name, k);
    std::string path = (std::filesystem::path(parent) / next).string();
    Holds h = holds(path, anchor, box);
    if (h != Holds::kOther) {
      return Beside{path, shown_dir + next, h == Holds::kIt};
    }
  }
  return base::Errorf("no free name for a folder beside {}", given);
}

void Core::separate() {
  // No history to move: what is left in the building folder (of a move
  // finished, or another device's that a sync engine brought) goes; its
  // files are links to, or copies of, files kept elsewhere.
  if (foreign_.empty()) {
    if (auto* here = dynamic_cast<store::FS*>(store_.get())) {
      std::string root = withoutSlash(here->Root());
      std::string parting = root + "/" + std::string(Folder(kPartingFolder));
      struct stat st;
      if (::lstat(parting.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          !isLink(root + "/" + std::string(kStoreDir))) {
        std::error_code ec;
        std::filesystem::remove_all(parting, ec);
      }
    }
    return;
  }
  for (size_t i = 0; i < foreign_.size();) {
    std::string note;
    base::Error err = separateOne(*foreign_[i], note);
    if (err) {
      note = fmt::format(
          "another ledger's history is in this folder, and moving it into a folder of its own "
          "failed ({}); it stays here, skipped, and the next write tries again",
          err.Message());
    }
    if (!note.empty() && (notes_.empty() || notes_.back() != note)) {
      notes_.push_back(note);
    }
    if (!err && !note.empty()) {
      foreign_.erase(foreign_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  if (foreign_.empty()) {
    own_objects_.clear();
  }
}

base::Error Core::separateOne(Foreign& f, std::string& note) {
  auto* here = dynamic_cast<store::FS*>(store_.get());
  if (here == nullptr) {
    return base::Error::New("this carrier is kept in no folder of a disk");
  }
  // 1. Its files, read under the lock.
  std::vector<std::string> files;
  size_t branches = 0;  // its own references here, copies not counted
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> listed, store_->List(".velt/objects"));
  for (const std::string& name : listed) {
    if (!Objects::IsName(name)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(bool theirs, foreignObject(name));
    if (theirs && f.objects.contains(name)) {
      files.push_back(name);
    }
  }
  std::vector<frame::ID> heads;
  for (std::string_view dir : {kRefsFolder, kBatchesFolder, kDroppedFolder}) {
    VELT_ASSIGN_OR_RETURN(std::vector<std::string> in, store_->Files(Folder(dir)));
    for (const std::string& file : in) {
      std::optional<std::string> place = PlaceOf(file, dir);
      if (!place.has_value()) {
        continue;
      }
      bool original = *place == file;
      base::Result<base::Bytes> box = store_->Read(file, kMoveLimit);
      if (!box.ok()) {
        if (base::Is(box.error(), kNotFound) || base::Is(box.error(), kOverLimit) ||
            base::Is(box.error(), base::kNotRegular)) {
          continue;
        }
        return box.error();
      }
      if (box->size() < crypto::kBoxOverhead) {
        continue;
      }
      base::Bytes plain(box->size() - crypto::kBoxOverhead);
      if (f.box->Open(*box, base::AsBytes(*place), plain)) {
        continue;  // not its
      }
      files.push_back(file);
      if (dir == kRefsFolder) {
        std::optional<RefBox> ref = DecodeRefBox(plain);
        base::Result<frame::ID> id =
            ref.has_value() ? frame::ParseID(ref->id) : base::Result<frame::ID>(kCorrupt);
        if (id.ok()) {
          heads.push_back(*id);
        }
        branches += original ? 1 : 0;
      }
      base::WipeBytes(plain);
    }
  }
  std::vector<std::string> descriptors = {f.file};
  descriptors.insert(descriptors.end(), f.copies.begin(), f.copies.end());

  // 2. The folder it goes into. One holding it already (a move begun) is
  // finished whatever is left here; a new one is made only for a history
  // whose every branch names an event that is here: else it is still
  // arriving.
  VELT_ASSIGN_OR_RETURN(Beside to, besideFor(f.anchor, &*f.box));
  if (!to.exists) {
    if (branches == 0) {
      return {};  // none of its history here, only its velt.json
    }
    for (const frame::ID& head : heads) {
      VELT_ASSIGN_OR_RETURN(std::string object, ObjectName(*f.mac, head));
      if (!f.objects.contains(object)) {
        return {};
      }
    }
  }
  if (!to.exists) {
    // 3. Built whole here, then renamed into place.
    std::string root = withoutSlash(here->Root());
    std::string parting = root + "/" + std::string(Folder(kPartingFolder));
    std::string built = parting + "/" + std::filesystem::path(to.path).filename().string();
    if (isLink(root + "/" + std::string(kStoreDir)) || isLink(parting) || isLink(built)) {
      return base::Errorf("{} is a symbolic link or lies below one; a carrier never follows one",
                          built);
    }
    VELT_TRY(base::MakeDirs(built, 0700));
    std::shared_ptr<store::FS> into = store::Open(built);
    for (const std::string& file : files) {
      base::Error err = here->LinkTo(file, *into, file, kMoveLimit);
      if (err && !base::Is(err, base::kExists)) {
        return err;
      }
    }
    for (size_t i = 0; i < descriptors.size(); ++i) {
      base::Error err = here->LinkTo(descriptors[i], *into,
                                     i == 0 ? kDescriptorName : descriptors[i], kMoveLimit);
      if (err && !base::Is(err, base::kExists)) {
        return err;
      }
    }
    VELT_TRY(into->Sync());
    if (::rename(built.c_str(), to.path.c_str()) != 0) {
      int err = errno;
      if (err != EEXIST && err != ENOTEMPTY) {
        return base::PathError("rename", built, err);
      }
      // Made meanwhile, by a sync engine bringing another device's move:
      // what it lacks is given to it below.
      VELT_ASSIGN_OR_RETURN(to, besideFor(f.anchor, &*f.box));
      if (!to.exists) {
        return base::PathError("rename", built, err);
      }
    } else {
      VELT_TRY(syncFolder(std::filesystem::path(to.path).parent_path().string()));
      VELT_TRY(syncFolder(parting));
    }
    std::error_code ec;
    std::filesystem::remove_all(built, ec);  // what a move made meanwhile left here
  }
  std::shared_ptr<store::FS> there = store::Open(to.path);
  if (to.exists) {
    // The folder holds it already: it gets what it lacks. A reference it
    // holds with other bytes keeps its own, and this one's head comes as a
    // further head of the branch, joined by the next write there.
    for (const std::string& file : files) {
      base::Error err = here->LinkTo(file, *there, file, kMoveLimit);
      if (!err || !base::Is(err, base::kExists)) {
        VELT_TRY(err);
        continue;
      }
      if (!file.starts_with(kRefsFolder)) {
        continue;  // named by its content: the same
      }
      base::Result<base::Bytes> mine = store_->Read(file, kMoveLimit);
      base::Result<base::Bytes> theirs = there->Read(file, kMoveLimit);
      if (mine.ok() && theirs.ok() && *mine != *theirs &&
          CopiedHidden(file, kRefsFolder) == std::nullopt) {
        base::Error copied = here->LinkTo(file, *there, headCopyName(file), kMoveLimit);
        if (copied && !base::Is(copied, base::kExists)) {
          return copied;
        }
      }
    }
    base::Result<base::Bytes> held = there->Read(kDescriptorName, kDescriptorLimit);
    for (size_t i = 0; i < descriptors.size(); ++i) {
      base::Result<base::Bytes> mine = store_->Read(descriptors[i], kDescriptorLimit);
      if (!mine.ok()) {
        return mine.error();
      }
      // Its velt.json, or a copy of it the carrier there unites with its own.
      std::string as;
      if (!held.ok() && i == 0) {
        as = kDescriptorName;
      } else if (!held.ok() || *held != *mine) {
        as = descriptors[i];
      } else {
        continue;
      }
      base::Error err = here->LinkTo(descriptors[i], *there, as, kMoveLimit);
      if (err && !base::Is(err, base::kExists)) {
        return err;
      }
    }
    VELT_TRY(there->Sync());
  }
  // 4. Whole there: the files go from here, the copies of velt.json last.
  for (const std::string& file : files) {
    VELT_ASSIGN_OR_RETURN(bool in, there->Exists(file));
    if (!in) {
      return base::Errorf("{} did not reach {}", file, to.shown);
    }
  }
  VELT_TRY(here->RemoveAll(files));
  VELT_TRY(here->RemoveAll(descriptors));
  // What the ledger there holds now.
  size_t objects = 0, keys = 0;
  branches = 0;
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> held, there->List(".velt"));
  for (const std::string& file : held) {
    objects += Objects::IsName(file) ? 1 : 0;
    branches += IsRefFile(file) ? 1 : 0;
    std::optional<std::string_view> key = InFolder(file, kBatchesFolder);
    keys += key.has_value() && IsHidden(*key) ? 1 : 0;
  }
  // The building folder, when nothing else is being built in it.
  std::ignore = store_->RemoveFolder(Folder(kPartingFolder));
  note = fmt::format(
      "another ledger's history was in this folder (a sync engine had put two ledgers made apart "
      "under one name): it is now a ledger of its own, {} (anchor {}), moved whole: it holds "
      "{}, {} and {}; both open",
      to.shown, f.anchor.Short(), plural(objects, "event", "events"),
      plural(branches, "branch", "branches"), plural(keys, "key file", "key files"));
  return {};
}

}  // namespace velt::carrier
