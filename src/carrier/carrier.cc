#include "carrier/carrier.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <set>
#include <span>
#include <tuple>

#include "base/bytes.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "crypto/kdf.h"
#include "crypto/random.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kObjectsInfo = "velt/1/objects";
constexpr std::string_view kNamesInfo = "velt/1/names";

base::Error badRounds(int64_t iter) {
  return base::Errorf("carrier: bad kdf round count ({})", iter);
}

base::Error checkNames(const std::map<std::string, base::Secret>& entries) {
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

}  // namespace

// Every keyring must leave velt.json small enough to be opened again.
base::Error Carrier::roomFor(size_t size) {
  if (size > kDescriptorLimit) {
    return base::Errorf(
        "carrier: the keyring is full: velt.json would be {} bytes and a carrier opens only up "
        "to {}; drop a key no longer used (velt keys DIR --drop NAME)",
        size, kDescriptorLimit);
  }
  return {};
}

namespace {

base::Error replaced() {
  return base::Error::New(
      "carrier: velt.json was replaced by another carrier's while this one was open");
}

}  // namespace

struct Carrier::WriteLock::State {
  base::Fd fd;
  int depth = 0;
};

Carrier::WriteLock::~WriteLock() {
  if (state_ != nullptr && --state_->depth == 0) {
    state_->fd = base::Fd();  // closing the descriptor releases the lock
  }
}

Carrier::Carrier(std::shared_ptr<store::Store> store, const frame::ID& anchor, Descriptor desc,
                 base::Secret master, base::Secret pass_key)
    : store_(std::move(store)),
      anchor_(anchor),
      desc_(std::move(desc)),
      master_(std::move(master)),
      pass_key_(std::move(pass_key)) {}

base::Result<Carrier> Carrier::Create(std::shared_ptr<store::Store> store,
                                      base::ByteView passphrase, const frame::ID& anchor,
                                      const std::map<std::string, base::Secret>& secrets,
                                      std::optional<int64_t> iter) {
  VELT_ASSIGN_OR_RETURN(bool exists, store->Exists(kDescriptorName));
  if (exists) {
    return kAlreadyInitialized;
  }
  if (passphrase.empty()) {
    return base::Error::New("carrier: empty passphrase is not allowed");
  }
  VELT_TRY(checkNames(secrets));
  int64_t rounds = iter.has_value() && *iter >= kMinIter ? *iter : kDefaultIter;
  // Open refuses more rounds than this; a carrier nobody could open again
  // is not made.
  if (rounds > kMaxIter) {
    return badRounds(rounds);
  }
  VELT_ASSIGN_OR_RETURN(base::Secret master, crypto::RandomSecret(kMasterSize));
  VELT_ASSIGN_OR_RETURN(base::Secret salt, crypto::RandomSecret(kSaltSize));

  Descriptor desc;
  desc.version = kVersion;
  desc.anchor = anchor.String();
  desc.alg = kKDFAlg;
  desc.salt = base::Base64(salt.view());
  desc.iter = rounds;
  desc.note = kNote;
  VELT_ASSIGN_OR_RETURN(base::Secret pass_key,
                        crypto::Pbkdf2Sha256(passphrase, salt.view(), rounds));
  Carrier car(std::move(store), anchor, std::move(desc), std::move(master), base::Secret());
  std::map<std::string, base::Secret> keyring;
  for (const auto& [name, value] : secrets) {
    keyring.emplace(name, value.Copy());
  }
  VELT_TRY(car.deriveKeys());
  // Written under the writer lock, as every write to a carrier is, so that
  // another process making this carrier at the same moment, and clearing
  // killed writers' leftovers under the lock, never takes this write's
  // temporary file for one of them.
  VELT_ASSIGN_OR_RETURN(base::Fd held, car.store_->Lock(kStoreDir));
  // The descriptor never replaces one written meanwhile by another process.
  base::Error err =
      car.writeDescriptor(std::move(pass_key), std::move(keyring), base::Replace::kNo);
  if (base::Is(err, base::kExists)) {
    return kAlreadyInitialized;
  }
  VELT_TRY(err);
  // The first keys' files; velt.json holds them already, and a file missing
  // is written by the next writer.
  if (!car.unite()) {
    std::ignore = car.settle();
  }
  return car;
}

base::Result<Carrier> Carrier::Open(std::shared_ptr<store::Store> store,
                                    base::ByteView passphrase) {
  base::Result<base::Bytes> text = store->Read(kDescriptorName, kDescriptorLimit);
  if (!text.ok()) {
    if (base::Is(text.error(), kNotFound)) {
      return kNotCarrier;
    }
    return text.error();
  }
  VELT_ASSIGN_OR_RETURN(Descriptor desc, DecodeDescriptor(base::AsText(*text)));
  if (desc.version != kVersion) {
    return base::Errorf("carrier: unknown version ({})", desc.version);
  }
  if (desc.alg != kKDFAlg) {
    return base::Errorf("carrier: unknown kdf ({})", base::Quote(desc.alg));
  }
  if (desc.iter < kMinIter || desc.iter > kMaxIter) {
    return badRounds(desc.iter);
  }
  base::Result<frame::ID> anchor = frame::ParseID(desc.anchor);
  if (!anchor.ok()) {
    return base::Wrapf(anchor.error(), "carrier: bad anchor: {}");
  }
  base::Result<base::Bytes> salt = base::Unbase64(desc.salt);
  if (!salt.ok()) {
    return base::Wrapf(salt.error(), "carrier: bad salt: {}");
  }
  base::Result<base::Bytes> sealed = base::Unbase64(desc.sealed);
  if (!sealed.ok()) {
    return base::Wrapf(sealed.error(), "carrier: bad sealed block: {}");
  }

  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(passphrase, *salt, desc.iter));
  base::Result<SealedBlock> block = openBlock(key, desc);
  if (!block.ok() || block->master.size() != kMasterSize) {
    return kWrongPassphrase;
  }

  Carrier car(std::move(store), *anchor, std::move(desc), std::move(block->master), std::move(key));
  car.desc_text_.assign(base::AsText(*text));
  VELT_TRY(car.deriveKeys());
  // Before the union, which leaves another carrier's key files alone.
  VELT_TRY(car.recognise(passphrase));
  VELT_TRY(car.unite());
  return car;
}

base::Result<SealedBlock> Carrier::openBlock(const base::Secret& key, const Descriptor& d) {
  base::Result<base::Bytes> sealed = base::Unbase64(d.sealed);
  if (!sealed.ok()) {
    return kWrongPassphrase;
  }
  base::Result<base::Secret> plain = crypto::OpenOnce(key.view(), *sealed, base::AsBytes(d.anchor));
  if (!plain.ok()) {
    return kWrongPassphrase;
  }
  base::Result<SealedBlock> block = DecodeSealedBlock(plain->view());
  plain->Wipe();
  if (!block.ok()) {
    return kWrongPassphrase;
  }
  return block;
}

base::Error Carrier::workingKeys(const base::Secret& master, base::Secret& obj_key,
                                 base::Secret& name_key) {
  VELT_ASSIGN_OR_RETURN(obj_key, crypto::HkdfExpand(master.view(), base::AsBytes(kObjectsInfo)));
  VELT_ASSIGN_OR_RETURN(name_key, crypto::HkdfExpand(master.view(), base::AsBytes(kNamesInfo)));
  return {};
}

base::Error Carrier::deriveKeys() {
  VELT_TRY(workingKeys(master_, obj_key_, name_key_));
  VELT_ASSIGN_OR_RETURN(crypto::Box box, crypto::Box::New(obj_key_.view()));
  VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(name_key_.view()));
  box_.emplace(std::move(box));
  mac_.emplace(std::move(mac));
  return {};
}

size_t Carrier::descriptorSize(const std::map<std::string, base::Secret>& secrets) const {
  size_t block = EncodeSealedBlock(master_, secrets).size();
  Descriptor d = desc_;
  d.sealed.assign((block + crypto::kBoxOverhead + 2) / 3 * 4, 'A');  // its base64 length
  return EncodeDescriptor(d).size();
}

base::Error Carrier::CheckRoom(const std::map<std::string, base::Secret>& entries) const {
  VELT_TRY(closed());
  VELT_TRY(checkNames(entries));
  std::map<std::string, base::Secret> next;
  for (const auto& [name, value] : secrets_) {
    next.emplace(name, value.Copy());
  }
  for (const auto& [name, value] : entries) {
    next.insert_or_assign(name, value.Copy());
  }
  return roomFor(descriptorSize(next));
}

base::Result<base::Secret> Carrier::passKey(base::ByteView passphrase) const {
  VELT_ASSIGN_OR_RETURN(base::Bytes salt, base::Unbase64(desc_.salt));
  return crypto::Pbkdf2Sha256(passphrase, salt, desc_.iter);
}

base::Error Carrier::writeDescriptor(base::Secret key, std::map<std::string, base::Secret> secrets,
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
  for (auto& [name, value] : secrets_) {
    value.Wipe();
  }
  secrets_ = std::move(secrets);
  return {};
}

base::Error Carrier::refresh() {
  VELT_ASSIGN_OR_RETURN(base::Bytes text, store_->Read(kDescriptorName, kDescriptorLimit));
  if (base::AsText(text) != desc_text_) {
    VELT_TRY(reread(base::AsText(text)));
  }
  // Key files and copies of velt.json may have come even when it did not
  // change, and other carriers' copies may have gone.
  VELT_TRY(rerecognise());
  return unite();
}

base::Error Carrier::reread(std::string_view text) {
  VELT_ASSIGN_OR_RETURN(Descriptor now, DecodeDescriptor(text));
  if (now.sealed == desc_.sealed) {
    desc_text_.assign(text);
    return {};
  }
  if (now.anchor != desc_.anchor) {
    return replaced();
  }
  if (now.salt != desc_.salt || now.iter != desc_.iter) {
    return base::Wrapf(kWrongPassphrase,
                       "{}: velt.json was sealed anew while this carrier was open and no longer "
                       "opens with its passphrase");
  }
  base::Result<SealedBlock> block = openBlock(pass_key_, now);
  if (!block.ok()) {
    return base::Wrapf(kWrongPassphrase,
                       "{}: velt.json changed while this carrier was open and no longer opens "
                       "with its passphrase");
  }
  if (!SameSecret(block->master, master_)) {
    return replaced();
  }
  desc_ = std::move(now);
  desc_text_.assign(text);
  return {};
}

bool Carrier::Locked() const { return lock_ != nullptr && lock_->depth > 0; }

base::Result<Carrier::WriteLock> Carrier::Lock() {
  VELT_TRY(closed());
  if (lock_ != nullptr && lock_->depth > 0) {
    ++lock_->depth;
    return WriteLock(lock_);
  }
  VELT_ASSIGN_OR_RETURN(base::Fd fd, store_->Lock(kStoreDir));
  return Lock(std::move(fd));
}

base::Result<std::optional<Carrier::WriteLock>> Carrier::TryLock() {
  VELT_TRY(closed());
  if (Locked()) {
    VELT_ASSIGN_OR_RETURN(WriteLock nested, Lock());
    return std::optional<WriteLock>(std::move(nested));
  }
  VELT_ASSIGN_OR_RETURN(std::optional<base::Fd> fd, store_->TryLock(kStoreDir));
  if (!fd.has_value()) {
    return std::optional<WriteLock>();
  }
  VELT_ASSIGN_OR_RETURN(WriteLock held, take(std::move(*fd), Settling::kNo));
  return std::optional<WriteLock>(std::move(held));
}

base::Result<Carrier::WriteLock> Carrier::Lock(base::Fd fd) {
  return take(std::move(fd), Settling::kYes);
}

base::Result<Carrier::WriteLock> Carrier::take(base::Fd fd, Settling settling) {
  VELT_TRY(closed());
  if (Locked()) {
    ++lock_->depth;  // `fd` is a second hold of the same lock: let it go
    return WriteLock(lock_);
  }
  lock_ = std::make_shared<WriteLock::State>();
  lock_->fd = std::move(fd);
  lock_->depth = 1;
  WriteLock held(lock_);
  VELT_TRY(refresh());
  if (settling == Settling::kYes) {
    VELT_TRY(settle());
    separate();
    // What earlier versions kept in the carrier goes with the next write.
    std::ignore = DropOldCache();
  }
  return held;
}

bool SameSecret(const base::Secret& a, const base::Secret& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

base::Error Carrier::closed() const {
  if (!box_.has_value() || !mac_.has_value()) {
    return base::Error::New("carrier: closed");
  }
  return {};
}

std::optional<base::Secret> Carrier::Secret(const std::string& name) const {
  auto it = secrets_.find(name);
  if (it == secrets_.end()) {
    return std::nullopt;
  }
  return it->second.Copy();
}

std::vector<std::string> Carrier::SecretNames() const {
  std::vector<std::string> names;
  names.reserve(secrets_.size());
  for (const auto& [name, value] : secrets_) {
    names.push_back(name);
  }
  return names;
}

base::Error Carrier::SetSecrets(const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(closed());
  return setSecrets(pass_key_.Copy(), entries);
}

base::Error Carrier::SetSecrets(base::ByteView passphrase,
                                const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(base::Secret key, passKey(passphrase));
  return setSecrets(std::move(key), entries);
}

base::Error Carrier::ForgetSecrets(const std::vector<std::string>& names) {
  VELT_TRY(closed());
  return forgetSecrets(pass_key_.Copy(), names);
}

base::Error Carrier::ForgetSecrets(base::ByteView passphrase,
                                   const std::vector<std::string>& names) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(base::Secret key, passKey(passphrase));
  return forgetSecrets(std::move(key), names);
}

base::Error Carrier::setSecrets(base::Secret key,
                                const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(checkNames(entries));
  VELT_ASSIGN_OR_RETURN(WriteLock held, Lock());
  std::map<std::string, base::Secret> next;
  for (const auto& [name, value] : secrets_) {
    next.emplace(name, value.Copy());
  }
  std::vector<std::string> replaced_names;
  for (const auto& [name, value] : entries) {
    auto [at, added] = next.insert_or_assign(name, value.Copy());
    if (!added) {
      replaced_names.push_back(name);
    }
  }
  VELT_TRY(roomFor(descriptorSize(next)));
  // A value dropped before and given again on purpose is no longer dropped.
  VELT_TRY(unmark(entries));
  // The new entries' file first, so velt.json never holds a key no file
  // holds; a file that held a value now replaced goes once velt.json no
  // longer holds it.
  std::set<std::string> old_files = filesHolding(replaced_names);
  VELT_ASSIGN_OR_RETURN(std::optional<std::string> made, fileKeys(entries));
  if (base::Error err = writeDescriptor(std::move(key), std::move(next), base::Replace::kYes)) {
    if (made.has_value()) {
      std::ignore = store_->Remove(*made);  // or it would bring them in
    }
    return err;
  }
  return unfileKeys(replaced_names, old_files);
}

base::Error Carrier::forgetSecrets(base::Secret key, const std::vector<std::string>& names) {
  VELT_ASSIGN_OR_RETURN(WriteLock held, Lock());
  std::map<std::string, base::Secret> next;
  for (const auto& [name, value] : secrets_) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      next.emplace(name, value.Copy());
    }
  }
  // The marks first: from then on no source brings them back, whether the
  // rest is done or a kill stops it. Then the files, then velt.json.
  VELT_TRY(markDropped(names));
  VELT_TRY(unfileKeys(names, filesHolding(names)));
  return writeDescriptor(std::move(key), std::move(next), base::Replace::kYes);
}

void Carrier::Close() {
  master_.Wipe();
  pass_key_.Wipe();
  obj_key_.Wipe();
  name_key_.Wipe();
  for (auto& [name, value] : secrets_) {
    value.Wipe();
  }
  secrets_.clear();
  filed_.clear();
  unfiled_.clear();
  absorbed_.clear();
  marks_.clear();
  foreign_.clear();  // wipes their keys
  own_objects_.clear();
  // Freeing the contexts wipes the key schedules they hold.
  box_.reset();
  mac_.reset();
  if (lock_ != nullptr) {
    lock_->fd = base::Fd();
    lock_->depth = 0;
    lock_.reset();
  }
}

std::vector<std::string> Carrier::TakeNotes() {
  std::vector<std::string> out;
  out.swap(notes_);
  return out;
}

std::vector<std::string> Carrier::Footprint() {
  return {std::string(kDescriptorName), std::string(kStoreDir)};
}

}  // namespace velt::carrier
