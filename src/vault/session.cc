/*
 * Keeps the ledgers of one vault open under their names, with one of them current. Opening by name
 * and making a new ledger both end in hold, which enters the ledger in the map and makes it
 * current, so the two agree; closeAll empties both. A pointer to an open ledger is good until
 * then. Folders are sorted by kind before anything in them is opened or made, and a making that
 * was cut short is finished or cleared, not refused.
 */
#include "vault/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/bytes.h"
#include "base/io.h"
#include "crypto/ed25519.h"
#include "session/init.h"
#include "vault/vault.h"

namespace velt::vault {

base::Result<keys::Signer> OpenLedger::signer() const {
  // The name as it is: the sentence surface escapes what it shows.
  return keys::ChooseSigner(s.car(), s.led().Root(), {"", "", keys::Face::kSentence},
                            [](std::string_view name) { return std::string(name); });
}

base::Result<keys::Signer> OpenLedger::root() const {
  return s.ChooseSigner({"root", "", keys::Face::kSentence});
}

base::Result<base::Bytes> OpenLedger::keyFor(const std::string& who) const {
  // Sixty-four hex digits are taken as the 32-byte key itself. Text of that length that is not hex
  // falls through and is looked up as a name in the keyring.
  if (who.size() == 64) {
    if (base::Result<base::Bytes> key = base::Unhex(who); key.ok() && key->size() == 32) {
      return key;
    }
  }
  if (std::optional<base::Secret> key = s.car().keyring().Get("key:" + who);
      key && key->size() == 64) {
    base::ByteView pub = crypto::PublicHalf(key->view());
    // The public half is a view into the secret, which ends with this block, so the bytes are
    // copied out.
    return base::Bytes(pub.begin(), pub.end());
  }
  return kNoSuchKey;
}

base::Result<session::Recorded> OpenLedger::record(const Maker& make) {
  // The lock lives until make has returned, so what it reads and then writes falls under one hold
  // of the lock. The function below does the same for work that records nothing.
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock lock, s.Lock());
  return make(s);
}

base::Error OpenLedger::locked(const std::function<base::Error()>& work) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock lock, s.Lock());
  return work();
}

Session::Session(std::string vault, std::string mount, std::string library, base::Secret pass,
                 Notes notes)
    : vault(std::move(vault)),
      mount(std::move(mount)),
      library(std::move(library)),
      notes(std::move(notes)),
      work(working::State::Open(std::make_shared<working::Memory>()).value()),
      pass_(std::move(pass)) {}

// A destructor has nobody to report to. A caller that wants the error calls closeAll first; the
// second call then finds nothing open.
Session::~Session() { std::ignore = closeAll(); }

base::Result<OpenLedger*> Session::require() {
  if (current != nullptr) {
    return current;
  }
  std::vector<std::string> names = ledgerNames(vault);
  // One ledger needs no choosing and is opened here. With several the caller has to name one, and
  // with none, a folder that is not a vault is reported ahead of kNoLedger. Seats are not counted.
  if (names.size() == 1) {
    VELT_TRY(openByName(names[0]));
    return current;
  }
  if (names.empty()) {
    VELT_TRY(notAVault(vault));
    return kNoLedger;
  }
  return kManyLedgers;
}

std::string Session::seatAnchorOf(const std::string& name) const {
  for (const Seat& seat : readSeats(mount)) {
    if (seat.name == name) {
      return seat.anchor;
    }
  }
  return "";
}

base::Error Session::openByName(const std::string& name) {
  // A ledger already open is made current without looking at the disk again.
  if (auto it = open.find(name); it != open.end()) {
    current = it->second.get();
    return {};
  }
  if (!plainName(name)) {
    return Refusal(kBadName, name);
  }
  std::string dir = ledgersDir(vault) + "/" + name;
  // No entry of that name counts as a carrier here, which only lets it pass the switch; the check
  // for the folder below then sends it on to the seats. A ledger thus comes before a seat of the
  // same name.
  switch (entryKind(vault, name).value_or(LedgerEntry::Kind::kCarrier)) {
    case LedgerEntry::Kind::kLink:
      return Refusal(kLinkEntry, name);
    case LedgerEntry::Kind::kBegun:
      return Refusal(kBegunEntry, name);
    case LedgerEntry::Kind::kFolder:
      return Refusal(kFolderEntry, name);
    case LedgerEntry::Kind::kCarrier:
      break;
  }
  if (base::Exists(dir)) {
    base::Error err = openAt(name, dir, false, "");
    if (!err) {
      return err;
    }
    // Tried only after the ledger failed to open: if the carrier itself opens and is empty, the
    // refusal says so and carries the first error as its reason. Otherwise that error is returned
    // unchanged.
    if (base::Result<carrier::Carrier> car = openCarrier(dir); car.ok() && storesNothing(*car)) {
      return Refusal(kStoresNothing, name, err.Message());
    }
    return err;
  }
  for (const Seat& seat : readSeats(mount)) {
    if (seat.name != name) {
      continue;
    }
    if (!seat.decl_err.empty()) {
      return Refusal(kSeatDeclaration, name, seat.decl_err);
    }
    if (seat.kind == "berth") {
      return Refusal(kSeatBerth, name);
    }
    if (seat.kind == "mirror") {
      return openAt(name, seat.dir, true, seat.anchor);
    }
    return Refusal(kSeatUndeclared, name);
  }
  return Refusal(kNoSuchLedger, name);
}

bool storesNothing(carrier::Carrier& car) {
  // A reference is there in every ledger that stores anything: the objects
  // are listed only when none is.
  base::Result<load::Refs> refs = car.refs().All();
  // A list that cannot be read answers false, so that trouble is not mistaken for an empty
  // carrier.
  if (!refs.ok() || !refs->empty()) {
    return false;
  }
  base::Result<std::vector<store::Listed>> objects = car.objects().List();
  return objects.ok() && objects->empty();
}

base::Error Session::openAt(const std::string& name, const std::string& dir, bool mirror,
                            const std::string& seat_anchor) {
  VELT_ASSIGN_OR_RETURN(session::Live s, openLive(dir));
  // A mirror must begin with the genesis its seat declares. This is checked before hold, so
  // another ledger in that folder never becomes current.
  if (mirror && s.led().Genesis().String() != seat_anchor) {
    s.Close();
    return Refusal(kSeatAnchor, name);
  }
  hold(name, dir, mirror, std::move(s));
  return {};
}

OpenLedger* Session::hold(const std::string& name, const std::string& dir, bool mirror,
                          session::Live s) {
  auto l = std::make_unique<OpenLedger>(OpenLedger{name, dir, mirror, std::move(s)});
  // The pointer is taken before the move and stays good, since the map takes over the same object.
  // Both callers have ruled out an open ledger of this name, which the assignment would destroy.
  current = l.get();
  open[name] = std::move(l);
  return current;
}

namespace {

base::Error taken(const std::string& name) { return Refusal(kTaken, name); }

}  // namespace

// Decides what an existing carrier means for a making. kNoGenesis leaves the folder cleared for
// the caller to create in; kGenesisOnly means the ledger is complete and already held as current;
// anything else is an error.
base::Result<Session::Made::Over> Session::overCarrier(const std::string& name,
                                                       const std::string& dir) {
  base::Result<carrier::Carrier> car = openCarrier(dir);
  if (!car.ok()) {
    base::Error cause = car.error().Unwrap() ? car.error().Unwrap() : car.error();
    return Refusal(kForeign, name, cause.Message());
  }
  {
    // Taken before the lists are read, so that a making still writing under the lock is not judged
    // halfway. The block gives the lock back before the ledger is adopted.
    VELT_ASSIGN_OR_RETURN(carrier::WriteLock lock, car->lock().Take());
    VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> objects, car->objects().List());
    VELT_ASSIGN_OR_RETURN(load::Refs refs, car->refs().All());
    if (objects.empty() && refs.empty()) {
      // A making stopped before its genesis was stored. Its store goes
      // first, so that a kill on the way leaves either this again or a
      // folder with nothing sealed in it.
      car->Close();
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(dir) / carrier::kStoreDir, ec);
      if (ec) {
        return base::PathError("remove", dir + "/" + std::string(carrier::kStoreDir), ec.value());
      }
      std::string descriptor = dir + "/" + std::string(carrier::kDescriptorName);
      // A descriptor that is already gone is no failure.
      if (::unlink(descriptor.c_str()) != 0 && errno != ENOENT) {
        return base::PathError("remove", descriptor, errno);
      }
      base::Fd folder(base::OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY));
      if (!folder.valid()) {
        return base::PathError("open", dir, errno);
      }
      // The removals are made durable before the caller creates anything in the folder.
      VELT_TRY(base::SyncDir(folder.get(), dir));
      return Made::Over::kNoGenesis;
    }
    // No objects but a reference, or two objects, end here as taken. A single object goes on to be
    // looked at as a ledger.
    if (objects.size() != 1) {
      return taken(name);  // more than a genesis, or only references to events elsewhere
    }
  }
  VELT_ASSIGN_OR_RETURN(session::Live live, session::Live::Adopt(std::move(car).value()));
  const frame::ID genesis = live.led().Genesis();
  ledger::Counts stored = live.Stored();
  // One stored object need not be a sound genesis: it must be accepted, with nothing rejected,
  // pending or waiting, and every branch must point at it.
  bool only = stored.accepted == 1 && stored.rejected == 0 && stored.pending == 0 &&
              live.unsound().empty() && live.Waiting() == 0;
  for (const auto& [branch, head] : live.refs()) {
    only = only && head == genesis;
  }
  if (!only) {
    live.Close();
    return taken(name);
  }
  // Stopped before "main" was set: it is set now, as a making sets it.
  if (!live.refs().contains("main")) {
    VELT_ASSIGN_OR_RETURN(carrier::WriteLock lock, live.Lock());
    VELT_TRY(live.SetRef(carrier::BranchName::Main(), genesis));
  }
  hold(name, dir, false, std::move(live));
  return Made::Over::kGenesisOnly;
}

base::Result<Session::Made> Session::initLedger(const std::string& name, const std::string& line) {
  // A name such as "a/b" would lead below another entry, so both slashes are refused whatever
  // plainName accepts.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || !plainName(name)) {
    return Refusal(kBadName, name);
  }
  VELT_TRY(notAVault(vault));
  std::string dir = ledgersDir(vault) + "/" + name;
  Made made;
  if (open.contains(name)) {
    return taken(name);
  }
  if (std::optional<LedgerEntry::Kind> kind = entryKind(vault, name)) {
    switch (*kind) {
      case LedgerEntry::Kind::kLink:
        return Refusal(kLinkEntry, name);
      case LedgerEntry::Kind::kFolder:
        return Refusal(kFolderEntry, name);
      case LedgerEntry::Kind::kBegun:
        made.over = Made::Over::kBegun;
        break;
      case LedgerEntry::Kind::kCarrier: {
        VELT_ASSIGN_OR_RETURN(made.over, overCarrier(name, dir));
        // overCarrier has already held this ledger, so nothing is created. After kNoGenesis or
        // kBegun the making goes on in the same folder.
        if (made.over == Made::Over::kGenesisOnly) {
          made.ledger = current;
          return made;
        }
        break;
      }
    }
  } else if (base::Exists(dir)) {
    // Something is there that entryKind does not recognise, so it is left alone.
    return taken(name);
  }
  VELT_ASSIGN_OR_RETURN(session::Created created,
                        session::CreateLedger(dir, pass_.view(), line, /*cold_path=*/""));
  made.warnings = std::move(created.warnings);
  made.ledger = hold(name, dir, false, std::move(created.live));
  return made;
}

base::Error Session::closeAll() {
  base::Error first;
  for (auto& [name, l] : open) {
    // What other processes and devices wrote since the session last looked
    // is no divergence: only a carrier whose references cannot be read is a
    // problem. The ledger is never replayed to close it.
    base::Error result = l->s.car().refs().All().error();
    l->s.Close();
    if (result && !first) {
      first = result;
    }
  }
  open.clear();
  current = nullptr;
  return first;
}

}  // namespace velt::vault
