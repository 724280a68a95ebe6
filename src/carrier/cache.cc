// The cache a machine keeps for a carrier (the checkpoint): one whole
// sealed file and a log of sealed records beside it, in the user's cache
// folder ($XDG_CACHE_HOME/velt, else ~/.cache/velt), never in the carrier:
// it is this machine's alone, so it is never synced, and a carrier on a
// medium that cannot be written still keeps one. Its names are made with
// nameKey from the machine's identity and the carrier folder's (its device,
// file number and birth), so they reveal nothing, and a copy of the folder
// is another carrier here, with a cache of its own. Each box is bound to its
// name and the anchor.
//
//   log = *(len:u32 box)   ; a record that does not open ends the log
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/io.h"
#include "base/path.h"
#include "base/utf8.h"
#include "carrier/carrier.h"
#include "carrier/hidden.h"
#include "frame/big_endian.h"
#include "store/open.h"

namespace velt::carrier {

namespace {

// A whole cache file is read up to this size.
constexpr size_t kCacheLimit = size_t{1} << 30;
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

std::string CacheFolder() {
  // Only an absolute XDG_CACHE_HOME counts; a relative one is ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/velt";
  }
  std::string home = base::HomeFolder();
  return home.empty() ? std::string() : home + "/.cache/velt";
}

base::Result<std::string> Carrier::cacheName(std::string_view kind) {
  VELT_TRY(closed());
  if (cache_ == nullptr) {
    std::string folder = CacheFolder();
    VELT_ASSIGN_OR_RETURN(std::string identity, store_->Identity());
    if (folder.empty() || identity.empty()) {
      return base::Error::New("carrier: no cache folder for this carrier");
    }
    static const std::string kMachine = machine();
    cache_tag_ = kMachine + '\0' + identity;
    cache_ = store::Open(folder);
  }
  std::string tag = "cache:" + std::string(kind) + ":";
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        mac_->Sum(base::AsBytes(tag), base::AsBytes(cache_tag_)));
  return base::Hex(base::ByteView(mac).first(16));
}

base::Bytes Carrier::cacheAd(const std::string& name) const {
  base::Bytes ad(name.begin(), name.end());
  ad.insert(ad.end(), anchor_.view().begin(), anchor_.view().end());
  return ad;
}

base::Result<std::optional<Carrier::Cached>> Carrier::ReadCache() {
  base::Result<std::string> name = cacheName("base");
  if (!name.ok()) {
    return std::optional<Cached>();  // nowhere to keep one: there is none
  }
  base::Result<base::HugeBytes> bytes = cache_->ReadLarge(*name, kCacheLimit);
  if (!bytes.ok()) {
    return std::optional<Cached>();  // unreadable, whatever the reason: there is none
  }
  Cached out{std::move(bytes).value(), {}};
  base::Result<base::ByteView> plain = box_->OpenWithin(out.held, cacheAd(*name));
  if (!plain.ok()) {
    return std::optional<Cached>();  // damaged: as good as missing
  }
  out.plain = *plain;
  return std::optional<Cached>(std::move(out));
}

base::Error Carrier::WriteCache(base::ByteView plaintext) {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("base"));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, box_->Seal(plaintext, cacheAd(name)));
  VELT_TRY(cache_->Write(name, box));
  clearCacheLeftovers();
  return {};
}

void Carrier::clearCacheLeftovers() {
  // Folds are rare; each clears what killed ones left in the folder.
  DIR* dir = ::opendir(cache_->Root().c_str());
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

base::Result<std::vector<base::Bytes>> Carrier::ReadCacheLog() {
  std::vector<base::Bytes> records;
  base::Result<std::string> name = cacheName("log");
  if (!name.ok()) {
    return records;
  }
  base::Result<base::Bytes> bytes = cache_->Read(*name, kCacheLimit);
  if (!bytes.ok()) {
    return records;
  }
  base::Bytes ad = cacheAd(*name);
  frame::Cursor in(*bytes);
  while (!in.empty()) {
    std::optional<uint32_t> size = in.U32();
    std::optional<base::ByteView> box = size.has_value() ? in.Take(*size) : std::nullopt;
    if (!box.has_value()) {
      break;  // cut short by a crash
    }
    base::Bytes record(box->begin(), box->end());
    if (box_->OpenInPlace(record, ad)) {
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

base::Error Carrier::AppendCacheLog(base::ByteView plaintext) {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("log"));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, box_->Seal(plaintext, cacheAd(name)));
  base::Bytes record;
  record.reserve(4 + box.size());
  frame::AppendU32(record, static_cast<uint32_t>(box.size()));
  record.insert(record.end(), box.begin(), box.end());
  return cache_->Append(name, record);
}

base::Error Carrier::DropCacheLog() {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("log"));
  return cache_->Remove(name);
}

base::Error Carrier::DropOldCache() {
  // Kept in the carrier by earlier versions, and synced from there.
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> files, store_->Files(Folder(kCacheFolder)));
  for (const std::string& file : files) {
    VELT_TRY(store_->Remove(file));
  }
  return store_->RemoveFolder(Folder(kCacheFolder));
}

}  // namespace velt::carrier
