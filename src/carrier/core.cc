/*
 * Keeps an open carrier's secrets and its descriptor, velt.json, in step with each other and with
 * the disk. A master secret, sealed in the descriptor under a key made from the passphrase, yields
 * one key for sealing objects and one for hiding names in the store. deriveKeys must succeed
 * before names can be computed or the descriptor written, since closed() refuses until then, and
 * again after wipe. Writing seals the master and keyring anew; rereading accepts what other
 * writers sealed only if it holds the same master.
 */
#include "carrier/core.h"

#include <openssl/crypto.h>

#include <tuple>

#include "base/bytes.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "carrier/carrier.h"
#include "crypto/kdf.h"

namespace velt::carrier {

namespace {

// The two info strings make HKDF give unrelated keys from one master. Changing either would change
// the key, and what is already stored could no longer be opened or found.
constexpr std::string_view kObjectsInfo = "velt/1/objects";
constexpr std::string_view kNamesInfo = "velt/1/names";
// The tags keep object IDs and reference names apart under the one MAC key, so equal bytes of both
// kinds give different names.
constexpr std::string_view kObjectTag = "object:";
constexpr std::string_view kRefTag = "ref:";
constexpr std::string_view kObjectsDir = ".velt/objects";
constexpr std::string_view kRefsDir = ".velt/refs";
constexpr size_t kNameBytes = 16;  // of the HMAC, in a store name

base::Error replaced() {
  return base::Error::New(
      "carrier: velt.json was replaced by another carrier's while this one was open");
}

}  // namespace

base::Error Core::checkNames(const std::map<std::string, base::Secret>& entries) {
  for (const auto& [name, value] : entries) {
    // JSON text cannot carry other bytes: two such names would come back as
    // one, and one entry would be lost.
    if (!base::ValidUTF8(name)) {
      return base::Errorf("carrier: keyring names are text; {} is not valid UTF-8",
                          base::Quote(name));
    }
  }
  return {};
}

// Every keyring must leave velt.json small enough to be opened again.
base::Error Core::roomFor(size_t size) {
  // A size equal to the limit passes, in line with reread, which reads velt.json with the same
  // limit.
  if (size > kDescriptorLimit) {
    return base::Errorf(
        "carrier: the keyring is full: velt.json would be {} bytes and a carrier opens only up "
        "to {}; drop a key no longer used (velt keys DIR --drop NAME)",
        size, kDescriptorLimit);
  }
  return {};
}

// Makes no working keys: until deriveKeys has run, closed() reports an error.
Core::Core(std::shared_ptr<store::Store> store, const frame::ID& anchor, Descriptor desc,
           base::Secret master, base::Secret pass_key)
    : store_(std::move(store)),
      anchor_(anchor),
      desc_(std::move(desc)),
      master_(std::move(master)),
      pass_key_(std::move(pass_key)) {}

// Bad base64, a failed opening and a block that does not decode all give kWrongPassphrase, so
// callers cannot tell them apart. The anchor is associated data: a block moved into a descriptor
// with another anchor does not open.
base::Result<SealedBlock> Core::openBlock(const base::Secret& key, const Descriptor& d) {
  base::Result<base::Bytes> sealed = base::Unbase64(d.sealed);
  if (!sealed.ok()) {
    return kWrongPassphrase;
  }
  base::Result<base::Secret> plain = crypto::OpenOnce(key.view(), *sealed, base::AsBytes(d.anchor));
  if (!plain.ok()) {
    return kWrongPassphrase;
  }
  base::Result<SealedBlock> block = DecodeSealedBlock(plain->view());
  // Wiped before the result is looked at, so that the failure path leaves no plaintext behind
  // either.
  plain->Wipe();
  if (!block.ok()) {
    return kWrongPassphrase;
  }
  return block;
}

// The keys depend on the master alone, so a new passphrase leaves objects and their names as they
// are.
base::Error Core::workingKeys(const base::Secret& master, base::Secret& obj_key,
                              base::Secret& name_key) {
  VELT_ASSIGN_OR_RETURN(obj_key, crypto::HkdfExpand(master.view(), base::AsBytes(kObjectsInfo)));
  VELT_ASSIGN_OR_RETURN(name_key, crypto::HkdfExpand(master.view(), base::AsBytes(kNamesInfo)));
  return {};
}

base::Error Core::deriveKeys() {
  VELT_TRY(workingKeys(master_, obj_key_, name_key_));
  VELT_ASSIGN_OR_RETURN(crypto::Box box, crypto::Box::New(obj_key_.view()));
  VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(name_key_.view()));
  // Both are built before either is stored, so a failure above cannot leave a new box beside an
  // old or absent mac.
  box_.emplace(std::move(box));
  mac_.emplace(std::move(mac));
  return {};
}

// Measures the descriptor without sealing anything, so that one too large is refused before any
// write.
size_t Core::descriptorSize(const std::map<std::string, base::Secret>& secrets) const {
  size_t block = EncodeSealedBlock(master_, secrets).size();
  Descriptor d = desc_;
  // Base64 turns each started group of 3 bytes into 4 characters: a sealed box of 100 bytes gives
  // (100 + 2) / 3 = 34 groups, or 136 characters.
  d.sealed.assign((block + crypto::kBoxOverhead + 2) / 3 * 4, 'A');  // its base64 length
  return EncodeDescriptor(d).size();
}

base::Result<base::Secret> Core::passKey(base::ByteView passphrase) const {
  VELT_ASSIGN_OR_RETURN(base::Bytes salt, base::Unbase64(desc_.salt));
  return crypto::Pbkdf2Sha256(passphrase, salt, desc_.iter);
}

// The descriptor written keeps the salt and iteration count of desc_, so `key` must have been
// derived with those, or the file will not open again with its passphrase.
base::Error Core::writeDescriptor(base::Secret key, std::map<std::string, base::Secret> secrets,
                                  base::Replace replace) {
  VELT_TRY(closed());
  VELT_TRY(roomFor(descriptorSize(secrets)));
  base::Secret block = EncodeSealedBlock(master_, secrets);
  VELT_ASSIGN_OR_RETURN(base::Bytes box,
                        crypto::SealOnce(key.view(), block.view(), base::AsBytes(desc_.anchor)));
  // Memory changes only once the new descriptor is on disk.
  Descriptor next = desc_;
  next.sealed = base::Base64(box);
  std::string text = EncodeDescriptor(next);
  VELT_TRY(replace == base::Replace::kYes ? store_->Write(kDescriptorName, base::AsBytes(text))
                                          : store_->WriteNew(kDescriptorName, base::AsBytes(text)));
  desc_ = std::move(next);
  desc_text_ = std::move(text);
  pass_key_ = std::move(key);
  // Reached only after a successful write; an earlier error leaves the old keyring, key and
  // descriptor in use.
  for (auto& [name, value] : secrets_) {
    value.Wipe();
  }
  secrets_ = std::move(secrets);
  return {};
}

base::Error Core::reread() {
  // Ways first: velt.json may be sealed under one that just arrived.
  VELT_TRY(rereadWays());
  VELT_ASSIGN_OR_RETURN(base::Bytes text, store_->Read(kDescriptorName, kDescriptorLimit));
  // The text is compared whole, so an unchanged file costs no decoding or opening.
  if (base::AsText(text) != desc_text_) {
    VELT_TRY(reread(base::AsText(text)));
  }
  // Other carriers' copies may have gone, or come.
  return rerecognise();
}

base::Error Core::reread(std::string_view text) {
  VELT_ASSIGN_OR_RETURN(Descriptor now, DecodeDescriptor(text));
  // The same sealed block means the same master and keyring, so there is nothing to open; only the
  // text is kept.
  if (now.sealed == desc_.sealed) {
    desc_text_.assign(text);
    return {};
  }
  if (now.anchor != desc_.anchor) {
    return replaced();
  }
  // Sealed under another way: one this carrier knows the key of, a change
  // of passphrase made on this device or another.
  const base::Secret* key = keyFor(now.salt, now.iter);
  if (key == nullptr) {
    return base::Wrapf(kWrongPassphrase,
                       "{}: velt.json was sealed anew while this carrier was open and no longer "
                       "opens with its passphrase");
  }
  // Opened as a check. The keyring inside is not kept here; ownKeyring opens it again from
  // desc_text_ when asked.
  base::Result<SealedBlock> block = openBlock(*key, now);
  if (!block.ok()) {
    return base::Wrapf(kWrongPassphrase,
                       "{}: velt.json changed while this carrier was open and no longer opens "
                       "with its passphrase");
  }
  // The anchor stands in the clear, so a match there is not enough: the master must be the same
  // too.
  if (!SameSecret(block->master, master_)) {
    return replaced();
  }
  // The next sealing stays under the newest way.
  now.salt = desc_.salt;
  // From here desc_ may pair a block sealed under one way with the salt and count of another,
  // while desc_text_ still holds the file as read.
  now.iter = desc_.iter;
  desc_ = std::move(now);
  desc_text_.assign(text);
  return {};
}

// Returns an error when either the box or the mac is absent, and no error while the carrier is
// open.
base::Error Core::closed() const {
  if (!box_.has_value() || !mac_.has_value()) {
    return base::Error::New("carrier: closed");
  }
  return {};
}

base::Result<std::map<std::string, base::Secret>> Core::ownKeyring() const {
  // Decoded from the text rather than taken from desc_, whose salt and count may be those of a
  // newer way than the block was sealed under.
  VELT_ASSIGN_OR_RETURN(Descriptor d, DecodeDescriptor(desc_text_));
  const base::Secret* key = keyFor(d.salt, d.iter);
  if (key == nullptr) {
    // Sealed under a way not known here (its slot not arrived yet): its
    // entries are the keyring batches', and the next writer seals it anew.
    return std::map<std::string, base::Secret>();
  }
  base::Result<SealedBlock> block = openBlock(*key, d);
  // A block that does not open counts as an empty keyring, but one that opens to a different
  // master is an error.
  if (!block.ok()) {
    return std::map<std::string, base::Secret>();
  }
  if (!SameSecret(block->master, master_)) {
    return base::Error::New(
        "carrier: velt.json was replaced by another carrier's while this one was open");
  }
  return std::move(block->secrets);
}

// A digest starting ab cd gives ".velt/objects/ab/cd…": 16 bytes make 32 hex digits, two for the
// folder and 30 for the file. The mac is a parameter, so names can be computed under any name key.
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

base::Result<std::string> Core::objName(const frame::ID& id) {
  VELT_TRY(closed());
  return ObjectName(*mac_, id);
}

// The same name gives the same file as long as the name key stays, which RefCopies uses to check
// that a copy belongs to the branch it names. Unlike objects, references have no subfolder.
base::Result<std::string> Core::refName(std::string_view name) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        mac_->Sum(base::AsBytes(kRefTag), base::AsBytes(name)));
  std::string out(kRefsDir);
  out += '/';
  out += base::Hex(base::ByteView(mac).first(kNameBytes));
  return out;
}

// Ends the use of this object's keys: with box_ and mac_ gone, closed() makes naming and
// descriptor writes fail instead of running on wiped keys.
void Core::wipe() {
  master_.Wipe();
  pass_key_.Wipe();
  obj_key_.Wipe();
  name_key_.Wipe();
  for (auto& [name, value] : secrets_) {
    value.Wipe();
  }
  secrets_.clear();
  for (auto& [settings, key] : way_keys_) {
    key.Wipe();
  }
  way_keys_.clear();
  ways_.clear();
  foreign_.clear();  // wipes their keys
  own_objects_.clear();
  // Freeing the contexts wipes the key schedules they hold.
  box_.reset();
  mac_.reset();
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. The sizes are compared first,
// because it reads a.size() bytes from both.
bool SameSecret(const base::Secret& a, const base::Secret& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velt::carrier
