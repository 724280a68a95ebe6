// Objects and references: sealed under objKey, each with its own store name
// as associated data, and stored under names hidden with nameKey.
//
//   object id  → .velt/objects/<h[0:2]>/<h[2:32]>, h = hex of the first 16
//                bytes of HMAC(nameKey, "object:" ‖ id); content: the frame
//   reference n → .velt/refs/<h>, h = hex of the first 16 bytes of
//                HMAC(nameKey, "ref:" ‖ n); content: {"name":n,"id":"<hex>"}
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "base/json.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "carrier/carrier.h"
#include "carrier/hidden.h"
#include "carrier/ref_box.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kObjectsDir = ".velt/objects";
constexpr std::string_view kRefsDir = ".velt/refs";
constexpr std::string_view kObjectTag = "object:";
constexpr std::string_view kRefTag = "ref:";
constexpr size_t kNameBytes = 16;  // of the HMAC, in a store name

}  // namespace

base::Error CheckBranchName(std::string_view name) {
  // A name that is not valid UTF-8 would come back altered from the JSON in
  // its box, no longer matching its own store name, and every later Refs
  // would fail; such a name is refused with the others.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
      !base::ValidUTF8(name)) {
    return base::Errorf("carrier: bad branch name {}", base::Quote(name));
  }
  // Names are printed: one that could steer a terminal is not taken.
  if (base::HasControl(name)) {
    return base::Errorf(
        "carrier: bad branch name {}: a name holds no control characters (C0, DEL, C1, "
        "bidirectional controls)",
        base::Quote(name));
  }
  // A reference is read back only up to the object limit: a name whose box
  // would be larger would make every later command fail on it.
  size_t box = EncodeRefBox(std::string(name), frame::ID()).size() + crypto::kBoxOverhead;
  if (box > kObjectLimit) {
    return base::Errorf(
        "carrier: bad branch name of {} bytes: its reference would take {} bytes, and at most "
        "{} are read back",
        name.size(), box, kObjectLimit);
  }
  return {};
}

base::Result<std::string> ObjectName(crypto::Mac& mac, const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest sum, mac.Sum(base::AsBytes(kObjectTag), id.view()));
  std::string h = base::Hex(base::ByteView(sum).first(kNameBytes));
  std::string name;
  name.reserve(kObjectsDir.size() + 2 + h.size());
  name.append(kObjectsDir);
  name += '/';
  name.append(h, 0, 2);
  name += '/';
  name.append(h, 2);
  return name;
}

namespace {

base::Result<base::Bytes> readObject(store::Store& store, crypto::Box& box, const std::string& name,
                                     const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(base::Bytes bytes, store.Read(name, kObjectLimit));
  if (box.OpenInPlace(bytes, base::AsBytes(name))) {
    return base::Wrapf(kCorrupt, "{}: {}", id.Short());
  }
  // Every byte compared, without stopping at the first difference.
  frame::ID got = frame::Hash(bytes);
  if (CRYPTO_memcmp(got.bytes().data(), id.bytes().data(), frame::ID::kSize) != 0) {
    return base::Wrapf(kCorrupt, "{}: hash mismatch for {}", id.Short());
  }
  return bytes;
}

base::Result<Carrier::Named> openNamed(crypto::Box& box, crypto::Mac& mac, const std::string& name,
                                       base::Bytes bytes) {
  if (box.OpenInPlace(bytes, base::AsBytes(name))) {
    return base::Wrapf(kCorrupt, "{}: {}", name);
  }
  frame::ID id = frame::Hash(bytes);
  VELT_ASSIGN_OR_RETURN(std::string own, ObjectName(mac, id));
  if (own != name) {
    return base::Wrapf(kCorrupt, "{}: object is not in its own place ({})", name);
  }
  return Carrier::Named{id, std::move(bytes)};
}

base::Result<Carrier::Named> readNamed(store::Store& store, crypto::Box& box, crypto::Mac& mac,
                                       const std::string& name) {
  VELT_ASSIGN_OR_RETURN(base::Bytes bytes, store.Read(name, kObjectLimit));
  return openNamed(box, mac, name, std::move(bytes));
}

}  // namespace

base::Result<std::string> Carrier::objName(const frame::ID& id) {
  VELT_TRY(closed());
  return ObjectName(*mac_, id);
}

base::Result<std::string> Carrier::refName(std::string_view name) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        mac_->Sum(base::AsBytes(kRefTag), base::AsBytes(name)));
  std::string out(kRefsDir);
  out += '/';
  out += base::Hex(base::ByteView(mac).first(kNameBytes));
  return out;
}

Carrier::Stored Carrier::Put(base::ByteView raw) {
  frame::ID id = frame::Hash(raw);
  base::Result<std::string> name = objName(id);
  if (!name.ok()) {
    return {id, name.error()};
  }
  // Bytes whose box would exceed the read limit could never be read back.
  if (raw.size() + crypto::kBoxOverhead > kObjectLimit) {
    return {id, base::Wrapf(kOverLimit, "{}: {} ({} > {})", id.Short(),
                            raw.size() + crypto::kBoxOverhead, kObjectLimit)};
  }
  base::Result<bool> exists = store_->Exists(*name);
  if (!exists.ok()) {
    return {id, exists.error()};
  }
  if (!*exists) {
    // The first object of a folder makes all 256 folders at once, with one
    // sync: a young ledger's writes then cost no sync more than an old one's.
    std::string_view folder = std::string_view(*name).substr(0, kObjectsDir.size() + 3);
    base::Result<bool> folder_exists = store_->Exists(folder);
    if (!folder_exists.ok()) {
      return {id, folder_exists.error()};
    }
    if (!*folder_exists) {
      std::vector<std::string> all;
      all.reserve(256);
      for (int i = 0; i < 256; ++i) {
        all.push_back(fmt::format("{:02x}", i));
      }
      if (base::Error err = store_->MakeFolders(kObjectsDir, all)) {
        return {id, err};
      }
    }
    base::Result<base::Bytes> box = box_->Seal(raw, base::AsBytes(*name));
    if (!box.ok()) {
      return {id, box.error()};
    }
    return {id, store_->Write(*name, *box)};
  }
  base::Result<base::Bytes> stored = store_->Read(*name, kObjectLimit);
  if (!stored.ok()) {
    return {id, stored.error()};
  }
  if (box_->OpenInPlace(*stored, base::AsBytes(*name))) {
    return {id, base::Wrapf(kCorrupt, "{}: {}", id.Short())};
  }
  if (std::equal(stored->begin(), stored->end(), raw.begin(), raw.end())) {
    return {id, {}};
  }
  if (frame::Hash(*stored) == id) {
    return {id, base::Wrapf(kCollision, "{}: {}", id.Short())};
  }
  return {id, base::Wrapf(kCorrupt, "{}: hash mismatch for {}", id.Short())};
}

base::Result<base::Bytes> Carrier::Get(const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string name, objName(id));
  return readObject(*store_, *box_, name, id);
}

base::Error Carrier::Each(
    const std::function<base::Error(const frame::ID&, base::ByteView)>& visit) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store_->List(kObjectsDir));
  for (const std::string& name : names) {
    if (!IsObjectName(name)) {
      continue;  // a file that is not velt's (Strays lists it)
    }
    VELT_ASSIGN_OR_RETURN(bool theirs, foreignObject(name));
    if (theirs) {
      continue;  // another carrier's history (Others)
    }
    VELT_ASSIGN_OR_RETURN(Named object, GetNamed(name));
    VELT_TRY(visit(object.id, object.raw));
  }
  return {};
}

base::Result<std::vector<store::Listed>> Carrier::Objects() {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> listed, store_->Catalog(kObjectsDir));
  return withoutForeign(std::move(listed));
}

namespace {

std::string objectFolder(uint8_t folder) {
  std::string out(kObjectsDir);
  out += '/';
  out += base::Hex(base::ByteView(&folder, 1));
  return out;
}

}  // namespace

base::Result<Carrier::FolderStamps> Carrier::ObjectStamps() {
  VELT_TRY(closed());
  FolderStamps out;
  for (size_t f = 0; f < out.size(); ++f) {
    VELT_ASSIGN_OR_RETURN(out[f], store_->StampOf(objectFolder(static_cast<uint8_t>(f))));
  }
  return out;
}

base::Result<std::vector<store::Listed>> Carrier::ObjectsIn(uint8_t folder) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> listed, store_->Catalog(objectFolder(folder)));
  return withoutForeign(std::move(listed));
}

bool Carrier::ObjectsListedClean(uint8_t folder) {
  return store_->ListedClean(objectFolder(folder));
}

void Carrier::NoteObjectsClean(uint8_t folder) { store_->NoteClean(objectFolder(folder)); }

bool Carrier::IsObjectName(std::string_view name) {
  // .velt/objects/hh/hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh
  if (name.size() != kObjectsDir.size() + 2 + 2 * kNameBytes || !name.starts_with(kObjectsDir) ||
      name[kObjectsDir.size()] != '/' || name[kObjectsDir.size() + 3] != '/') {
    return false;
  }
  std::string_view hex = name.substr(kObjectsDir.size() + 1);
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    if (i != 2 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::optional<Carrier::ObjectKey> Carrier::KeyOfObject(std::string_view name) {
  // .velt/objects/hh/hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh
  if (name.size() != kObjectsDir.size() + 2 + 2 * kNameBytes || !name.starts_with(kObjectsDir) ||
      name[kObjectsDir.size()] != '/' || name[kObjectsDir.size() + 3] != '/') {
    return std::nullopt;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  ObjectKey key{};
  size_t at = kObjectsDir.size() + 1;
  for (size_t i = 0; i < key.size(); ++i, at += 2) {
    if (at == kObjectsDir.size() + 3) {
      ++at;  // the folder's slash
    }
    int hi = digit(name[at]);
    int lo = digit(name[at + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::string Carrier::ObjectNameOf(const ObjectKey& key) {
  std::string h = base::Hex(key);
  return fmt::format("{}/{}/{}", kObjectsDir, h.substr(0, 2), h.substr(2));
}

base::Result<Carrier::Named> Carrier::GetNamed(const std::string& name) {
  VELT_TRY(closed());
  return readNamed(*store_, *box_, *mac_, name);
}

base::Result<Carrier::Named> Carrier::OpenNamed(const std::string& name, base::Bytes box) {
  VELT_TRY(closed());
  if (!IsObjectName(name)) {
    return base::Wrapf(kCorrupt, "{}: {} is no object's name", base::Quote(name));
  }
  return openNamed(*box_, *mac_, name, std::move(box));
}

base::Result<Carrier::Reader> Carrier::NewReader() const {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(crypto::Box box, crypto::Box::New(obj_key_.view()));
  VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(name_key_.view()));
  return Reader(store_, std::move(box), std::move(mac));
}

base::Result<std::string> Carrier::Reader::objName(const frame::ID& id) {
  return ObjectName(mac_, id);
}

base::Result<base::Bytes> Carrier::Reader::Get(const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string name, objName(id));
  return readObject(*store_, box_, name, id);
}

base::Result<Carrier::Named> Carrier::Reader::GetNamed(const std::string& name) {
  return readNamed(*store_, box_, mac_, name);
}

base::Result<store::Listed> Carrier::ObjectListed(const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string name, objName(id));
  VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> one, store_->Catalog(name));
  return store::Listed{std::move(name), one.empty() ? 0 : one[0].ino};
}

base::Error Carrier::SetRef(const std::string& name, const frame::ID& id) {
  VELT_TRY(CheckBranchName(name));
  VELT_ASSIGN_OR_RETURN(std::string store_name, refName(name));
  std::string text = EncodeRefBox(name, id);
  VELT_ASSIGN_OR_RETURN(base::Bytes box,
                        box_->Seal(base::AsBytes(text), base::AsBytes(store_name)));
  return store_->Write(store_name, box);
}

base::Error Carrier::DropRef(const std::string& name) {
  VELT_ASSIGN_OR_RETURN(std::string store_name, refName(name));
  return store_->Remove(store_name);
}

base::Result<std::optional<frame::ID>> Carrier::Ref(const std::string& name) {
  VELT_ASSIGN_OR_RETURN(std::string store_name, refName(name));
  base::Result<base::Bytes> bytes = store_->Read(store_name, kObjectLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound)) {
      return std::optional<frame::ID>();
    }
    return bytes.error();
  }
  if (box_->OpenInPlace(*bytes, base::AsBytes(store_name))) {
    return kCorrupt;
  }
  std::optional<RefBox> box = DecodeRefBox(*bytes);
  if (!box.has_value()) {
    return kCorrupt;
  }
  base::Result<frame::ID> id = frame::ParseID(box->id);
  if (!id.ok()) {
    return kCorrupt;
  }
  return std::optional<frame::ID>(*id);
}

base::Result<Carrier::RefRead> Carrier::readRef(const std::string& file) {
  RefRead out;
  base::Result<base::Bytes> bytes = store_->Read(file, kObjectLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound)) {
      out.gone = true;  // moved or removed by another writer meanwhile
      return out;
    }
    if (base::Is(bytes.error(), kOverLimit)) {
      out.why = "is larger than a reference";
      return out;
    }
    // Anything but a regular file (a FIFO, a link) under a reference's name
    // is no damage a sync engine leaves: it fails the walk, as before.
    return bytes.error();
  }
  switch (openHere(*bytes, file)) {
    case Sealed::kOpened:
      break;
    case Sealed::kForeign:
      out.foreign = true;
      return out;
    case Sealed::kNone:
      out.why = "does not open with this carrier's keys";
      return out;
  }
  std::optional<RefBox> box = DecodeRefBox(*bytes);
  base::Result<frame::ID> id =
      box.has_value() ? frame::ParseID(box->id) : base::Result<frame::ID>(kCorrupt);
  if (!id.ok()) {
    out.why = "is not a reference";
    return out;
  }
  VELT_ASSIGN_OR_RETURN(std::string own, refName(box->name));
  if (own != file) {
    out.why = "is not in its own place";
    return out;
  }
  out.ref = std::pair{box->name, *id};
  return out;
}

base::Result<std::map<std::string, frame::ID>> Carrier::Refs() {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store_->List(kRefsDir));
  std::map<std::string, frame::ID> refs;
  std::vector<Unread> unread;
  for (const std::string& name : names) {
    // Something where the folder should be: no reference can be read.
    if (name == kRefsDir) {
      VELT_TRY(readRef(name).error());
      return base::Wrapf(kCorrupt, "{}: ref {}", name);
    }
    // Conflict copies (RefCopies) and files not velt's (Strays) are left
    // out.
    if (!isRefFile(name)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(RefRead read, readRef(name));
    if (read.ref.has_value()) {
      refs[read.ref->first] = read.ref->second;
    } else if (!read.why.empty()) {
      unread.push_back({name, read.why});
    }
  }
  unread_refs_ = std::move(unread);
  return refs;
}

base::Result<std::optional<Carrier::Damage>> Carrier::DamagedRef() {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store_->List(kRefsDir));
  for (const std::string& name : names) {
    if (name == kRefsDir) {
      base::Error err = readRef(name).error();
      return std::optional<Damage>(
          Damage{name, err ? err : base::Wrapf(kCorrupt, "{}: ref {}", name)});
    }
    if (!isRefFile(name)) {
      continue;
    }
    base::Result<RefRead> read = readRef(name);
    if (!read.ok()) {
      return std::optional<Damage>(Damage{name, read.error()});
    }
    if (!read->why.empty()) {
      return std::optional<Damage>(
          Damage{name, base::Wrapf(kCorrupt, "{}: ref {} {}", name, read->why)});
    }
  }
  return std::optional<Damage>();
}

base::Result<std::string> Carrier::ObjectFile(const frame::ID& id) { return objName(id); }

}  // namespace velt::carrier
