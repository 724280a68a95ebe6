/*
 * Holds the ledgers a session has open, by name in `open`, with `current` pointing at one of them.
 * A sentence asks require or requireOwn for that ledger; openByName and openAt load it from the
 * vault or from a seat, and initLedger makes a new one. Writes go through record or locked, which
 * first take the carrier's lock and bring the ledger in memory up to the carrier's refs. Events
 * refused in memory are tallied in `refused`, so that closeAll can compare the session with a
 * replay of the carrier. The map owns the ledgers, so pointers to them end with closeAll.
 */
#include "shell/session.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/bytes.h"
#include "base/io.h"
#include "base/quote.h"
#include "crypto/ed25519.h"
#include "session/init.h"
#include "shell/vault.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

// Subtracts field by field and stops at zero: 1 rejected less 2 gives 0 instead of wrapping round.
ledger::Counts minus(ledger::Counts a, const ledger::Counts& b) {
  a.accepted -= std::min(a.accepted, b.accepted);
  a.rejected -= std::min(a.rejected, b.rejected);
  a.pending -= std::min(a.pending, b.pending);
  return a;
}

bool same(const ledger::Counts& a, const ledger::Counts& b) {
  return a.accepted == b.accepted && a.rejected == b.rejected && a.pending == b.pending;
}

}  // namespace

// A refused event stays in the ledger in memory but not on the carrier. With 3 accepted and 1
// rejected here, this reads 3 and 0, as a replay of the carrier would.
ledger::Counts OpenLedger::counts() const { return minus(s.led.Tally(), refused); }

// Picks the signing key: the root if the carrier has it, with no authority beside it, else the key
// named "device", else the sole key there is. With keys "a" and "b" and no root the choice is
// open, so the ledger counts as cold.
base::Result<session::Session::Signer> OpenLedger::signer() const {
  if (std::optional<base::Secret> root = s.car.Secret("root")) {
    return session::Session::Signer{std::move(*root), std::nullopt};
  }
  std::vector<std::string> keys;
  for (const std::string& entry : s.car.SecretNames()) {
    if (entry.starts_with("key:")) {
      keys.push_back(entry.substr(4));
    }
  }
  std::sort(keys.begin(), keys.end());
  std::string name;
  if (std::find(keys.begin(), keys.end(), "device") != keys.end()) {
    name = "device";
  } else if (keys.size() == 1) {
    name = keys[0];
  } else {
    return base::Error::New("no key is at hand; this ledger is cold");
  }
  std::optional<base::Secret> key = s.car.Secret("key:" + name);
  std::optional<base::Secret> authority = s.car.Secret("authority:" + name);
  // A key other than the root signs under a recorded authority, the text of a frame ID; without
  // one there is nothing to name in the event.
  if (!authority.has_value()) {
    return base::Errorf("no authority is recorded for the key {}", term::Escape(name));
  }
  VELT_ASSIGN_OR_RETURN(frame::ID id, frame::ParseID(base::AsText(authority->view())));
  return session::Session::Signer{std::move(*key), id};
}

// Where the next event on main would stand. If main's head cannot be had, the genesis takes its
// place, so the result is not empty on that path.
std::vector<frame::ID> OpenLedger::branchHead() {
  base::Result<std::vector<frame::ID>> head = s.branchHead("main");
  return head.ok() ? *head : std::vector<frame::ID>{s.led.Genesis()};
}

// Reads `who` as a public key first: 64 hex digits give its 32 bytes. Other text, even 64
// characters that are not hex, is tried as the name of a key at hand. A stored key is 64 bytes
// long, and its public half is copied out before the secret goes out of scope.
base::Result<base::Bytes> OpenLedger::keyFor(const std::string& who) const {
  if (who.size() == 64) {
    if (base::Result<base::Bytes> key = base::Unhex(who); key.ok() && key->size() == 32) {
      return key;
    }
  }
  if (std::optional<base::Secret> key = s.car.Secret("key:" + who); key && key->size() == 64) {
    base::ByteView pub = crypto::PublicHalf(key->view());
    return base::Bytes(pub.begin(), pub.end());
  }
  return base::Errorf("{} is neither a key at hand nor a well-formed public key", base::Quote(who));
}

// Must come before a write, and the caller has to keep the returned lock until the write is done,
// or another writer could move the refs in between. CatchUp needs the old refs beside the new
// ones, so `refs` is replaced after it has succeeded.
base::Result<carrier::Carrier::WriteLock> OpenLedger::lockAndCatchUp() {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock lock, s.car.Lock());
  VELT_ASSIGN_OR_RETURN(session::Refs now, s.car.Refs());
  // Events refused here are in memory only; a ledger holding them is loaded
  // afresh rather than caught up, so that it holds what the carrier holds.
  bool extra = refused.rejected + refused.pending > 0;
  VELT_ASSIGN_OR_RETURN(session::CaughtUp caught, session::CatchUp(s, refs, now, extra));
  // A fresh load dropped the refused events from memory, so their tally has to go as well, or
  // counts would subtract them twice.
  if (caught.loaded) {
    refused = {};
  }
  refs = std::move(now);
  return lock;
}

// Runs `make` on the caught-up ledger while the lock is held. An event that comes back rejected or
// pending is added to `refused` and reported as an error; other errors pass through unchanged and
// leave the tallies alone.
base::Result<session::Recorded> OpenLedger::record(const Maker& make) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock lock, lockAndCatchUp());
  base::Result<session::Recorded> done = make(s);
  if (!done.ok()) {
    const base::Error& err = done.error();
    for (auto [kind, state, count] : {std::tuple{session::kRejected, "rejected", &refused.rejected},
                                      std::tuple{session::kPending, "pending", &refused.pending}}) {
      if (base::Is(err, kind)) {
        ++*count;
        return base::Errorf("the event was {} and did not settle on the carrier", state);
      }
    }
    return err;
  }
  // Main moves to the new event without asking the carrier again, so `make` has to record on main.
  // Work that moves other refs belongs in locked, which rereads them.
  refs["main"] = done->event.id;
  return done;
}

// Runs other work under the same lock. The refs are reread even if the work failed, since it may
// have moved some before failing; the work's own error takes precedence over one from the reread.
base::Error OpenLedger::locked(const std::function<base::Error()>& work) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock lock, lockAndCatchUp());
  base::Error err = work();
  if (base::Result<session::Refs> now = s.car.Refs(); now.ok()) {
    refs = std::move(*now);
  } else if (!err) {
    err = now.error();
  }
  return err;
}

Session::Session(std::string vault, std::string mount, std::string library, base::Secret pass,
                 Notes notes)
    : vault(std::move(vault)),
      mount(std::move(mount)),
      library(std::move(library)),
      notes(std::move(notes)),
      work(working::State::Open(std::make_shared<working::Memory>()).value()),
      pass_(std::move(pass)) {}

// The result of closeAll is lost here, so a caller who wants to hear of a divergence must call
// closeAll first.
Session::~Session() { std::ignore = closeAll(); }

// With no current ledger, opens the vault's sole one and says so through `notes`. With none or
// several it returns an error that names the sentence to say first.
base::Result<OpenLedger*> Session::require() {
  if (current != nullptr) {
    return current;
  }
  std::vector<std::string> names = ledgerNames(vault);
  if (names.size() == 1) {
    VELT_TRY(openByName(names[0]));
    notes("(opened the ledger " + term::Escape(names[0]) + ")\n");
    return current;
  }
  if (names.empty()) {
    return base::Error::New("there is no ledger; first \"open a new ledger named <name>\"");
  }
  return base::Error::New("there is more than one ledger; first \"open the ledger <name>\"");
}

base::Result<OpenLedger*> Session::requireOwn() {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, require());
  if (l->mirror) {
    return base::Errorf(
        "{} is a mirror — somebody else's ledger. It can be read from, not written to",
        base::Quote(l->name));
  }
  return l;
}

// An empty string means that no seat has this name.
std::string Session::seatAnchorOf(const std::string& name) const {
  for (const Seat& seat : readSeats(mount)) {
    if (seat.name == name) {
      return seat.anchor;
    }
  }
  return "";
}

// Tries the ledgers already open, then the vault's own folder, then the seats, so a ledger of
// one's own wins over a seat of the same name. The name is checked before it becomes part of a
// path. Of the seats, the first with the name decides, and it opens only if it declares itself a
// mirror.
base::Error Session::openByName(const std::string& name) {
  if (auto it = open.find(name); it != open.end()) {
    current = it->second.get();
    return {};
  }
  if (!plainName(name)) {
    return base::Errorf("{} cannot be a ledger name", base::Quote(name));
  }
  std::string dir = ledgersDir(vault) + "/" + name;
  if (base::Exists(dir)) {
    return openAt(name, dir, false, "");
  }
  const std::string shown = term::Escape(name);
  for (const Seat& seat : readSeats(mount)) {
    if (seat.name != name) {
      continue;
    }
    if (!seat.decl_err.empty()) {
      return base::Errorf("seat {}: {}", shown, seat.decl_err);
    }
    if (seat.kind == "berth") {
      return base::Errorf(
          "seat {} is a berth of your own ledger, not a mirror; say \"bring the returned "
          "ledger\"",
          shown);
    }
    if (seat.kind == "mirror") {
      return openAt(name, seat.dir, true, seat.anchor);
    }
    return base::Errorf("seat {} has not declared itself; I will not touch it", shown);
  }
  return base::Errorf("there is no ledger named {}, and no seat by that name either", shown);
}

base::Error Session::openAt(const std::string& name, const std::string& dir, bool mirror,
                            const std::string& seat_anchor) {
  VELT_ASSIGN_OR_RETURN(session::Session s,
                        session::openSession(dir, pass_.view(), session::Access::kRead));
  // A mirror has to begin with the genesis that its seat records as anchor; another ledger put in
  // that folder is closed again before it can become current.
  if (mirror && s.led.Genesis().String() != seat_anchor) {
    s.Close();
    return base::Errorf("seat {} has a different anchor", term::Escape(name));
  }
  VELT_ASSIGN_OR_RETURN(session::Refs refs, s.car.Refs());
  auto l = std::make_unique<OpenLedger>(
      OpenLedger{name, dir, mirror, std::move(s), std::move(refs), {}});
  // Set last, so that a failed opening leaves the earlier current ledger in place.
  current = l.get();
  open[name] = std::move(l);
  return {};
}

// `line` is the whole sentence as it was said, and becomes the message of the genesis. Warnings
// from the creation go to `notes` and do not stop it.
base::Result<OpenLedger*> Session::initLedger(const std::string& name, const std::string& line) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || !plainName(name)) {
    return base::Errorf("{} cannot be a ledger name", base::Quote(name));
  }
  std::string dir = ledgersDir(vault) + "/" + name;
  if (base::Exists(dir)) {
    return base::Errorf("a ledger named {} already exists; open that one", term::Escape(name));
  }
  VELT_ASSIGN_OR_RETURN(session::Created made,
                        session::CreateLedger(dir, pass_.view(), line, /*cold_path=*/""));
  for (const base::Error& warning : made.warnings) {
    notes("warning: " + warning.Message() + "\n");
  }
  VELT_ASSIGN_OR_RETURN(session::Refs refs, made.car.Refs());
  // The ledger is loaded while `made` still owns the carrier, which moves into the session just
  // below.
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, session::LoadAt(made.car, refs));
  auto l = std::make_unique<OpenLedger>(
      OpenLedger{name,
                 dir,
                 false,
                 session::Session(std::move(made.car), std::move(led), std::nullopt),
                 std::move(refs),
                 {}});
  current = l.get();
  OpenLedger* out = l.get();
  open[name] = std::move(l);
  return out;
}

// Replays each open ledger from its carrier and compares the tallies. An event written by others
// since the last catch-up shows as a divergence: 3 accepted here against 4 there. A failure does
// not stop the loop, so the remaining ledgers are closed too, and the first error is the one
// returned.
base::Error Session::closeAll() {
  base::Error first;
  for (auto& [name, l] : open) {
    base::Error result;
    base::Result<ledger::Ledger> again = session::Replay(l->s.car);
    if (!again.ok()) {
      result = again.error();
    } else if (!same(l->counts(), again->Tally())) {
      result = base::Errorf("carrier {} diverged from the session", term::Escape(name));
    }
    l->s.Close();
    if (result && !first) {
      first = result;
    }
  }
  open.clear();
  current = nullptr;
  return first;
}

}  // namespace velt::shell
