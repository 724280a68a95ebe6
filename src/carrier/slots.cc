// The ways into a carrier beside velt.json (slot_file.h): reading the slot
// files, opening one with a passphrase, honouring retirements, and the
// newest way velt.json is sealed under by the next writer.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "base/bytes.h"
#include "carrier/core.h"
#include "carrier/hidden.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "crypto/kdf.h"

namespace velt::carrier {

namespace {

// Each box and the check put a tag of their own before the header, so a box made as `sealed` does
// not open as `key`, though both cover the same header.
constexpr std::string_view kMasterTag = "velt/1/slot-master\n";
constexpr std::string_view kKeyTag = "velt/1/slot-key\n";
constexpr std::string_view kCheckTag = "velt/1/retired-check\n";
// Key derivations an opening pays at most for the ways beside velt.json.
constexpr size_t kMostTries = 32;
// Slot files read at most; more are left unread and noted.
constexpr size_t kMostSlots = 1024;

// The header leaves out the boxes and `check`, so the bytes are the same when sealing, with those
// members still unfilled, and when opening.
std::string tagged(std::string_view tag, const Slot& s) {
  std::string out(tag);
  out += SlotHeader(s);
  return out;
}

// Keeps the first 16 bytes of the MAC, 32 hex digits. The header goes into it, so every header
// member must have its final value before this is called.
base::Result<std::string> checkOf(const base::Secret& key, const Slot& s) {
  VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(key.view()));
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest sum,
                        mac.Sum(base::AsBytes(kCheckTag), base::AsBytes(SlotHeader(s))));
  return base::Hex(base::ByteView(sum).first(16));
}

}  // namespace

// Wraps kWrongPassphrase, so callers testing with base::Is treat a retired passphrase as a wrong
// one and only the message differs.
base::Error RetiredError(int64_t made) {
  return base::Error::Wrap(
      kWrongPassphrase,
      fmt::format("carrier: this passphrase was changed on {} and no longer opens this carrier; "
                  "open it with the new passphrase",
                  WhenChanged(made)));
}

// Damaged, oversized and surplus files go to `unread` and reading goes on; any other read error
// ends the call. The ways returned are only checked for form and anchor: their boxes are opened
// later, by openByWays and learnWays.
base::Result<std::vector<Core::Way>> Core::readWays(store::Store& store, std::string_view anchor,
                                                    std::vector<Unread>& unread) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> files, store.Files(Folder(kSlotsFolder)));
  std::vector<Way> ways;
  std::set<std::string> seen;
  for (const std::string& file : files) {
    std::optional<std::string> place = PlaceOf(file, kSlotsFolder);
    if (!place.has_value()) {
      continue;  // not velt's: a stray
    }
    // Counts the ways kept so far, so damaged files, copies and another carrier's slots do not use
    // up the limit.
    if (ways.size() >= kMostSlots) {
      unread.push_back({file, "is beyond the slots a carrier reads"});
      continue;
    }
    base::Result<base::Bytes> text = store.Read(file, kSlotLimit);
    if (!text.ok()) {
      // Listed a moment ago and gone now: skipped without a note.
      if (base::Is(text.error(), kNotFound)) {
        continue;
      }
      if (base::Is(text.error(), kOverLimit)) {
        unread.push_back({file, "is too large"});
        continue;
      }
      return text.error();
    }
    base::Result<Slot> slot = DecodeSlot(base::AsText(*text));
    if (!slot.ok() || SlotFileName(base::AsText(*text)) != *place) {
      unread.push_back({file, "is not the slot file its name says"});
      continue;
    }
    if (slot->anchor != anchor) {
      continue;  // another carrier's, merged into this folder
    }
    // Recorded only after the text has matched its name, so a damaged copy met first cannot keep
    // the good one out.
    if (!seen.insert(*place).second) {
      continue;  // a copy of the same bytes
    }
    ways.push_back(Way{file, std::move(*slot)});
  }
  // Newest first; ties by file name, so every device orders them alike.
  std::sort(ways.begin(), ways.end(), [](const Way& a, const Way& b) {
    // openByWays and newestWay rely on this order. Of slots made at 100, 200 and 200, the two at
    // 200 come first, the greater file name leading.
    return a.slot.made != b.slot.made ? a.slot.made > b.slot.made : a.file > b.file;
  });
  return ways;
}

// Every failure gives the same kWrongPassphrase, which openByWays takes as a reason to try the
// next way.
base::Result<base::Secret> Core::openWay(const Way& w, const base::Secret& key) {
  base::Result<base::Bytes> sealed = base::Unbase64(w.slot.sealed);
  if (!sealed.ok()) {
    return kWrongPassphrase;
  }
  base::Result<base::Secret> plain =
      crypto::OpenOnce(key.view(), *sealed, base::AsBytes(tagged(kMasterTag, w.slot)));
  if (!plain.ok()) {
    return kWrongPassphrase;
  }
  base::Result<SealedBlock> block = DecodeSealedBlock(plain->view());
  // Wiped before the result is looked at, so the early return below leaves no plaintext behind
  // either.
  plain->Wipe();
  if (!block.ok() || block->master.size() != kMasterSize) {
    return kWrongPassphrase;
  }
  return std::move(block->master);
}

// Two passes share one count of derivations: first the ways that can open, newest first, then the
// retirements, to word the refusal. `known` must be the SlotSettings string that `known_key` was
// derived with.
base::Result<Core::Opening> Core::openByWays(const std::vector<Way>& ways,
                                             base::ByteView passphrase, std::string_view known,
                                             const base::Secret& known_key) {
  size_t tries = 0;
  for (const Way& w : ways) {
    // The rounds come straight from a file, so they are held to the allowed range before any
    // derivation runs on them.
    if (w.slot.kind == SlotKind::kRetired || w.slot.alg != kKDFAlg || w.slot.iter < kMinIter ||
        w.slot.iter > kMaxIter) {
      continue;
    }
    // velt.json's settings were derived already: its key serves again.
    base::Secret key;
    if (SlotSettings(w.slot.salt, w.slot.iter) == known) {
      key = known_key.Copy();
    } else {
      base::Result<base::Bytes> salt = base::Unbase64(w.slot.salt);
      // Goes on instead of stopping at the limit: a later way with the `known` settings needs no
      // derivation and can still open.
      if (!salt.ok() || tries == kMostTries) {
        continue;
      }
      ++tries;
      VELT_ASSIGN_OR_RETURN(key, crypto::Pbkdf2Sha256(passphrase, *salt, w.slot.iter));
    }
    base::Result<base::Secret> master = openWay(w, key);
    if (master.ok()) {
      return Opening{std::move(*master), std::move(key), w.slot.salt, w.slot.iter};
    }
  }
  // A passphrase retired: said so, with when. A retirement names its
  // settings in the clear; its check is all that is trusted here, and only
  // to word the refusal.
  std::set<std::string> checked;
  // Reached only when no way opened, so a passphrase retired under one salt but live under another
  // still gets in. Tries carry over: after 30 above, two retirements can be checked.
  for (const Way& w : ways) {
    if (w.slot.kind != SlotKind::kRetired || w.slot.iter < kMinIter || w.slot.iter > kMaxIter ||
        !checked.insert(SlotSettings(w.slot.salt, w.slot.iter)).second || tries == kMostTries) {
      continue;
    }
    base::Result<base::Bytes> salt = base::Unbase64(w.slot.salt);
    if (!salt.ok()) {
      continue;
    }
    ++tries;
    VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(passphrase, *salt, w.slot.iter));
    base::Result<std::string> check = checkOf(key, w.slot);
    if (check.ok() && *check == w.slot.check) {
      return RetiredError(w.slot.made);
    }
  }
  return kWrongPassphrase;
}

// Rebuilds the tables from scratch and needs obj_key_ set. `ways` must come newest first, since
// ways_ keeps the order given.
base::Error Core::learnWays(std::vector<Way> ways, std::vector<Unread> unread) {
  VELT_TRY(closed());
  for (auto& [settings, key] : way_keys_) {
    key.Wipe();
  }
  way_keys_.clear();
  retired_.clear();
  ways_.clear();
  for (Way& w : ways) {
    base::Result<base::Bytes> box = base::Unbase64(w.slot.key);
    // A box that is not base64 carries its error on, so it meets the same refusal as one that does
    // not open.
    base::Result<base::Secret> key =
        box.ok() ? crypto::OpenOnce(obj_key_.view(), *box, base::AsBytes(tagged(kKeyTag, w.slot)))
                 : base::Result<base::Secret>(box.error());
    if (!key.ok()) {
      // Sealed by no one holding this carrier's master: never trusted.
      unread.push_back({w.file, "does not open with this carrier's keys"});
      continue;
    }
    std::string settings = SlotSettings(w.slot.salt, w.slot.iter);
    if (w.slot.kind == SlotKind::kRetired) {
      // Several retirements of the same settings keep the earliest time: 300 and then 200 leaves
      // 200.
      auto [at, added] = retired_.emplace(settings, w.slot.made);
      if (!added) {
        at->second = std::min(at->second, w.slot.made);
      }
    }
    // A way and its retirement share settings and thus a key; one copy is kept. Keys of retired
    // ways stay too, so keyFor can still give them.
    if (!way_keys_.contains(settings)) {
      way_keys_.emplace(settings, std::move(*key));
    } else {
      key->Wipe();
    }
    ways_.push_back(std::move(w));
  }
  way_unread_ = std::move(unread);
  return {};
}

// A failed read returns before learnWays, leaving the earlier tables in place. Aiming comes last
// because it looks through the newly learned ways.
base::Error Core::rereadWays() {
  std::vector<Unread> unread;
  VELT_ASSIGN_OR_RETURN(std::vector<Way> ways, readWays(*store_, desc_.anchor, unread));
  VELT_TRY(learnWays(std::move(ways), std::move(unread)));
  aimAtNewest();
  return {};
}

// Null when no key is known. The pointer leads into pass_key_ or way_keys_, so don't hold it
// across learnWays, which wipes and clears the map.
const base::Secret* Core::keyFor(std::string_view salt, int64_t iter) const {
  if (salt == desc_.salt && iter == desc_.iter && !pass_key_.empty()) {
    return &pass_key_;
  }
  auto it = way_keys_.find(SlotSettings(salt, iter));
  return it == way_keys_.end() ? nullptr : &it->second;
}

std::optional<int64_t> Core::retiredAt(std::string_view salt, int64_t iter) const {
  auto it = retired_.find(SlotSettings(salt, iter));
  return it == retired_.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

bool Core::isRecovery(std::string_view salt, int64_t iter) const {
  return std::any_of(ways_.begin(), ways_.end(), [&](const Way& w) {
    return w.slot.kind == SlotKind::kRecovery && w.slot.salt == salt && w.slot.iter == iter;
  });
}

// Opens no box: it derives a key with each live passphrase way's salt and rounds and compares it
// with the key learned from that slot.
base::Result<bool> Core::isCurrent(base::ByteView passphrase) const {
  size_t tries = 0;
  for (const Way& w : ways_) {
    if (w.slot.kind != SlotKind::kPassphrase || retiredAt(w.slot.salt, w.slot.iter) ||
        tries == kMostTries) {
      continue;
    }
    auto known = way_keys_.find(SlotSettings(w.slot.salt, w.slot.iter));
    base::Result<base::Bytes> salt = base::Unbase64(w.slot.salt);
    if (known == way_keys_.end() || !salt.ok()) {
      continue;
    }
    ++tries;
    VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(passphrase, *salt, w.slot.iter));
    if (SameSecret(key, known->second)) {
      return true;
    }
  }
  return false;
}

// Recovery ways are passed over, so velt.json is never aimed at a recovery key. The pointer is
// into ways_ and ends with the next learnWays.
const Core::Way* Core::newestWay() const {
  for (const Way& w : ways_) {  // newest first
    if (w.slot.kind == SlotKind::kPassphrase && !retiredAt(w.slot.salt, w.slot.iter)) {
      return &w;
    }
  }
  return nullptr;
}

// Changes only memory. desc_text_ keeps the old settings, which is how descriptorBehind can tell
// that velt.json needs resealing.
void Core::aimAtNewest() {
  const Way* w = newestWay();
  if (w == nullptr || (w->slot.salt == desc_.salt && w->slot.iter == desc_.iter)) {
    return;
  }
  auto it = way_keys_.find(SlotSettings(w->slot.salt, w->slot.iter));
  if (it == way_keys_.end()) {
    return;
  }
  // Salt, rounds and key change together, because keyFor hands out pass_key_ for whatever settings
  // desc_ holds. The key is copied, as learnWays wipes the map's own.
  desc_.salt = w->slot.salt;
  desc_.iter = w->slot.iter;
  pass_key_ = it->second.Copy();
}

// A descriptor text that does not decode counts as behind too.
bool Core::descriptorBehind() const {
  base::Result<Descriptor> d = DecodeDescriptor(desc_text_);
  return !d.ok() || d->salt != desc_.salt || d->iter != desc_.iter;
}

// The caller sets kind, made, salt and iter, and `way_key` must be derived with that salt and
// those rounds. Anchor and alg are filled in first, since the check and both boxes are bound to
// the header.
base::Result<Core::Way> Core::sealWay(Slot s, const base::Secret& way_key) {
  VELT_TRY(closed());
  s.anchor = desc_.anchor;
  s.alg = std::string(kKDFAlg);
  if (s.kind == SlotKind::kRetired) {
    VELT_ASSIGN_OR_RETURN(s.check, checkOf(way_key, s));
  } else {
    base::Secret block = EncodeSealedBlock(master_, {});
    VELT_ASSIGN_OR_RETURN(base::Bytes box, crypto::SealOnce(way_key.view(), block.view(),
                                                            base::AsBytes(tagged(kMasterTag, s))));
    s.sealed = base::Base64(box);
  }
  // Done for retirements as well: learnWays drops any slot whose `key` box does not open.
  VELT_ASSIGN_OR_RETURN(base::Bytes key_box, crypto::SealOnce(obj_key_.view(), way_key.view(),
                                                              base::AsBytes(tagged(kKeyTag, s))));
  s.key = base::Base64(key_box);
  std::string text = EncodeSlot(s);
  std::string file = SlotFileName(text);
  base::Error err = store_->WriteNew(file, base::AsBytes(text));
  // The name is the hash of the text, so a file already there stands for the same slot and counts
  // as written.
  if (err && !base::Is(err, base::kExists)) {
    return err;
  }
  return Way{std::move(file), std::move(s)};
}

// Keeps a new slot first in the order even when this device's clock is behind: with the clock at
// 1000 and a known slot made at 1500, the result is 1501. Only ways already in ways_ count.
int64_t Core::nextMade() const {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const Way& w : ways_) {
    now = std::max(now, w.slot.made + 1);
  }
  return now;
}

}  // namespace velt::carrier
