// The files a machine keeps for a carrier's checkpoint: one whole sealed
// base and a log of sealed records beside it, in the user's cache folder
// ($XDG_CACHE_HOME/velt, else ~/.cache/velt), never in the carrier: they
// are this machine's alone, so they are never synced, and a carrier on a
// medium that cannot be written still keeps them. Their names are made with
// nameKey from the machine's identity and the carrier folder's (its device,
// file number and birth), so they reveal nothing, and a copy of the folder
// is another carrier here, with checkpoint files of its own. Each box is
// bound to its name and the anchor.
//
//   log = *(len:u32 box)   ; a record that does not open ends the log
//
// Each base names its log (earlier versions kept one log for every base),
// so a base written by a child process while the parent appends to the
// log the new base names loses none of those records.
#include "carrier/checkpoint_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/io.h"
#include "base/path.h"
#include "base/utf8.h"
#include "carrier/core.h"
#include "carrier/hidden.h"
#include "frame/big_endian.h"
#include "store/open.h"

namespace velt::carrier {

namespace {

// A whole checkpoint file is read up to this size.
constexpr size_t kFileLimit = size_t{1} << 30;
// A temporary file this old in the cache folder is what a killed writer
// left: no write takes so long.
constexpr auto kLeftOver = std::chrono::minutes(10);

// What tells this machine from another one (a home folder may be shared):
// its machine identity, else its host name.
std::string machine() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    base::Result<base::Bytes> id = base::ReadFileLimited(path, 256);
    if (id.ok() && !id->empty()) {
      return std::string(base::TrimSpace(base::AsText(*id)));
    }
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    return host;
  }
  return "";
}

}  // namespace

std::string CheckpointFolder() {
  // Only an absolute XDG_CACHE_HOME counts; a relative one is ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/velt";
  }
  std::string home = base::HomeFolder();
  return home.empty() ? std::string() : home + "/.cache/velt";
}

base::Result<std::string> CheckpointFiles::fileName(std::string_view kind) {
  VELT_TRY(c_.closed());
  if (folder_ == nullptr) {
    std::string folder = CheckpointFolder();
    VELT_ASSIGN_OR_RETURN(std::string identity, c_.store_->Identity());
    if (folder.empty() || identity.empty()) {
      return base::Error::New("carrier: no cache folder for this carrier");
    }
    static const std::string kMachine = machine();
    tag_ = kMachine + '\0' + identity;
    folder_ = store::Open(folder);
  }
  std::string tag = "cache:" + std::string(kind) + ":";
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        c_.mac_->Sum(base::AsBytes(tag), base::AsBytes(tag_)));
  return base::Hex(base::ByteView(mac).first(16));
}

base::Bytes CheckpointFiles::adFor(const std::string& name) const {
  base::Bytes ad(name.begin(), name.end());
  ad.insert(ad.end(), c_.anchor_.view().begin(), c_.anchor_.view().end());
  return ad;
}

base::Result<std::optional<CheckpointFiles::Base>> CheckpointFiles::ReadBase() {
  base::Result<std::string> name = fileName("base");
  if (!name.ok()) {
    return std::optional<Base>();  // nowhere to keep one: there is none
  }
  base::Result<base::HugeBytes> bytes = folder_->ReadLarge(*name, kFileLimit);
  if (!bytes.ok()) {
    return std::optional<Base>();  // unreadable, whatever the reason: there is none
  }
  Base out{std::move(bytes).value(), {}};
  base::Result<base::ByteView> plain = c_.box_->OpenWithin(out.held, adFor(*name));
  if (!plain.ok()) {
    return std::optional<Base>();  // damaged: as good as missing
  }
  out.plain = *plain;
  return std::optional<Base>(std::move(out));
}

base::Error CheckpointFiles::WriteBase(base::ByteView plaintext) {
  VELT_ASSIGN_OR_RETURN(std::string name, fileName("base"));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, c_.box_->Seal(plaintext, adFor(name)));
  VELT_TRY(folder_->Write(name, box));
  clearLeftovers();
  return {};
}

void CheckpointFiles::clearLeftovers() {
  // Folds are rare; each clears what killed ones left in the folder.
  DIR* dir = ::opendir(folder_->Root().c_str());
  if (dir == nullptr) {
    return;
  }
  const auto now = std::chrono::system_clock::now();
  while (dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    struct stat st;
    if (!name.starts_with(base::kTempPrefix) ||
        ::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > kLeftOver) {
      ::unlinkat(::dirfd(dir), ent->d_name, 0);
    }
  }
  ::closedir(dir);
}

namespace {

std::string logKind(std::string_view log) {
  return log.empty() ? std::string("log") : "log:" + std::string(log);
}

}  // namespace

base::Result<std::vector<base::Bytes>> CheckpointFiles::ReadLog(std::string_view log) {
  std::vector<base::Bytes> records;
  base::Result<std::string> name = fileName(logKind(log));
  if (!name.ok()) {
    return records;
  }
  base::Result<base::Bytes> bytes = folder_->Read(*name, kFileLimit);
  if (!bytes.ok()) {
    return records;
  }
  base::Bytes ad = adFor(*name);
  frame::Cursor in(*bytes);
  while (!in.empty()) {
    std::optional<uint32_t> size = in.U32();
    std::optional<base::ByteView> box = size.has_value() ? in.Take(*size) : std::nullopt;
    if (!box.has_value()) {
      break;  // cut short by a crash
    }
    base::Bytes record(box->begin(), box->end());
    if (c_.box_->OpenInPlace(record, ad)) {
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

base::Error CheckpointFiles::AppendLog(std::string_view log, base::ByteView plaintext) {
  base::Bytes one(plaintext.begin(), plaintext.end());
  return AppendLog(log, std::span<const base::Bytes>(&one, 1));
}

base::Error CheckpointFiles::AppendLog(std::string_view log,
                                       std::span<const base::Bytes> plaintexts) {
  if (plaintexts.empty()) {
    return {};
  }
  VELT_ASSIGN_OR_RETURN(std::string name, fileName(logKind(log)));
  base::Bytes ad = adFor(name);
  base::Bytes records;
  for (const base::Bytes& plaintext : plaintexts) {
    VELT_ASSIGN_OR_RETURN(base::Bytes box, c_.box_->Seal(plaintext, ad));
    frame::AppendU32(records, static_cast<uint32_t>(box.size()));
    records.insert(records.end(), box.begin(), box.end());
  }
  return folder_->Append(name, records);
}

base::Error CheckpointFiles::DropLog(std::string_view log) {
  VELT_ASSIGN_OR_RETURN(std::string name, fileName(logKind(log)));
  return folder_->Remove(name);
}

base::Error CheckpointFiles::BeforeFork() {
  VELT_ASSIGN_OR_RETURN(std::string name, fileName("base"));
  static_cast<void>(name);
  return {};
}

void CheckpointFiles::AfterFork() { folder_ = store::Open(folder_->Root()); }

base::Error CheckpointFiles::WriteBaseAside(base::ByteView plaintext) {
  VELT_ASSIGN_OR_RETURN(std::string name, fileName("base"));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, c_.box_->Seal(plaintext, adFor(name)));
  const std::string& root = folder_->Root();
  base::Fd dir(base::OpenRetry(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return base::PathError("open", root, errno);
  }
  // One child at a time per process; its number tells it from others'.
  std::string temp = std::string(base::kTempPrefix) + "base-" + std::to_string(::getpid());
  base::Fd fd(base::OpenAtRetry(dir.get(), temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return base::PathError("open", root + "/" + temp, errno);
  }
  constexpr size_t kStep = size_t{1} << 20;
  base::ByteView rest = box;
  for (off_t at = 0; !rest.empty();) {
    size_t n = std::min(kStep, rest.size());
    base::Error err = base::WriteAll(fd.get(), base::AsText(rest.first(n)), temp);
    if (err) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      return err;
    }
    ::sync_file_range(
        fd.get(), at, static_cast<off_t>(n),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    at += static_cast<off_t>(n);
    rest = rest.subspan(n);
  }
  if (base::Error err = fd.Close(temp)) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return err;
  }
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return base::PathError("rename", root + "/" + name, e);
  }
  return {};
}

base::Error CheckpointFiles::dropOldInCarrier() {
  // Kept in the carrier by earlier versions, and synced from there.
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> files, c_.store_->Files(Folder(kOldCacheFolder)));
  for (const std::string& file : files) {
    VELT_TRY(c_.store_->Remove(file));
  }
  return c_.store_->RemoveFolder(Folder(kOldCacheFolder));
}

}  // namespace velt::carrier
