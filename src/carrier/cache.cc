// The cache a machine keeps in a carrier: one whole sealed file and a log
// of sealed records beside it, in .velt/cache, named with nameKey from the
// machine's identity, each box bound to its name and the anchor.
//
//   log = *(len:u32 box)   ; a record that does not open ends the log
#include <unistd.h>

#include <cstring>

#include "base/io.h"
#include "base/utf8.h"
#include "carrier/carrier.h"
#include "frame/big_endian.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kCacheDir = ".velt/cache";
// A whole cache file is read up to this size.
constexpr size_t kCacheLimit = size_t{1} << 30;

// What tells this machine from another one: its machine identity, else its
// host name.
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

base::Result<std::string> Carrier::cacheName(std::string_view kind) {
  VELT_TRY(closed());
  static const std::string kMachine = machine();
  std::string tag = "cache:" + std::string(kind) + ":";
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        mac_->Sum(base::AsBytes(tag), base::AsBytes(kMachine)));
  return std::string(kCacheDir) + "/" + base::Hex(base::ByteView(mac).first(16));
}

base::Bytes Carrier::cacheAd(const std::string& name) const {
  base::Bytes ad(name.begin(), name.end());
  ad.insert(ad.end(), anchor_.view().begin(), anchor_.view().end());
  return ad;
}

base::Result<std::optional<Carrier::Cached>> Carrier::ReadCache() {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("base"));
  base::Result<base::HugeBytes> bytes = store_->ReadLarge(name, kCacheLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound)) {
      return std::optional<Cached>();
    }
    return bytes.error();
  }
  Cached out{std::move(bytes).value(), {}};
  base::Result<base::ByteView> plain = box_->OpenWithin(out.held, cacheAd(name));
  if (!plain.ok()) {
    return std::optional<Cached>();  // damaged: as good as missing
  }
  out.plain = *plain;
  return std::optional<Cached>(std::move(out));
}

base::Error Carrier::WriteCache(base::ByteView plaintext) {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("base"));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, box_->Seal(plaintext, cacheAd(name)));
  return store_->Write(name, box);
}

base::Result<std::vector<base::Bytes>> Carrier::ReadCacheLog() {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("log"));
  std::vector<base::Bytes> records;
  base::Result<base::Bytes> bytes = store_->Read(name, kCacheLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound)) {
      return records;
    }
    return bytes.error();
  }
  base::Bytes ad = cacheAd(name);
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
  return store_->Append(name, record);
}

base::Error Carrier::DropCacheLog() {
  VELT_ASSIGN_OR_RETURN(std::string name, cacheName("log"));
  return store_->Remove(name);
}

}  // namespace velt::carrier
