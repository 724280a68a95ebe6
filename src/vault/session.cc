#include "vault/session.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/bytes.h"
#include "base/io.h"
#include "base/quote.h"
#include "crypto/ed25519.h"
#include "session/init.h"
#include "vault/vault.h"
#include "term/escape.h"

namespace velt::vault {

base::Result<session::Signer> OpenLedger::signer() const {
  return session::ChooseSigner(s.car(), s.led().Root(), {"", "", session::Face::kSentence},
                               [](std::string_view name) { return term::Escape(name); });
}

base::Result<session::Signer> OpenLedger::root() const {
  return s.ChooseSigner({"root", "", session::Face::kSentence});
}

base::Result<base::Bytes> OpenLedger::keyFor(const std::string& who) const {
  if (who.size() == 64) {
    if (base::Result<base::Bytes> key = base::Unhex(who); key.ok() && key->size() == 32) {
      return key;
    }
  }
  if (std::optional<base::Secret> key = s.car().Secret("key:" + who); key && key->size() == 64) {
    base::ByteView pub = crypto::PublicHalf(key->view());
    return base::Bytes(pub.begin(), pub.end());
  }
  return base::Errorf("{} is neither a key at hand nor a well-formed public key", base::Quote(who));
}

base::Result<session::Recorded> OpenLedger::record(const Maker& make) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock lock, s.Lock());
  base::Result<session::Recorded> done = make(s);
  if (!done.ok()) {
    const base::Error& err = done.error();
    for (auto [kind, state] : {std::pair{session::kRejected, "rejected"},
                               std::pair{session::kPending, "pending"}}) {
      if (base::Is(err, kind)) {
        // The clause saying why is the error that wraps the kind itself.
        base::Error why = err;
        std::string reason;
        while (why.Unwrap() && why.Unwrap().Unwrap()) {
          why = why.Unwrap();
          reason = ": " + why.Message();
        }
        return base::Errorf("the event was {} and did not settle on the carrier{}", state, reason);
      }
    }
    return err;
  }
  return done;
}

base::Error OpenLedger::locked(const std::function<base::Error()>& work) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock lock, s.Lock());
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

Session::~Session() { std::ignore = closeAll(); }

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
    VELT_TRY(notAVault(vault));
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

std::string Session::seatAnchorOf(const std::string& name) const {
  for (const Seat& seat : readSeats(mount)) {
    if (seat.name == name) {
      return seat.anchor;
    }
  }
  return "";
}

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
  VELT_ASSIGN_OR_RETURN(session::Live s, openLive(dir));
  if (mirror && s.led().Genesis().String() != seat_anchor) {
    s.Close();
    return base::Errorf("seat {} has a different anchor", term::Escape(name));
  }
  auto l = std::make_unique<OpenLedger>(OpenLedger{name, dir, mirror, std::move(s)});
  current = l.get();
  open[name] = std::move(l);
  return {};
}

base::Result<OpenLedger*> Session::initLedger(const std::string& name, const std::string& line) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || !plainName(name)) {
    return base::Errorf("{} cannot be a ledger name", base::Quote(name));
  }
  VELT_TRY(notAVault(vault));
  std::string dir = ledgersDir(vault) + "/" + name;
  if (base::Exists(dir)) {
    return base::Errorf("a ledger named {} already exists; open that one", term::Escape(name));
  }
  VELT_ASSIGN_OR_RETURN(session::Created made,
                        session::CreateLedger(dir, pass_.view(), line, /*cold_path=*/""));
  for (const base::Error& warning : made.warnings) {
    notes("warning: " + warning.Message() + "\n");
  }
  auto l = std::make_unique<OpenLedger>(OpenLedger{name, dir, false, std::move(made.live)});
  current = l.get();
  OpenLedger* out = l.get();
  open[name] = std::move(l);
  return out;
}


base::Error Session::closeAll() {
  base::Error first;
  for (auto& [name, l] : open) {
    // What other processes and devices wrote since the session last looked
    // is no divergence: the ledger is brought up to date with it, and only
    // a carrier that cannot be read then is a problem. The ledger is never
    // replayed to close it.
    base::Error result = l->s.Refresh();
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
