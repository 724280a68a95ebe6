// The sentence surface's state while a vault is open: the vault's folders
// and passphrase, the ledgers opened so far (each with its carrier's keys
// in memory until it is closed), the current one, and the sentence waiting
// in working state.
//
// Every recording goes through the session module under the carrier's
// writer lock, after the ledger has been brought up to date with what other
// processes wrote, so nothing another writer recorded is lost or forked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "ledger/ledger.h"
#include "session/live.h"
#include "session/record.h"
#include "session/session.h"
#include "working/working.h"

namespace velt::vault {

// The refusals of finding the ledger to act on and a person's key, worded
// by the face: the vault holds no ledger, or more than one and none is
// current; a name that is neither a key at hand nor 64 hex digits.
inline const base::Error kNoLedger = base::Error::Kind("vault: no ledger");
inline const base::Error kManyLedgers = base::Error::Kind("vault: more than one ledger");
inline const base::Error kNoSuchKey = base::Error::Kind("vault: no such key");

// Why a ledger was not opened or made, worded by the face. Each is the kind
// of an error whose message is the name asked for (a seat's name for the
// seat's refusals); with kStoresNothing, kSeatDeclaration and kForeign the
// error it wraps has for its message what else the face needs (why the
// opening failed, what is wrong with the declaration, why the carrier did
// not open).
inline const base::Error kBadName = base::Error::Kind("vault: not a ledger name");
inline const base::Error kLinkEntry = base::Error::Kind("vault: a link in the ledgers folder");
inline const base::Error kBegunEntry = base::Error::Kind("vault: a making that stopped");
inline const base::Error kFolderEntry = base::Error::Kind("vault: a folder that is no ledger");
inline const base::Error kStoresNothing = base::Error::Kind("vault: a ledger storing nothing");
inline const base::Error kSeatDeclaration = base::Error::Kind("vault: a seat's bad declaration");
inline const base::Error kSeatBerth = base::Error::Kind("vault: a seat that is a berth");
inline const base::Error kSeatUndeclared = base::Error::Kind("vault: an undeclared seat");
inline const base::Error kSeatAnchor = base::Error::Kind("vault: a seat of another anchor");
inline const base::Error kNoSuchLedger = base::Error::Kind("vault: no such ledger or seat");
inline const base::Error kTaken = base::Error::Kind("vault: the name is taken");
inline const base::Error kForeign =
    base::Error::Kind("vault: taken, by a carrier that does not open");

// A ledger opened in this session.
struct OpenLedger {
  std::string name;
  std::string dir;
  bool mirror = false;
  session::Live s;  // the open carrier and its ledger, kept in step with it

  // The ledger's events by state, without those this session offered and
  // the ledger refused.
  ledger::Counts counts() const { return s.Stored(); }

  // The key this ledger signs with: "root" when the carrier holds it, else
  // the key "device", else the only key; "no key is at hand; this ledger is
  // cold" otherwise. A key other than root acts under its recorded grant.
  base::Result<keys::Signer> signer() const;
  // The root key, which the sentences on authority need.
  base::Result<keys::Signer> root() const;

  // The parent of the next event: the head of "main", else the genesis.
  std::vector<frame::ID> branchHead() const { return s.BranchHead("main"); }

  // A person's public key: 64 hex digits as they are, or the public half of
  // the key "key:WHO" held in the carrier; kNoSuchKey otherwise.
  base::Result<base::Bytes> keyFor(const std::string& who) const;

  // Runs `make` (which records through the live session) under the
  // carrier's writer lock, with the ledger first brought up to date with
  // the carrier. An event the ledger does not accept is refused as
  // Live::Record refuses it (session::kRejected, session::kPending) and
  // nothing is stored.
  using Maker = std::function<base::Result<session::Recorded>(session::Live&)>;
  base::Result<session::Recorded> record(const Maker& make);

  // Runs `work` under the carrier's writer lock, the ledger first brought
  // up to date with the carrier.
  base::Error locked(const std::function<base::Error()>& work);
};

// Whether a carrier stores nothing, not even its genesis, and names no
// head: what a making that stopped after writing velt.json leaves (and a
// copy whose events are still arriving, if its references are too).
bool storesNothing(carrier::Carrier& car);

// The merge a reunite leaves for "reconcile": the ledger, its heads after
// the exchange, and the berth they were exchanged with. The berth opens with
// the session's passphrase, so no copy of it is kept here.
struct PendingMerge {
  std::string ledger;
  std::vector<frame::ID> heads;
  std::string berth_dir;
};

class Session {
 public:
  using Notes = std::function<void(const std::string&)>;
  Session(std::string vault, std::string mount, std::string library, base::Secret pass,
          Notes notes);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The current ledger, opening the only one when the vault holds exactly
  // one; kNoLedger, kManyLedgers.
  base::Result<OpenLedger*> require();
  // Opens a ledger of the vault, or a mirror seated by that name, and makes
  // it current.
  base::Error openByName(const std::string& name);
  // Makes a new ledger whose genesis message is `line`, and makes it current.
  // What a making that stopped left in its place is finished or replaced;
  // a ledger holding more than its genesis, or one this passphrase does not
  // open, is never touched ("a ledger named <name> already exists; open
  // that one").
  struct Made {
    OpenLedger* ledger = nullptr;
    enum class Over {
      kNothing,      // there was nothing by that name
      kBegun,        // a folder with nothing sealed in it: made in it
      kNoGenesis,    // a velt.json with nothing stored: made anew
      kGenesisOnly,  // a ledger holding its genesis and nothing else: taken up
    } over = Over::kNothing;
    std::vector<base::Error> warnings;  // one per oracle that failed at the genesis
  };
  base::Result<Made> initLedger(const std::string& name, const std::string& line);
  // Checks that every open ledger's carrier can still be read (what other
  // processes and devices wrote is no problem), wipes every key and forgets
  // them all; the first carrier that could not be read is reported after
  // all are closed.
  base::Error closeAll();

  // The anchor of the seat `name`, empty when there is none.
  std::string seatAnchorOf(const std::string& name) const;

  const std::string vault;
  const std::string mount;  // the seats folder, or empty
  const std::string library;
  Notes notes;  // remarks that are not the reply
  std::map<std::string, std::unique_ptr<OpenLedger>> open;
  OpenLedger* current = nullptr;
  working::State work;
  std::string drafted;       // the handle of the waiting sentence, or empty
  std::string draft_line;    // that sentence as it was said
  std::string draft_ledger;  // the ledger it was written for, the only one it is recorded in
  std::optional<PendingMerge> pending_merge;

  const base::Secret& pass() const { return pass_; }
  // Opens the carrier in `dir` with the vault's passphrase or, while a
  // change of passphrase is under way (rekey.h), with the other one.
  // (rekey.cc)
  base::Result<carrier::Carrier> openCarrier(const std::string& dir) const;
  base::Result<session::Live> openLive(const std::string& dir) const;
  // The vault's passphrase after a change.
  void changedPass(base::Secret pass);

 private:
  base::Error openAt(const std::string& name, const std::string& dir, bool mirror,
                     const std::string& seat_anchor);
  OpenLedger* hold(const std::string& name, const std::string& dir, bool mirror, session::Live s);
  // What initLedger finds in a carrier already in `dir`: nothing stored
  // (cleared, to be made anew), only the genesis (taken up), or anything
  // else (refused).
  base::Result<Made::Over> overCarrier(const std::string& name, const std::string& dir);
  base::Secret pass_;
  mutable std::optional<base::Secret> other_;  // the other side of a change under way
};

}  // namespace velt::vault
