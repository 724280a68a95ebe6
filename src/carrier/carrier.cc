#include "carrier/carrier.h"

#include <tuple>

#include "base/bytes.h"
#include "base/quote.h"
#include "carrier/foreign.h"
#include "carrier/house.h"
#include "carrier/slot_file.h"
#include "crypto/kdf.h"
#include "crypto/random.h"

namespace velt::carrier {

namespace {

base::Error badRounds(int64_t iter) {
  return base::Errorf("carrier: bad kdf round count ({})", iter);
}

}  // namespace

Carrier::Carrier(std::unique_ptr<House> house) : house_(std::move(house)) {}
Carrier::Carrier(Carrier&&) noexcept = default;
Carrier& Carrier::operator=(Carrier&&) noexcept = default;
Carrier::~Carrier() { Close(); }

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
  VELT_TRY(Core::checkNames(secrets));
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
  Carrier car(std::make_unique<House>(std::move(store), anchor, std::move(desc), std::move(master),
                                      base::Secret()));
  Core& c = car.house_->core;
  std::map<std::string, base::Secret> keyring;
  for (const auto& [name, value] : secrets) {
    keyring.emplace(name, value.Copy());
  }
  VELT_TRY(c.deriveKeys());
  // Written under the writer lock, as every write to a carrier is, so that
  // another process making this carrier at the same moment, and clearing
  // killed writers' leftovers under the lock, never takes this write's
  // temporary file for one of them.
  VELT_ASSIGN_OR_RETURN(base::Fd held, c.store_->Lock(kStoreDir));
  // The descriptor never replaces one written meanwhile by another process.
  base::Error err = c.writeDescriptor(std::move(pass_key), std::move(keyring), base::Replace::kNo);
  if (base::Is(err, base::kExists)) {
    return kAlreadyInitialized;
  }
  VELT_TRY(err);
  // The first keys' keyring batch; velt.json holds them already, and a batch
  // missing is written by the next writer.
  if (!car.house_->keyring.unite()) {
    std::ignore = car.house_->keyring.settle();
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

  // velt.json first; then the ways beside it (slot files), which a carrier
  // made before them has none of.
  std::vector<Unread> way_unread;
  VELT_ASSIGN_OR_RETURN(std::vector<Core::Way> ways,
                        Core::readWays(*store, desc.anchor, way_unread));
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(passphrase, *salt, desc.iter));
  base::Secret master;
  base::Result<SealedBlock> block = Core::openBlock(key, desc);
  if (block.ok() && block->master.size() == kMasterSize) {
    master = std::move(block->master);
  } else {
    VELT_ASSIGN_OR_RETURN(
        Core::Opening way,
        Core::openByWays(ways, passphrase, SlotSettings(desc.salt, desc.iter), key));
    master = std::move(way.master);
    // velt.json is sealed under another way; this one's key seals it next
    // unless a newer way is known.
    desc.salt = std::move(way.salt);
    desc.iter = way.iter;
    key = std::move(way.key);
  }

  const std::string salt_used = desc.salt;
  const int64_t iter_used = desc.iter;
  Carrier car(std::make_unique<House>(std::move(store), *anchor, std::move(desc), std::move(master),
                                      std::move(key)));
  Core& c = car.house_->core;
  c.desc_text_.assign(base::AsText(*text));
  VELT_TRY(c.deriveKeys());
  VELT_TRY(c.learnWays(std::move(ways), std::move(way_unread)));
  // A passphrase changed since is refused, whichever copy it opened,
  // unless it is also a way not retired (a change to it said twice).
  if (std::optional<int64_t> at = c.retiredAt(salt_used, iter_used)) {
    VELT_ASSIGN_OR_RETURN(bool current, c.isCurrent(passphrase));
    if (!current) {
      return RetiredError(*at);
    }
  }
  c.aimAtNewest();
  // Before the union, which leaves another carrier's keyring batches alone.
  VELT_TRY(c.recognise(passphrase));
  VELT_TRY(car.house_->keyring.unite());
  return car;
}

const frame::ID& Carrier::Anchor() const { return house_->core.anchor_; }
const Descriptor& Carrier::Desc() const { return house_->core.desc_; }
Keyring& Carrier::keyring() { return house_->keyring; }
const Keyring& Carrier::keyring() const { return house_->keyring; }
Objects& Carrier::objects() { return house_->objects; }
const Objects& Carrier::objects() const { return house_->objects; }
Refs& Carrier::refs() { return house_->refs; }
CheckpointFiles& Carrier::checkpoint() { return house_->checkpoint; }
WriterLock& Carrier::lock() { return house_->lock; }
const WriterLock& Carrier::lock() const { return house_->lock; }
store::Store& Carrier::store() { return *house_->core.store_; }
const std::shared_ptr<store::Store>& Carrier::sharedStore() const { return house_->core.store_; }

void Carrier::Close() {
  if (house_ == nullptr) {
    return;  // moved from
  }
  house_->core.wipe();
  house_->keyring.forgetUnion();
  house_->lock.Release();
}

std::vector<Carrier::Other> Carrier::Others() {
  Core& c = house_->core;
  std::vector<Other> out;
  for (const std::shared_ptr<Core::Foreign>& f : c.foreign_) {
    base::Result<Core::Beside> to = c.besideFor(f->anchor, &*f->box);
    out.push_back(Other{f->anchor, f->file, to.ok() ? to->shown : ""});
  }
  return out;
}

std::vector<Carrier::WayIn> Carrier::Ways() const {
  const Core& c = house_->core;
  std::vector<WayIn> out;
  for (const Core::Way& w : c.ways_) {
    if (w.slot.kind != SlotKind::kRetired) {
      out.push_back(WayIn{std::string(SlotKindName(w.slot.kind)), w.slot.made,
                          c.retiredAt(w.slot.salt, w.slot.iter)});
    }
  }
  return out;
}

std::optional<int64_t> Carrier::RetiredSealing(std::string_view descriptor) const {
  const Core& c = house_->core;
  base::Result<Descriptor> d = DecodeDescriptor(descriptor);
  if (!d.ok() || d->anchor != c.desc_.anchor) {
    return std::nullopt;
  }
  return c.retiredAt(d->salt, d->iter);
}

std::vector<std::string> Carrier::TakeNotes() {
  std::vector<std::string> out;
  out.swap(house_->core.notes_);
  return out;
}

std::vector<std::string> Carrier::Footprint() {
  return {std::string(kDescriptorName), std::string(kStoreDir)};
}

}  // namespace velt::carrier
