// The live session: one open carrier and the ledger loaded from it, kept in
// step with what other processes write, and the one road every event takes
// into the carrier. Every face holds one per open ledger: a command for its
// run, the daemon for its life, the sentence surface for each ledger it
// opened.
//
// The ledger is every sound event stored in the carrier, whatever the
// references reach, plus the events this session was offered and did not
// store (refused ones, and pending ones waiting for a parent). It is read
// through the checkpoint this machine keeps for the carrier
// (load/checkpoint.h) while the store's listing is the one the checkpoint
// names, and whole otherwise; every event this session stores is added to the checkpoint's
// log, folded into a new base now and then. References are read before the
// events, so a write by another process in between is caught up by the next
// Refresh and never leaves the session ahead of its ledger.
//
// One task at a time uses a Live. Nothing here prints.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "frame/id.h"
#include "keys/signer.h"
#include "ledger/ledger.h"
#include "load/loaded.h"
#include "load/refresh.h"

namespace velt::session {

// What a commit's error is when the ledger did not accept the event: its
// message names the state ("event rejected; not stored").
inline const base::Error kRejected = base::Error::Kind("rejected");
inline const base::Error kPending = base::Error::Kind("pending");

// What to record.
struct Draft {
  std::string address;
  std::string verb;
  base::Bytes payload;
  // The branch whose head is the parent and which moves to the new event;
  // empty moves no branch.
  std::string branch = "main";
  // The parents; empty means the head of `branch`.
  std::vector<frame::ID> parents;
};

// A step Record runs once the event is signed, before it is evaluated and
// stored: its error stops the recording with nothing stored (a grant's key
// is sealed into the keyring before the grant naming it is recorded).
using BeforeStore = std::function<base::Error(const event::Signed&)>;

struct Absence {
  std::vector<frame::ID> waiting;  // never held here: on their way
  std::vector<frame::ID> missing;  // held here once, gone since
};

struct Recorded {
  event::Signed event;
  std::vector<base::Error> warnings;  // one per oracle that failed
};

// The accepted heads of `led` that no reference in `refs` names, nor any of
// `also_named`. Ascending.
std::vector<frame::ID> UnnamedHeads(const ledger::Ledger& led, const load::Refs& refs,
                                    std::span<const frame::ID> also_named = {});

class Live {
 public:
  // Opens the carrier in `dir` and loads its ledger at the references read
  // just before.
  static base::Result<Live> Open(const std::string& dir, base::ByteView passphrase);
  // The same for a carrier already open.
  static base::Result<Live> Adopt(carrier::Carrier car);
  // Told how far a load that reads every object has come; set once by the
  // face that shows it.
  static void ShowProgress(load::Progress progress);
  static const load::Progress& ShownProgress();

  Live(Live&&) noexcept = default;
  Live& operator=(Live&&) noexcept = default;

  carrier::Carrier& car() { return car_; }
  const carrier::Carrier& car() const { return car_; }
  const ledger::Ledger& led() const { return led_; }
  // The references the ledger was last brought up to date with, with the
  // moves this session made since.
  const load::Refs& refs() const { return refs_; }
  // The ledger's events by state, without those offered here and never
  // stored: what a fresh load of the carrier holds.
  ledger::Counts Stored() const;
  // Object files that are not sound events of this carrier, as last loaded.
  const std::vector<load::Unsound>& unsound() const { return unsound_; }
  // Events named here (by held events as parents, or by references) that
  // are not here: waiting, another device's on their way, or missing, held
  // here once and gone since (their files removed or damaged).
  Absence Absent() const;
  // Whether `id` is remembered as held here once and gone since.
  bool HeldOnce(const frame::ID& id) const { return missing_.contains(id); }
  size_t Waiting() const;
  // Accepted heads that no reference names: events stored by another
  // process or device that no branch took up yet. Ascending.
  std::vector<frame::ID> Unnamed() const;
  // Why the checkpoint could not be trusted, at opening or since (an event
  // it held did not read back): the ledger was loaded whole then; empty
  // when it was used throughout or there was none. A face says it once.
  const std::string& disagreed() const { return disagreed_; }
  // Called with what reading an event's body failed with: when it says the
  // event's file changed or went (the ledger held it through a checkpoint
  // that could not see that, or it changed since the ledger was loaded),
  // the ledger is loaded whole, the checkpoint replaced, and true comes back
  // so the caller reads again; false for any other failure, or when the
  // load failed.
  bool Mend(const base::Error& met);

  // Brings the ledger up to date with the references as they are now, and
  // with the objects that arrived or went without a reference moving (when
  // something named is not here, and at least once a second). A reader
  // calls it without the lock; Lock calls it under the lock.
  base::Error Refresh();

  // Refresh, and then the object folders that changed listed whatever the
  // time: the ledger stands for the store's objects as they are now.
  base::Error TakeIn();
  // The object files the ledger stands for (ascending); unsound ones may
  // be among them.
  load::Files files() const;
  // Sets the checkpoint aside for `why` (disagreed() says it): the ledger
  // is loaded from every object and the checkpoint replaced.
  base::Error SetAside(std::string why) { return loadWhole(std::move(why)); }

  // How many events the last Refresh read back from moved references, and
  // how many times the ledger was loaded afresh since opening; for tests
  // and benchmarks.
  size_t read_back() const { return read_back_; }
  size_t full_loads() const { return full_loads_; }

  // Takes the carrier's writer lock (nesting when this session holds it)
  // and brings the ledger up to date under it. Everything a writer reads to
  // decide and everything it writes happens while the guard lives.
  base::Result<carrier::WriteLock> Lock();
  // The same with the lock's descriptor already taken on this carrier's
  // store (by a task that waited for it without holding anything else).
  base::Result<carrier::WriteLock> Lock(base::Fd taken);

  // The one road an event made here takes: under the lock, built with the
  // signer's authority, the draft's parents (or every head of its branch:
  // its reference, on main the heads no reference names, and the heads sync
  // engines' copies of its reference hold), the default attestations,
  // signed with fresh bytes, the `before_store` step run, evaluated,
  // and only when the ledger accepts it stored with the branch moved to it
  // and the copies it joined removed; otherwise kRejected or kPending
  // ("event rejected; not stored", "event pending; not stored", and why)
  // and nothing stored. A branch name that would
  // be refused is refused before anything is built.
  base::Result<Recorded> Record(const keys::Signer& by, Draft draft,
                                const BeforeStore& before_store = {});
  // An event made or received elsewhere, its signature verified: stored
  // when the ledger accepts it, with every earlier offered event its arrival
  // settled as accepted; a pending one is held here, to be stored once it
  // settles. "event rejected; not stored" (or pending) otherwise. When `branch` is given, it
  // moves to the event stored and the copies of its reference the event
  // joined are removed; else no reference moves.
  base::Error Offer(event::Signed signed_event, const std::string& branch = "");

  // The parents of the next event on `branch`: its reference (the genesis
  // for a branch without one); on main also every head no reference names,
  // so that one event joins what other devices stored. Ascending.
  std::vector<frame::ID> BranchHead(const std::string& branch) const;
  // Points `name` at `id` (under the lock); a name that would be refused
  // is refused first.
  base::Error SetRef(const std::string& name, const frame::ID& id);
  base::Error SetRef(const carrier::BranchName& name, const frame::ID& id);
  // Points PREFIX at the first head and PREFIX-2, PREFIX-3, … at the others,
  // in head order, moving them in an order that keeps every accepted event
  // on a reference after each single step; then removes the numbered names
  // beyond the heads whose targets the others still reach. Under the lock.
  base::Error NameHeads(const std::string& prefix);

  // The key to sign with, as `wanted` asks (keys/signer.h).
  base::Result<keys::Signer> ChooseSigner(const keys::Wanted& wanted) const;

  // Wipes the carrier's keys and releases its lock; the ledger stays
  // readable. Also done on destruction.
  void Close();
  // Close, and leave the ledger to the end of the process: a command done
  // with a large ledger need not take it apart when the process is about to
  // end anyway. The ledger holds no secrets.
  void CloseForExit();

 private:
  Live(carrier::Carrier car, load::Loaded loaded, load::Refs refs,
       std::shared_ptr<load::Bodies> bodies);

  // Builds and signs the event Record makes.
  base::Result<Recorded> build(const keys::Signer& by, Draft& draft);
  // Evaluates an event, stores it when accepted and moves `branch` to it,
  // the copies of its reference it joined removed (those that could not be
  // are added to `warnings`).
  base::Error commit(event::Signed signed_event, const std::optional<carrier::BranchName>& branch,
                     std::vector<base::Error>* warnings);

  // Takes up a fresh load.
  void take(load::Loaded loaded);
  void takeRest(load::Loaded& loaded);
  // Notes a stored event in the checkpoint's log; a failure only costs the
  // next opening a little more reading.
  void logStored(const frame::ID& id, base::ByteView raw);
  // With nothing offered held: writes a new checkpoint base when one is
  // due, after checking the ledger against the store's listing (and taking
  // in what it lists beyond the ledger).
  void foldWhenDue();
  // The same on a write's path, costing it nothing that grows with the
  // ledger: the base is written by a child process (forked, so it holds
  // the ledger as it was) while this one goes on, its records going to
  // the log the new base names; one fold at a time.
  void foldAside();
  [[noreturn]] void foldInChild(const load::BaseId& id, const std::vector<frame::ID>& missing);
  std::vector<frame::ID> missingSorted() const;
  // Whether the ledger may hold what the carrier does not: events offered
  // here and not stored, or a change met that only a fresh load takes in.
  bool apart() const { return stale_ || !unstored_.empty() || !rejected_.empty(); }
  // The ledger loaded afresh `through` the checkpoint or every object, at
  // the references `now`; what was offered here and not stored goes.
  base::Error loadAfresh(load::Refs now, load::Through through);
  // Lists the object folders whose stamps moved (at most `most`, going on
  // round from where the last bounded listing stopped): reads what is new
  // there into the ledger, and loads it whole when a known file went or was
  // replaced.
  base::Error takeIn(size_t most = load::kEveryFolder);
  // Whether takeIn is due: something named is not here, or a second passed
  // since the folders were last listed.
  bool takeInDue() const;
  // Whether an event a reference or a pending event names is not here.
  bool namedAbsent() const;
  // With events offered here held in memory: whether the object folders
  // hold what they held, with what this session stored (listed only when
  // takeIn is due).
  base::Result<bool> objectsSame();
  // Whether the pending event `id` waits, through pending events, for one
  // that is missing.
  bool standsOnMissing(const frame::ID& id) const;
  // Reads the genesis and each of `parents` the ledger holds accepted from
  // their files; when one does not read back, loads the ledger whole.
  base::Error checkOnDisk(std::span<const frame::ID> parents);
  // The ledger loaded from every object and the checkpoint replaced; `why`
  // becomes disagreed() unless it already says something.
  base::Error loadWhole(std::string why);

  // Stores what the ledger accepted: `raw` itself, then every offered
  // pending event now accepted. Reloads on failure.
  base::Error store(base::ByteView raw);
  // After a failure past the in-memory add: the ledger loaded afresh from
  // the references as they are now, so it never holds an event the carrier
  // lacks; when even that fails, the next Refresh loads afresh.
  void reload();
  // Notes an event the ledger held but did not accept.
  base::Error refuse(const frame::ID& id, ledger::State state, base::ByteView raw);

  carrier::Carrier car_;
  ledger::Ledger led_;
  load::Refs refs_;
  std::shared_ptr<load::Bodies> bodies_;
  // The object files the ledger was last checked against, and those stored
  // here since; unsound files as last found.
  load::Files files_;
  load::Stamps stamps_;  // the folder stamps files_ stands for
  std::vector<load::Filed> recent_;
  std::vector<load::Unsound> unsound_;
  size_t logged_ = 0;  // records in the checkpoint's log
  // The log that follows the base read or written; none without one.
  std::optional<std::string> log_;
  pid_t fold_pid_ = -1;    // the child writing a base, while it runs
  bool base_due_ = false;  // the checkpoint's base is missing or behind
  std::string disagreed_;
  // Events held in the carrier once that are gone (Loaded::missing, and
  // what later loads lost), kept in the checkpoint.
  std::unordered_set<frame::ID> missing_;
  // Offered and pending, kept to be stored once accepted.
  std::unordered_map<frame::ID, base::Bytes> unstored_;
  // Offered and rejected: held by the ledger as refused, never stored.
  std::unordered_set<frame::ID> rejected_;
  // The ledger may hold what a fresh load would not: the next change on the
  // carrier is met by loading afresh rather than catching up.
  bool stale_ = false;
  using Clock = std::chrono::steady_clock;
  Clock::time_point taken_in_ = Clock::now();  // the folders last listed
  uint8_t take_in_from_ = 0;                   // where a bounded listing goes on
  size_t read_back_ = 0;
  size_t full_loads_ = 0;
};

}  // namespace velt::session
