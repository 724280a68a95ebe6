#include "carrier/carrier.h"

#include <span>

#include "base/bytes.h"
#include "base/quote.h"
#include "crypto/kdf.h"
#include "crypto/random.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kObjectsInfo = "velt/1/objects";
constexpr std::string_view kNamesInfo = "velt/1/names";

base::Error badRounds(int64_t iter) {
  return base::Errorf("carrier: bad kdf round count ({})", iter);
}

base::Result<base::Secret> randomSecret(size_t size) {
  base::Secret out(size);
  VELT_TRY(crypto::Random(std::span<uint8_t>(out.data(), out.size())));
  return out;
}

}  // namespace

Carrier::Carrier(std::shared_ptr<Store> store, const frame::ID& anchor, Descriptor desc,
                 base::Secret master)
    : store_(std::move(store)),
      anchor_(anchor),
      desc_(std::move(desc)),
      master_(std::move(master)) {}

base::Result<Carrier> Carrier::Create(std::shared_ptr<Store> store, base::ByteView passphrase,
                                      const frame::ID& anchor,
                                      const std::map<std::string, base::Secret>& secrets,
                                      std::optional<int64_t> iter) {
  VELT_ASSIGN_OR_RETURN(bool exists, store->Exists(kDescriptorName));
  if (exists) {
    return kAlreadyInitialized;
  }
  if (passphrase.empty()) {
    return base::Error::New("carrier: empty passphrase is not allowed");
  }
  int64_t rounds = iter.has_value() && *iter >= kMinIter ? *iter : kDefaultIter;
  // Open refuses more rounds than this; a carrier nobody could open again
  // is not made.
  if (rounds > kMaxIter) {
    return badRounds(rounds);
  }
  VELT_ASSIGN_OR_RETURN(base::Secret master, randomSecret(kMasterSize));
  VELT_ASSIGN_OR_RETURN(base::Secret salt, randomSecret(kSaltSize));

  Descriptor desc;
  desc.version = kVersion;
  desc.anchor = anchor.String();
  desc.alg = kKDFAlg;
  desc.salt = base::Base64(salt.view());
  desc.iter = rounds;
  desc.note = kNote;
  Carrier car(std::move(store), anchor, std::move(desc), std::move(master));
  for (const auto& [name, value] : secrets) {
    car.secrets_.emplace(name, value.Copy());
  }
  VELT_TRY(car.deriveKeys());
  VELT_TRY(car.writeDescriptor(passphrase));
  return car;
}

base::Result<Carrier> Carrier::Open(std::shared_ptr<Store> store, base::ByteView passphrase) {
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
  base::Result<base::Secret> plain =
      crypto::OpenOnce(key.view(), *sealed, base::AsBytes(desc.anchor));
  key.Wipe();
  if (!plain.ok()) {
    return kWrongPassphrase;
  }
  base::Result<SealedBlock> block = DecodeSealedBlock(plain->view());
  plain->Wipe();
  if (!block.ok() || block->master.size() != kMasterSize) {
    return kWrongPassphrase;
  }

  Carrier car(std::move(store), *anchor, std::move(desc), std::move(block->master));
  car.secrets_ = std::move(block->secrets);
  VELT_TRY(car.deriveKeys());
  return car;
}

base::Error Carrier::deriveKeys() {
  VELT_ASSIGN_OR_RETURN(obj_key_, crypto::HkdfExpand(master_.view(), base::AsBytes(kObjectsInfo)));
  VELT_ASSIGN_OR_RETURN(name_key_, crypto::HkdfExpand(master_.view(), base::AsBytes(kNamesInfo)));
  VELT_ASSIGN_OR_RETURN(crypto::Box box, crypto::Box::New(obj_key_.view()));
  VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(name_key_.view()));
  box_.emplace(std::move(box));
  mac_.emplace(std::move(mac));
  return {};
}

base::Error Carrier::writeDescriptor(base::ByteView passphrase) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(base::Bytes salt, base::Unbase64(desc_.salt));
  base::Secret block = EncodeSealedBlock(master_, secrets_);
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(passphrase, salt, desc_.iter));
  VELT_ASSIGN_OR_RETURN(base::Bytes box,
                        crypto::SealOnce(key.view(), block.view(), base::AsBytes(desc_.anchor)));
  // The descriptor in memory changes only once the new one is on disk.
  Descriptor next = desc_;
  next.sealed = base::Base64(box);
  VELT_TRY(store_->Write(kDescriptorName, base::AsBytes(EncodeDescriptor(next))));
  desc_ = std::move(next);
  return {};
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

base::Error Carrier::SetSecrets(base::ByteView passphrase,
                                const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(closed());
  for (const auto& [name, value] : entries) {
    secrets_.insert_or_assign(name, value.Copy());
  }
  return writeDescriptor(passphrase);
}

base::Error Carrier::ForgetSecrets(base::ByteView passphrase,
                                   const std::vector<std::string>& names) {
  VELT_TRY(closed());
  for (const std::string& name : names) {
    if (auto it = secrets_.find(name); it != secrets_.end()) {
      it->second.Wipe();
      secrets_.erase(it);
    }
  }
  return writeDescriptor(passphrase);
}

void Carrier::Close() {
  master_.Wipe();
  obj_key_.Wipe();
  name_key_.Wipe();
  for (auto& [name, value] : secrets_) {
    value.Wipe();
  }
  secrets_.clear();
  // Freeing the contexts wipes the key schedules they hold.
  box_.reset();
  mac_.reset();
}

std::vector<std::string> Carrier::Footprint() {
  return {std::string(kDescriptorName), std::string(kStoreDir)};
}

}  // namespace velt::carrier
