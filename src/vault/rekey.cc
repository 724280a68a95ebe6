/*
 * Seals the carriers of a vault to another passphrase, or gives them one recovery key, walking the
 * same list of folders for both. A change of passphrase is bracketed by its note: ReadChange looks
 * for one left earlier, WriteChange puts it down before the first carrier is touched, and
 * DropChange removes it after the last. Between those two points Session::openCarrier relies on
 * the note to reach carriers on either passphrase. The session takes the new passphrase last, when
 * no carrier depends on the note any more.
 */
#include "vault/rekey.h"

#include <fmt/format.h>
#include <sodium.h>

#include "base/io.h"
#include "base/json.h"
#include "carrier/carrier.h"
#include "carrier/recovery_key.h"
#include "crypto/box.h"
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "session/session.h"
#include "store/open.h"
#include "vault/vault.h"

namespace velt::vault {

namespace {

// Bound into both boxes as associated data. A box sealed with other text here does not open, so
// changing it would make notes already on disk answer kNeitherSide.
constexpr std::string_view kNoteAd = "velt passphrase change";
constexpr size_t kNoteLimit = 4096;

base::Error damaged(std::string_view why) {
  return base::Errorf("the note of a passphrase change is damaged: {}", why);
}

base::Result<base::Bytes> bytesMember(const nlohmann::json& side, std::string_view key) {
  const nlohmann::json* v = base::FindMember(side, key);
  if (v == nullptr || !v->is_string()) {
    return damaged(fmt::format("no {}", key));
  }
  base::Result<base::Bytes> b = base::Unbase64(v->get<std::string>());
  if (!b.ok()) {
    return damaged(fmt::format("{}: {}", key, b.error().Message()));
  }
  return b;
}

// The sizes are compared first because sodium_memcmp reads a.size() bytes from both; it then takes
// the same time wherever the bytes differ.
bool same(const base::Secret& a, const base::Secret& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// `plain` sealed under the key `pass` derives with a fresh salt.
base::Error sealSide(const base::Secret& pass, const base::Secret& plain, int64_t iter,
                     base::Bytes& salt, base::Bytes& sealed) {
  // The salt is no secret: it is copied out as plain bytes to be stored in the note beside the
  // box. Each call draws its own, so the two sides of a note get different keys.
  VELT_ASSIGN_OR_RETURN(base::Secret fresh, crypto::RandomSecret(carrier::kSaltSize));
  salt.assign(fresh.view().begin(), fresh.view().end());
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(pass.view(), salt, iter));
  VELT_ASSIGN_OR_RETURN(sealed, crypto::SealOnce(key.view(), plain.view(), base::AsBytes(kNoteAd)));
  return {};
}

// What `pass` opens on one side of the note, if it does.
std::optional<base::Secret> openSide(const base::Secret& pass, const base::Bytes& salt,
                                     const base::Bytes& sealed, int64_t iter) {
  // A wrong passphrase, an altered box and a failed derivation all come back as nothing.
  // ReadChange can therefore only report that neither side opened, not why.
  base::Result<base::Secret> key = crypto::Pbkdf2Sha256(pass.view(), salt, iter);
  if (!key.ok()) {
    return std::nullopt;
  }
  base::Result<base::Secret> plain = crypto::OpenOnce(key->view(), sealed, base::AsBytes(kNoteAd));
  if (!plain.ok()) {
    return std::nullopt;
  }
  return std::move(plain).value();
}

std::string notePath(const std::string& vault) { return vault + "/" + std::string(kChangeNote); }

// Every carrier of the vault: its ledgers, then its seats, as folders.
struct Carried {
  std::string name;
  std::string dir;
  bool seat = false;
};
// The descriptor is looked for at the time of the call, so a ledger entry without velt.json is
// left out and does not stop a change. Ledgers come before seats, and the seat flag decides later
// whether a failure to open is passed over.
std::vector<Carried> carriersOf(const Session& s) {
  std::vector<Carried> out;
  for (const std::string& name : ledgerNames(s.vault)) {
    std::string dir = ledgersDir(s.vault) + "/" + name;
    if (base::Exists(dir + "/velt.json")) {
      out.push_back({name, dir, false});
    }
  }
  for (const Seat& seat : readSeats(s.mount)) {
    if (base::Exists(seat.dir + "/velt.json")) {
      out.push_back({seat.name, seat.dir, true});
    }
  }
  return out;
}

}  // namespace

std::string EncodeChangeNote(const ChangeNote& note) {
  base::Json doc;
  doc["velt-passphrase-change"] = 1;
  doc["iter"] = note.iter;
  doc["old"]["salt"] = base::Base64(note.old_salt);
  doc["old"]["sealed"] = base::Base64(note.old_sealed);
  doc["new"]["salt"] = base::Base64(note.new_salt);
  doc["new"]["sealed"] = base::Base64(note.new_sealed);
  return base::WriteJSON(doc) + "\n";
}

base::Result<ChangeNote> DecodeChangeNote(std::string_view text) {
  base::Result<nlohmann::json> doc = base::ParseJSON(text);
  if (!doc.ok()) {
    return damaged(doc.error().Message());
  }
  const nlohmann::json* version = base::FindMember(*doc, "velt-passphrase-change");
  // The type is checked before the value is taken, since get would throw on a string. A version
  // written as 1.0 is refused too, because it parses as a float.
  if (version == nullptr || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return damaged("not a note of version 1");
  }
  const nlohmann::json* iter = base::FindMember(*doc, "iter");
  // The count is held to the carrier's limits before any key is derived from it, so a damaged note
  // cannot ask for an endless derivation.
  if (iter == nullptr || !iter->is_number_integer() || iter->get<int64_t>() < carrier::kMinIter ||
      iter->get<int64_t>() > carrier::kMaxIter) {
    return damaged("no round count velt.json would take");
  }
  ChangeNote note;
  note.iter = iter->get<int64_t>();
  for (const char* side : {"old", "new"}) {
    const nlohmann::json* obj = base::FindMember(*doc, side);
    if (obj == nullptr || !obj->is_object()) {
      return damaged(fmt::format("no {} side", side));
    }
    bool old = std::string_view(side) == "old";
    // The conditional picks the field that is assigned to: on the "new" pass it is new_salt here
    // and new_sealed below.
    VELT_ASSIGN_OR_RETURN((old ? note.old_salt : note.new_salt), bytesMember(*obj, "salt"));
    VELT_ASSIGN_OR_RETURN((old ? note.old_sealed : note.new_sealed), bytesMember(*obj, "sealed"));
  }
  for (const base::Bytes* salt : {&note.old_salt, &note.new_salt}) {
    if (salt->size() != carrier::kSaltSize) {
      return damaged(fmt::format("a salt of {} bytes", salt->size()));
    }
  }
  for (const base::Bytes* sealed : {&note.old_sealed, &note.new_sealed}) {
    // A box of exactly the overhead would hold an empty passphrase, so equality is refused as
    // well.
    if (sealed->size() <= crypto::kBoxOverhead) {
      return damaged(fmt::format("a box of {} bytes", sealed->size()));
    }
  }
  return note;
}

base::Result<std::optional<Change>> ReadChange(const std::string& vault, const base::Secret& pass) {
  std::string path = notePath(vault);
  if (!base::Exists(path)) {
    return std::optional<Change>();
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes text, base::ReadFileLimited(path, kNoteLimit));
  VELT_ASSIGN_OR_RETURN(ChangeNote note, DecodeChangeNote(base::AsText(text)));
  // The side that opens tells which passphrase was given. For a change from A to B, A opens the
  // old side and finds B; B fails there, opens the new side and finds A. Both give the change {A,
  // B}.
  if (std::optional<base::Secret> to = openSide(pass, note.old_salt, note.old_sealed, note.iter)) {
    return std::optional<Change>(Change{pass.Copy(), std::move(*to)});
  }
  if (std::optional<base::Secret> from =
          openSide(pass, note.new_salt, note.new_sealed, note.iter)) {
    return std::optional<Change>(Change{std::move(*from), pass.Copy()});
  }
  return kNeitherSide;
}

base::Error WriteChange(const std::string& vault, const Change& change, int64_t iter) {
  ChangeNote note;
  note.iter = iter;
  // The sides are sealed crosswise, each passphrase locking up the other, so neither is stored
  // under its own key.
  VELT_TRY(sealSide(change.from, change.to, iter, note.old_salt, note.old_sealed));
  VELT_TRY(sealSide(change.to, change.from, iter, note.new_salt, note.new_sealed));
  // Whole or not there, also when killed: never a temporary file left.
  return base::WriteNewFile(notePath(vault), base::AsBytes(EncodeChangeNote(note)));
}

base::Error DropChange(const std::string& vault) { return store::Open(vault)->Remove(kChangeNote); }

base::Result<carrier::Carrier> Session::openCarrier(const std::string& dir) const {
  base::Result<carrier::Carrier> car = session::openCarrier(dir, pass_.view());
  // Only a wrong passphrase leads to the note; other failures go back as they are, and an ordinary
  // open never pays for the note's key derivations.
  if (car.ok() || !base::Is(car.error(), carrier::kWrongPassphrase)) {
    return car;
  }
  // A change of passphrase left part-way: the other one may seal it.
  if (!other_.has_value()) {
    // When there is no note, or it cannot be used, the caller gets the carrier's own error and not
    // the note's.
    base::Result<std::optional<Change>> change = ReadChange(vault, pass_);
    if (!change.ok() || !change->has_value()) {
      return car;
    }
    // Keeps the side the session does not hold: for a change from A to B, a session on A keeps B,
    // and one on B keeps A. It stays for later opens, so the keys are derived once.
    other_ = same((*change)->from, pass_) ? std::move((*change)->to) : std::move((*change)->from);
  }
  return session::openCarrier(dir, other_->view());
}

base::Result<session::Live> Session::openLive(const std::string& dir) const {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, openCarrier(dir));
  return session::Live::Adopt(std::move(car));
}

void Session::changedPass(base::Secret pass) {
  pass_ = std::move(pass);
  // The kept passphrase belongs to the change just ended. Left in place, it would be tried during
  // a later change instead of reading that change's note.
  other_.reset();
}

base::Result<Changed> ChangePassphrase(Session& s, const NextPassphrase& next_passphrase) {
  // This comes before everything else: a note that is damaged, or that the session's passphrase
  // does not open, ends the call with no carrier touched.
  VELT_ASSIGN_OR_RETURN(std::optional<Change> under_way, ReadChange(s.vault, s.pass()));
  const bool resumed = under_way.has_value();
  std::vector<Carried> carriers = carriersOf(s);
  if (carriers.empty()) {
    return kNothingToSeal;
  }
  Change change;
  if (resumed) {
    change = std::move(*under_way);
  } else {
    // Every ledger opens with the passphrase now, or nothing is begun.
    int64_t iter = 0;
    for (const Carried& c : carriers) {
      // Opened with the session's passphrase alone, not through Session::openCarrier, which might
      // succeed with the other one.
      base::Result<carrier::Carrier> car = session::openCarrier(c.dir, s.pass().view());
      if (!car.ok() && !c.seat) {
        return Refusal(kUnchanged, c.name, car.error().Message());
      }
      // The note takes the round count of the first carrier that opens: with ledgers at 10 and 20
      // rounds it is sealed with 10.
      if (car.ok() && iter == 0) {
        iter = car->Desc().iter;
      }
    }
    VELT_ASSIGN_OR_RETURN(base::Secret next, next_passphrase());
    change = Change{s.pass().Copy(), std::move(next)};
    // From here on a refusal leaves the note behind, and the next call takes the resumed branch
    // instead of asking for a passphrase.
    VELT_TRY(WriteChange(s.vault, change, iter));
  }
  Changed changed{resumed, resumed && same(change.to, s.pass())};
  for (const Carried& c : carriers) {
    base::Error err;
    OpenLedger* held = nullptr;
    for (auto& [name, l] : s.open) {
      // Folders are compared as text, so carriersOf and the session must build a ledger's path in
      // the same way. A mismatch would have the carrier opened a second time while the session
      // holds it.
      held = l->dir == c.dir ? l.get() : held;
    }
    if (held != nullptr) {
      // The open carrier is sealed anew itself, so it goes on writing.
      err = held->s.car().keyring().ChangePassphrase(change.to.view());
    } else {
      // Opening with the new passphrase after the old one fails shows that the carrier was done
      // earlier. If a kill came after ledger a of a and b, a is counted without being sealed
      // again, b is sealed now, and the count is 2.
      base::Result<carrier::Carrier> car = session::openCarrier(c.dir, change.from.view());
      if (!car.ok() && base::Is(car.error(), carrier::kWrongPassphrase) &&
          session::openCarrier(c.dir, change.to.view()).ok()) {
        (c.seat ? changed.seats : changed.ledgers) += 1;  // changed before a kill
        continue;
      }
      if (!car.ok() && c.seat) {
        continue;  // a seat that is not sealed to this vault's passphrase
      }
      err = car.ok() ? car->keyring().ChangePassphrase(change.to.view()) : car.error();
    }
    if (err) {
      return Refusal(kPartWay, c.name, err.Message());
    }
    (c.seat ? changed.seats : changed.ledgers) += 1;
  }
  // If the removal fails, the session keeps its present passphrase and the note is there to lead
  // it to the other one.
  VELT_TRY(DropChange(s.vault));
  s.changedPass(std::move(change.to));
  return changed;
}

base::Result<MadeRecovery> MakeRecoveryKey(Session& s) {
  std::vector<Carried> carriers = carriersOf(s);
  if (carriers.empty()) {
    return kNothingToSeal;
  }
  MadeRecovery made;
  VELT_ASSIGN_OR_RETURN(made.key, crypto::RandomSecret(carrier::kRecoveryKeySize));
  for (const Carried& c : carriers) {
    OpenLedger* held = nullptr;
    for (auto& [name, l] : s.open) {
      held = l->dir == c.dir ? l.get() : held;
    }
    base::Error err;
    if (held != nullptr) {
      err = held->s.car().keyring().SealRecoveryKey(made.key);
    } else {
      // The session's own opener is used, so a carrier still on the other side of an unfinished
      // change takes the key too. No note is kept of this walk: after a refusal the key is not
      // handed back, and another call starts again from the first carrier.
      base::Result<carrier::Carrier> car = s.openCarrier(c.dir);
      if (!car.ok() && c.seat) {
        continue;  // a seat that is not sealed to this vault's passphrase
      }
      err = car.ok() ? car->keyring().SealRecoveryKey(made.key) : car.error();
    }
    if (err) {
      return Refusal(kPartWay, c.name, err.Message());
    }
    (c.seat ? made.seats : made.ledgers) += 1;
  }
  return made;
}

}  // namespace velt::vault
