// Objects: sealed under objKey, each with its own store name as associated
// data, and stored under names hidden with nameKey.
//
//   object id  → .velt/objects/<h[0:2]>/<h[2:32]>, h = hex of the first 16
//                bytes of HMAC(nameKey, "object:" ‖ id); content: the frame
#include "carrier/objects.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "base/quote.h"
#include "carrier/core.h"
#include "carrier/hidden.h"

namespace velt::carrier {

namespace {

// Stores byte strings by content: a frame's hash is its id, the id is turned into a keyed store
// name, and the sealed box is written under that name. Reads run the other way, through two
// helpers: one starts from a known id and checks the opened bytes against it, the other starts
// from a store name, computes the id and checks that it leads back to the same name. The carrier
// and its separate readers share these helpers, so both apply the same checks. The rest lists
// object folders, decides whether an earlier listing still stands, and converts names to binary
// keys and back.
constexpr std::string_view kObjectsDir = ".velt/objects";
constexpr size_t kNameBytes = 16;  // of the HMAC, in a store name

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

// Here the id is not known beforehand, so it is computed from the opened bytes and turned back
// into a name. Opening alone shows only that the box was sealed for this name; the comparison also
// shows that the content belongs there. The bytes are taken by value because they are decrypted in
// place and then moved into the result.
base::Result<Objects::Named> openNamed(crypto::Box& box, crypto::Mac& mac, const std::string& name,
                                       base::Bytes bytes) {
  if (box.OpenInPlace(bytes, base::AsBytes(name))) {
    return base::Wrapf(kCorrupt, "{}: {}", name);
  }
  frame::ID id = frame::Hash(bytes);
  VELT_ASSIGN_OR_RETURN(std::string own, ObjectName(mac, id));
  if (own != name) {
    return base::Wrapf(kCorrupt, "{}: object is not in its own place ({})", name);
  }
  return Objects::Named{id, std::move(bytes)};
}

base::Result<Objects::Named> readNamed(store::Store& store, crypto::Box& box, crypto::Mac& mac,
                                       const std::string& name) {
  VELT_ASSIGN_OR_RETURN(base::Bytes bytes, store.Read(name, kObjectLimit));
  return openNamed(box, mac, name, std::move(bytes));
}

}  // namespace

// The id is returned even when storing fails, next to the error. An object already present is not
// rewritten: it is read, opened and compared with the given bytes, so a repeated call succeeds
// without a write and damage to the stored copy comes out as an error.
Objects::Stored Objects::Put(base::ByteView raw) {
  frame::ID id = frame::Hash(raw);
  base::Result<std::string> name = c_.objName(id);
  if (!name.ok()) {
    return {id, name.error()};
  }
  // Bytes whose box would exceed the read limit could never be read back.
  if (raw.size() + crypto::kBoxOverhead > kObjectLimit) {
    return {id, base::Wrapf(kOverLimit, "{}: {} ({} > {})", id.Short(),
                            raw.size() + crypto::kBoxOverhead, kObjectLimit)};
  }
  base::Result<bool> exists = c_.store_->Exists(*name);
  if (!exists.ok()) {
    return {id, exists.error()};
  }
  if (!*exists) {
    // The folder is made with its first object: an empty ledger holds no
    // folder it does not use. Every walk takes a folder that is not there
    // for an empty one.
    std::string_view folder = std::string_view(*name).substr(kObjectsDir.size() + 1, 2);
    if (base::Error err = c_.store_->MakeFolders(kObjectsDir, {std::string(folder)})) {
      return {id, err};
    }
    base::Result<base::Bytes> box = c_.box_->Seal(raw, base::AsBytes(*name));
    if (!box.ok()) {
      return {id, box.error()};
    }
    return {id, c_.store_->Write(*name, *box)};
  }
  base::Result<base::Bytes> stored = c_.store_->Read(*name, kObjectLimit);
  if (!stored.ok()) {
    return {id, stored.error()};
  }
  // The store name is the associated data here as it was when sealing, so a box moved to another
  // name does not open.
  if (c_.box_->OpenInPlace(*stored, base::AsBytes(*name))) {
    return {id, base::Wrapf(kCorrupt, "{}: {}", id.Short())};
  }
  if (std::equal(stored->begin(), stored->end(), raw.begin(), raw.end())) {
    return {id, {}};
  }
  // The stored bytes differ from the given ones here. If they still hash to the same id, two
  // contents share one hash; otherwise the stored content does not belong under this name.
  if (frame::Hash(*stored) == id) {
    return {id, base::Wrapf(kCollision, "{}: {}", id.Short())};
  }
  return {id, base::Wrapf(kCorrupt, "{}: hash mismatch for {}", id.Short())};
}

base::Result<base::Bytes> Objects::Get(const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string name, c_.objName(id));
  return readObject(*c_.store_, *c_.box_, name, id);
}

// The first error, from the store or from the visitor, ends the walk. The view passed to the
// visitor points into an object that lives for one iteration, so a visitor that keeps the bytes
// must copy them.
base::Error Objects::Each(
    const std::function<base::Error(const frame::ID&, base::ByteView)>& visit) {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, c_.store_->List(kObjectsDir));
  for (const std::string& name : names) {
    if (!IsName(name)) {
      continue;  // a file that is not velt's (Strays lists it)
    }
    // Asked before the object is opened, since a failure in GetNamed would end the whole walk
    // instead of skipping one name.
    VELT_ASSIGN_OR_RETURN(bool theirs, c_.foreignObject(name));
    if (theirs) {
      continue;  // another carrier's history (Others)
    }
    VELT_ASSIGN_OR_RETURN(Named object, GetNamed(name));
    VELT_TRY(visit(object.id, object.raw));
  }
  return {};
}

base::Result<std::vector<store::Listed>> Objects::List() {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> listed, c_.store_->Catalog(kObjectsDir));
  return c_.withoutForeign(std::move(listed));
}

namespace {

// The byte is the folder's number: 7 gives ".velt/objects/07".
std::string objectFolder(uint8_t folder) {
  std::string out(kObjectsDir);
  out += '/';
  out += base::Hex(base::ByteView(&folder, 1));
  return out;
}

}  // namespace

// Each entry ends in one of three states: a stamp, kAbsent for a folder that does not exist, or no
// value for a folder that exists but gave no stamp. Settles depends on the last two staying apart.
base::Result<Objects::FolderStamps> Objects::Stamps() {
  VELT_TRY(c_.closed());
  FolderStamps out;
  for (size_t f = 0; f < out.size(); ++f) {
    std::string folder = objectFolder(static_cast<uint8_t>(f));
    VELT_ASSIGN_OR_RETURN(out[f], c_.store_->StampOf(folder));
    if (!out[f].has_value()) {
      VELT_ASSIGN_OR_RETURN(bool there, c_.store_->Exists(folder));
      if (!there) {
        out[f] = kAbsent;
      }
    }
  }
  return out;
}

// An absent folder agrees only with an earlier listing that was empty. Without a stamp the answer
// is no, and with one it rests on ListedClean. The stamp is not compared with an older one here;
// that is left to the caller.
bool Objects::Settles(uint8_t folder, const std::optional<store::Stamp>& stamp, bool listed_empty) {
  if (stamp == kAbsent) {
    return listed_empty;
  }
  return stamp.has_value() && ListedClean(folder);
}

base::Result<std::vector<store::Listed>> Objects::ListIn(uint8_t folder) {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> listed,
                        c_.store_->Catalog(objectFolder(folder)));
  return c_.withoutForeign(std::move(listed));
}

bool Objects::ListedClean(uint8_t folder) { return c_.store_->ListedClean(objectFolder(folder)); }

void Objects::NoteClean(uint8_t folder) { c_.store_->NoteClean(objectFolder(folder)); }

bool Objects::IsName(std::string_view name) {
  // .velt/objects/hh/hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh
  if (name.size() != kObjectsDir.size() + 2 + 2 * kNameBytes || !name.starts_with(kObjectsDir) ||
      name[kObjectsDir.size()] != '/' || name[kObjectsDir.size() + 3] != '/') {
    return false;
  }
  std::string_view hex = name.substr(kObjectsDir.size() + 1);
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    // Index 2 is the inner slash, already checked above. Uppercase digits are refused, so one
    // object cannot be named in two spellings.
    if (i != 2 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Accepts the same shape as IsName and packs two hex digits into each byte, so "a3" becomes 10 <<
// 4 | 3 = 163. Anything else gives no value.
std::optional<Objects::Key> Objects::KeyOf(std::string_view name) {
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
  Key key{};
  size_t at = kObjectsDir.size() + 1;
  for (size_t i = 0; i < key.size(); ++i, at += 2) {
    // After the first byte the position stands on the inner slash, which has to be stepped over
    // before the next pair is read.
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

// Reverses KeyOf: the first byte becomes the folder and the remaining digits the file name.
std::string Objects::NameOf(const Key& key) {
  std::string h = base::Hex(key);
  return fmt::format("{}/{}/{}", kObjectsDir, h.substr(0, 2), h.substr(2));
}

base::Result<Objects::Named> Objects::GetNamed(const std::string& name) {
  VELT_TRY(c_.closed());
  return readNamed(*c_.store_, *c_.box_, *c_.mac_, name);
}

// For a box the caller has already fetched. The name's shape is checked first, and it must be the
// name the box was stored under, because it is also the associated data.
base::Result<Objects::Named> Objects::OpenNamed(const std::string& name, base::Bytes box) {
  VELT_TRY(c_.closed());
  if (!IsName(name)) {
    return base::Wrapf(kCorrupt, "{}: {} is no object's name", base::Quote(name));
  }
  return openNamed(*c_.box_, *c_.mac_, name, std::move(box));
}

// The reader gets a box and a mac of its own, made from the same keys, and shares only the store
// with the carrier. Whether the carrier is closed is asked here, not in the reader's own calls.
base::Result<Objects::Reader> Objects::NewReader() const {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(crypto::Box box, crypto::Box::New(c_.obj_key_.view()));
  VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(c_.name_key_.view()));
  return Reader(c_.store_, std::move(box), std::move(mac));
}

base::Result<std::string> Objects::Reader::objName(const frame::ID& id) {
  return ObjectName(mac_, id);
}

base::Result<base::Bytes> Objects::Reader::Get(const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string name, objName(id));
  return readObject(*store_, box_, name, id);
}

base::Result<Objects::Named> Objects::Reader::GetNamed(const std::string& name) {
  return readNamed(*store_, box_, mac_, name);
}

// Catalog is given the object's own name instead of a folder. An object that is not listed is no
// error: it comes back with its name and inode 0.
base::Result<store::Listed> Objects::Listed(const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string name, c_.objName(id));
  VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> one, c_.store_->Catalog(name));
  return store::Listed{std::move(name), one.empty() ? 0 : one[0].ino};
}

base::Result<std::string> Objects::File(const frame::ID& id) { return c_.objName(id); }

}  // namespace velt::carrier
