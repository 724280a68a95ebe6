#include "session/live.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <unordered_set>

#include "crypto/random.h"
#include "oracle/oracle.h"
#include "session/copies.h"
#include "store/open.h"

namespace velt::session {

namespace {

// Events past which a catch-up loads afresh instead of reading back one by
// one: a full load verifies on every core.
constexpr size_t kReadBackLimit = 2000;
// How often a session lists the object folders that changed, to take in
// what arrived without a reference moving.
constexpr auto kTakeInEvery = std::chrono::seconds(1);
// The folders a listing due only to time takes at most: under a steady
// stream of writes every folder changes within the second, and listing them
// all at once would stall the one write that meets it.
constexpr size_t kTakeInFolders = 16;
// Records in the checkpoint's log past which the next writer folds them
// into a new base: a base costs the whole ledger's bytes once, a record
// costs every later opening one parse.
constexpr size_t kFoldAfter = 256;

load::Progress& progressShown() {
  static load::Progress shown;
  return shown;
}

ledger::Counts minus(ledger::Counts a, const ledger::Counts& b) {
  a.accepted -= std::min(a.accepted, b.accepted);
  a.rejected -= std::min(a.rejected, b.rejected);
  a.pending -= std::min(a.pending, b.pending);
  return a;
}

}  // namespace

base::Result<Live> Live::Open(const std::string& dir, base::ByteView passphrase) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, carrier::Carrier::Open(store::Open(dir), passphrase));
  return Adopt(std::move(car));
}

base::Result<Live> Live::Adopt(carrier::Carrier car) {
  // The references first: what they name was stored before they moved, so
  // the ledger loaded after is whole, and a move made after this read is
  // seen by the next Refresh.
  VELT_ASSIGN_OR_RETURN(load::Refs refs, car.refs().All());
  VELT_ASSIGN_OR_RETURN(std::shared_ptr<load::Bodies> bodies, load::Bodies::New(car));
  VELT_ASSIGN_OR_RETURN(load::Loaded loaded,
                        load::LoadStore(car, bodies, load::Through::kCheckpoint, progressShown()));
  bool read_whole = loaded.full;
  Live live(std::move(car), std::move(loaded), std::move(refs), std::move(bodies));
  if (read_whole) {
    // A reader that read every object leaves a checkpoint for the next
    // opening; it lives outside the carrier, so a reader writes nothing
    // there, and it is checked against the store's listing wherever it is
    // read, so no lock is needed.
    live.foldWhenDue();
  }
  return live;
}

void Live::ShowProgress(load::Progress progress) { progressShown() = std::move(progress); }

const load::Progress& Live::ShownProgress() { return progressShown(); }

Live::Live(carrier::Carrier car, load::Loaded loaded, load::Refs refs,
           std::shared_ptr<load::Bodies> bodies)
    : car_(std::move(car)),
      led_(std::move(loaded.led)),
      refs_(std::move(refs)),
      bodies_(std::move(bodies)) {
  disagreed_ = loaded.disagreed;
  takeRest(loaded);
}

void Live::take(load::Loaded loaded) {
  // Objects are only ever added: what the ledger held, stored, and a fresh
  // load does not is gone from the carrier.
  std::vector<frame::ID> known(missing_.begin(), missing_.end());
  std::vector<frame::ID> lost = load::Lost(led_, loaded.led, known);
  std::erase_if(lost, [this](const frame::ID& id) {
    return unstored_.contains(id) || rejected_.contains(id);
  });
  lost.insert(lost.end(), loaded.missing.begin(), loaded.missing.end());
  loaded.missing = std::move(lost);
  led_ = std::move(loaded.led);
  takeRest(loaded);
}

void Live::takeRest(load::Loaded& loaded) {
  files_ = std::move(loaded.files);
  stamps_ = loaded.stamps;
  recent_.clear();
  unsound_ = std::move(loaded.unsound);
  logged_ = loaded.logged;
  // The folders found settled are noted for the next opening at once, by
  // readers too: each note stands on what it saw alone, so it needs no
  // lock, and it is one append, whole beside the appends of others. Failing
  // only costs the next opening the listing again.
  log_ = loaded.log;
  if (log_.has_value() && !car_.checkpoint().AppendLog(*log_, loaded.settled)) {
    logged_ += loaded.settled.size();
  }
  base_due_ = loaded.full || loaded.beyond > 0 || loaded.logged >= kFoldAfter;
  missing_.clear();
  for (const frame::ID& id : loaded.missing) {
    if (!led_.Has(id)) {
      missing_.insert(id);
    }
  }
}

Absence Live::Absent() const {
  std::vector<frame::ID> named;
  for (const auto& [name, id] : refs_) {
    named.push_back(id);
  }
  Absence out;
  for (const frame::ID& id : load::Absent(led_, named)) {
    (missing_.contains(id) ? out.missing : out.waiting).push_back(id);
  }
  return out;
}

size_t Live::Waiting() const { return Absent().waiting.size(); }

std::vector<frame::ID> UnnamedHeads(const ledger::Ledger& led, const load::Refs& refs,
                                    std::span<const frame::ID> also_named) {
  std::unordered_set<frame::ID> named(also_named.begin(), also_named.end());
  for (const auto& [name, id] : refs) {
    named.insert(id);
  }
  std::vector<frame::ID> out;
  for (const frame::ID& head : led.Heads()) {
    if (!named.contains(head)) {
      out.push_back(head);
    }
  }
  return out;
}

std::vector<frame::ID> Live::Unnamed() const { return UnnamedHeads(led_, refs_); }

ledger::Counts Live::Stored() const {
  ledger::Counts offered;
  auto count = [&](const frame::ID& id) {
    switch (led_.StateOf(id)) {
      case ledger::State::kAccepted:
        ++offered.accepted;
        break;
      case ledger::State::kRejected:
        ++offered.rejected;
        break;
      case ledger::State::kPending:
        ++offered.pending;
        break;
    }
  };
  for (const auto& [id, raw] : unstored_) {
    count(id);
  }
  for (const frame::ID& id : rejected_) {
    count(id);
  }
  return minus(led_.Tally(), offered);
}

base::Error Live::Refresh() {
  VELT_ASSIGN_OR_RETURN(load::Refs now, car_.refs().All());
  if (apart()) {
    // Events offered here are in memory only; a ledger holding them is
    // loaded afresh when the carrier moves (a reference, or the objects), so
    // that it holds what the carrier holds.
    if (!stale_ && now == refs_) {
      VELT_ASSIGN_OR_RETURN(bool same, objectsSame());
      if (same) {
        return {};
      }
    }
    return loadAfresh(std::move(now), load::Through::kCheckpoint);
  }
  if (now != refs_) {
    std::optional<size_t> read = load::ReadBack(car_, led_, now, kReadBackLimit);
    if (!read.has_value()) {
      return loadAfresh(std::move(now), load::Through::kCheckpoint);
    }
    read_back_ = *read;
  }
  refs_ = std::move(now);
  // Objects also arrive, and go, without a reference moving (a sync engine
  // brings a reference before the events it names, or heads no reference
  // names).
  if (namedAbsent()) {
    return takeIn();
  }
  return Clock::now() - taken_in_ >= kTakeInEvery ? takeIn(kTakeInFolders) : base::Error{};
}

bool Live::namedAbsent() const {
  return led_.Tally().pending > 0 ||
         std::any_of(refs_.begin(), refs_.end(),
                     [this](const auto& ref) { return !led_.Has(ref.second); });
}

bool Live::takeInDue() const { return namedAbsent() || Clock::now() - taken_in_ >= kTakeInEvery; }

base::Result<bool> Live::objectsSame() {
  if (!takeInDue()) {
    return true;
  }
  taken_in_ = Clock::now();
  VELT_ASSIGN_OR_RETURN(load::Changes changes, load::ListChanged(car_, stamps_));
  if (!changes.folders.empty()) {
    // What this session stored moves folders too; unsound files, found
    // before, count on neither side.
    load::Files known = files();
    std::vector<load::Filed> had = load::KnownIn(known, changes);
    std::vector<load::Filed> has = load::ListedIn(changes);
    load::DropUnsound(had, unsound_);
    DropUnsound(has, unsound_);
    if (had != has) {
      return false;
    }
    files_ = std::move(known);
    recent_.clear();
  }
  stamps_ = changes.stamps;
  load::Unstamp(stamps_, unsound_);
  return true;
}

base::Error Live::TakeIn() {
  VELT_TRY(Refresh());
  return apart() ? base::Error() : takeIn();
}

load::Files Live::files() const {
  load::Files out = files_;
  MergeFiles(out, recent_);
  return out;
}

base::Error Live::takeIn(size_t most) {
  taken_in_ = Clock::now();
  VELT_ASSIGN_OR_RETURN(load::Changes changes,
                        load::ListChanged(car_, stamps_, most, take_in_from_));
  take_in_from_ = changes.next;
  if (changes.folders.empty()) {
    stamps_ = changes.stamps;
    return {};
  }
  load::Files known = files();
  std::vector<load::Unsound> unsound;
  size_t beyond = 0;
  std::string why;
  VELT_ASSIGN_OR_RETURN(bool same, load::Reconcile(car_, led_, load::KnownIn(known, changes),
                                                   load::ListedIn(changes), unsound, beyond, why));
  if (!same) {
    return loadWhole(why);
  }
  load::Splice(known, changes);
  files_ = std::move(known);
  recent_.clear();
  // The unsound files of the folders listed are those found now.
  std::erase_if(unsound_, [&](const load::Unsound& u) {
    std::optional<carrier::Objects::Key> key = carrier::Objects::KeyOf(u.name);
    return key.has_value() &&
           std::any_of(changes.folders.begin(), changes.folders.end(),
                       [&](const load::Relisted& r) { return r.folder == (*key)[0]; });
  });
  std::move(unsound.begin(), unsound.end(), std::back_inserter(unsound_));
  stamps_ = changes.stamps;
  load::Unstamp(stamps_, unsound_);
  base_due_ = base_due_ || beyond > 0;
  return {};
}

base::Result<carrier::WriteLock> Live::Lock() {
  bool nested = car_.lock().Held();
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, car_.lock().Take());
  // Held already, nobody else moved anything since.
  if (!nested) {
    VELT_TRY(Refresh());
  }
  return held;
}

base::Result<carrier::WriteLock> Live::Lock(base::Fd taken) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, car_.lock().Take(std::move(taken)));
  VELT_TRY(Refresh());
  return held;
}

std::vector<frame::ID> Live::BranchHead(const std::string& branch) const {
  auto it = refs_.find(branch);
  std::vector<frame::ID> heads = {it == refs_.end() ? led_.Genesis() : it->second};
  if (branch != "main") {
    return heads;
  }
  std::vector<frame::ID> unnamed = Unnamed();
  if (unnamed.empty()) {
    return heads;
  }
  // The branch's own head stays a parent unless what joins it stands on it;
  // past the most parents an event may have, the one carrying the branch's
  // past is kept and the rest join with a later event.
  const frame::ID own = heads[0];
  auto standsOnOwn = [&](const frame::ID& id) { return led_.Reaches(std::span(&id, 1), own); };
  auto carrying = std::find_if(unnamed.begin(), unnamed.end(), standsOnOwn);
  heads = {carrying != unnamed.end() ? *carrying : own};
  for (const frame::ID& id : unnamed) {
    if (heads.size() >= event::kMaxParents) {
      break;
    }
    if (id != heads[0]) {
      heads.push_back(id);
    }
  }
  std::sort(heads.begin(), heads.end());
  return heads;
}

base::Result<keys::Signer> Live::ChooseSigner(const keys::Wanted& wanted) const {
  return keys::ChooseSigner(car_, led_.Root(), wanted);
}

base::Result<Recorded> Live::build(const keys::Signer& by, Draft& draft) {
  if (draft.parents.empty()) {
    VELT_ASSIGN_OR_RETURN(draft.parents, BranchHeads(*this, draft.branch));
  }
  oracle::Observation seen = oracle::Observe(oracle::Default());
  event::Event e;
  e.carrier = car_.Anchor();
  e.parents = std::move(draft.parents);
  e.authority = by.authority;
  e.address = std::move(draft.address);
  e.verb = std::move(draft.verb);
  e.payload = std::move(draft.payload);
  e.attest = std::move(seen.attest);
  VELT_ASSIGN_OR_RETURN(event::Signed signed_event, event::SignFresh(std::move(e), by.key.view()));
  return Recorded{std::move(signed_event), std::move(seen.warnings)};
}

namespace {

// The branch an event moves, checked before anything is made; none for an
// empty name.
base::Result<std::optional<carrier::BranchName>> branchOf(const std::string& name) {
  if (name.empty()) {
    return std::optional<carrier::BranchName>();
  }
  VELT_ASSIGN_OR_RETURN(carrier::BranchName branch, carrier::BranchName::Check(name));
  return std::optional<carrier::BranchName>(std::move(branch));
}

}  // namespace

base::Result<Recorded> Live::Record(const keys::Signer& by, Draft draft,
                                    const BeforeStore& before_store) {
  VELT_ASSIGN_OR_RETURN(std::optional<carrier::BranchName> branch, branchOf(draft.branch));
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, Lock());
  VELT_ASSIGN_OR_RETURN(Recorded made, build(by, draft));
  if (before_store) {
    VELT_TRY(before_store(made.event));
  }
  VELT_TRY(commit(made.event, branch, &made.warnings));
  return made;
}

base::Error Live::Offer(event::Signed signed_event, const std::string& branch) {
  VELT_ASSIGN_OR_RETURN(std::optional<carrier::BranchName> moved, branchOf(branch));
  return commit(std::move(signed_event), moved, nullptr);
}

base::Error Live::commit(event::Signed signed_event,
                         const std::optional<carrier::BranchName>& branch,
                         std::vector<base::Error>* warnings) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, Lock());
  VELT_TRY(checkOnDisk(signed_event.event.parents));
  const frame::ID id = signed_event.id;
  base::Bytes raw = signed_event.raw;
  // Signed here or verified on arrival: the ledger takes it as parsed.
  ledger::Ledger::Added added = led_.Adopt(std::move(signed_event));
  if (added.err) {
    return added.err;
  }
  if (added.state != ledger::State::kAccepted) {
    return refuse(id, added.state, raw);
  }
  VELT_TRY(store(raw));
  if (branch.has_value()) {
    VELT_TRY(SetRef(*branch, id));
    // The sync engine's copies of the branch's reference that this event
    // joined are absorbed.
    if (base::Error err = DropJoinedCopies(*this, *branch, {&id, 1})) {
      if (warnings != nullptr) {
        warnings->push_back(base::Wrapf(err, "the copies this event joined stay: {}"));
      }
    }
  }
  foldAside();
  return {};
}

base::Error Live::refuse(const frame::ID& id, ledger::State state, base::ByteView raw) {
  if (state == ledger::State::kPending) {
    unstored_.emplace(id, base::Bytes(raw.begin(), raw.end()));
  } else {
    rejected_.insert(id);
  }
  // The clause saying why wraps the kind, and the message ends with it.
  const bool rejected = state == ledger::State::kRejected;
  std::string why(rejected ? ledger::String(led_.WhyRejected(id)) : "an ancestor has not arrived");
  if (!rejected && standsOnMissing(id)) {
    why =
        "an ancestor is missing: it was here once and is gone; take it back from a copy, or go "
        "on without it";
  }
  std::string message = fmt::format("event {}; not stored", ledger::String(state));
  if (why.empty()) {
    return base::Error::Wrap(rejected ? kRejected : kPending, message);
  }
  return base::Error::Wrap(base::Error::Wrap(rejected ? kRejected : kPending, why),
                           message + ": " + why);
}

base::Error Live::store(base::ByteView raw) {
  carrier::Objects::Stored put = car_.objects().Put(raw);
  base::Error err = put.err;
  if (!err) {
    logStored(put.id, raw);
  }
  // The arrival may have settled events held pending here: they are stored
  // before any reference can name them.
  for (auto it = unstored_.begin(); !err && it != unstored_.end();) {
    if (led_.StateOf(it->first) == ledger::State::kAccepted) {
      err = car_.objects().Put(it->second).err;
      if (!err) {
        logStored(it->first, it->second);
        if (bodies_ != nullptr) {
          bodies_->Keep(it->first, it->second);
        }
        it = unstored_.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (err) {
    reload();
  }
  return err;
}

void Live::logStored(const frame::ID& id, base::ByteView raw) {
  base::Result<store::Listed> file = car_.objects().Listed(id);
  std::optional<carrier::Objects::Key> key =
      file.ok() ? carrier::Objects::KeyOf(file->name) : std::nullopt;
  if (!key.has_value() || file->ino == 0) {
    base_due_ = true;
    return;
  }
  load::Filed filed{*key, file->ino};
  if (!log_.has_value() || car_.checkpoint().AppendLog(*log_, load::EncodeRecord(filed, raw))) {
    base_due_ = true;
  }
  recent_.push_back(filed);
  ++logged_;
}

void Live::foldWhenDue() {
  if ((!base_due_ && logged_ < kFoldAfter) || apart()) {
    return;
  }
  load::Files known = files();
  base::Result<load::Listing> listed = load::ListObjects(car_, known, stamps_);
  if (!listed.ok()) {
    return;
  }
  std::vector<load::Unsound> unsound;
  size_t beyond = 0;
  std::string why;
  load::Files files = std::move(listed->files);
  base::Result<bool> same = load::Reconcile(car_, led_, known, files, unsound, beyond, why);
  if (!same.ok() || !*same) {
    // Something changed outside velt: the next Refresh loads afresh, and a
    // writer after it folds.
    stale_ = true;
    return;
  }
  // Unsound files stay out of the base, so every opening reports them.
  load::DropUnsound(files, unsound);
  load::Stamps stamps = listed->stamps;
  load::Unstamp(stamps, unsound);
  load::BaseId id;
  std::vector<frame::ID> missing = missingSorted();
  if (crypto::Random(id) ||
      car_.checkpoint().WriteBase(load::EncodeBase(id, stamps, files, missing, led_))) {
    return;
  }
  // The old log is read by no opening now; one a kill leaves costs only
  // its room.
  if (log_.has_value()) {
    static_cast<void>(car_.checkpoint().DropLog(*log_));
  }
  log_ = load::LogOf(id);
  files_ = std::move(files);
  stamps_ = stamps;
  recent_.clear();
  unsound_ = std::move(unsound);
  logged_ = 0;
  base_due_ = false;
}

std::vector<frame::ID> Live::missingSorted() const {
  std::vector<frame::ID> missing;
  for (const frame::ID& m : missing_) {
    if (!led_.Has(m)) {
      missing.push_back(m);
    }
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

void Live::foldAside() {
  if (fold_pid_ > 0) {
    int status = 0;
    pid_t done = ::waitpid(fold_pid_, &status, WNOHANG);
    if (done == 0) {
      return;  // the last fold still runs: the log grows a little longer
    }
    if (done != fold_pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      base_due_ = true;
    }
    fold_pid_ = -1;
  }
  if ((!base_due_ && logged_ < kFoldAfter) || apart()) {
    return;
  }
  load::BaseId id;
  if (crypto::Random(id) || car_.checkpoint().BeforeFork()) {
    return;
  }
  // The base stands for the files known and the stamps they were listed
  // under: a folder stored in since has another stamp now, and the next
  // opening lists it. What changed outside velt is met there too.
  MergeFiles(files_, recent_);
  recent_.clear();
  std::vector<frame::ID> missing = missingSorted();
  pid_t pid = ::fork();
  if (pid < 0) {
    return;
  }
  if (pid == 0) {
    foldInChild(id, missing);
  }
  // Records from here on go to the log the new base names; when the child
  // fails, the next opening finds what they name beyond the old base.
  fold_pid_ = pid;
  log_ = load::LogOf(id);
  logged_ = 0;
  base_due_ = false;
}

void Live::foldInChild(const load::BaseId& id, const std::vector<frame::ID>& missing) {
  // Only this thread and the memory as it was: no descriptor of the
  // parent's (the writer lock, its output, its sockets) is held on to, no
  // signal of the parent's is caught, and a fold that hangs ends.
  if (::close_range(0, ~0U, 0) != 0) {
    for (int fd = 0; fd < 1024; ++fd) {
      ::close(fd);
    }
  }
  for (int i = 0; i < 3; ++i) {
    static_cast<void>(::open("/dev/null", O_RDWR));
  }
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM}) {
    ::signal(sig, SIG_DFL);
  }
  ::alarm(60);
  const std::optional<std::string> old = log_;
  car_.checkpoint().AfterFork();
  base::Error err =
      car_.checkpoint().WriteBaseAside(load::EncodeBase(id, stamps_, files_, missing, led_));
  if (!err && old.has_value()) {
    static_cast<void>(car_.checkpoint().DropLog(*old));
  }
  ::_exit(err ? 1 : 0);
}

base::Error Live::SetRef(const std::string& name, const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(carrier::BranchName branch, carrier::BranchName::Check(name));
  return SetRef(branch, id);
}

base::Error Live::SetRef(const carrier::BranchName& name, const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, Lock());
  if (base::Error err = car_.refs().Set(name, id)) {
    reload();
    return err;
  }
  refs_[name] = id;
  return {};
}

bool Live::standsOnMissing(const frame::ID& id) const {
  if (missing_.empty()) {
    return false;
  }
  std::vector<frame::ID> next{id};
  std::unordered_set<frame::ID> seen{id};
  while (!next.empty()) {
    base::Result<event::Signed> e = led_.Body(next.back());
    next.pop_back();
    if (!e.ok()) {
      continue;
    }
    for (const frame::ID& parent : e->event.parents) {
      if (!seen.insert(parent).second) {
        continue;
      }
      if (missing_.contains(parent)) {
        return true;
      }
      if (led_.Has(parent) && led_.StateOf(parent) == ledger::State::kPending) {
        next.push_back(parent);
      }
    }
  }
  return false;
}

base::Error Live::checkOnDisk(std::span<const frame::ID> parents) {
  // The ledger may hold them through the checkpoint, which cannot see a
  // file changed in place: what an event stands on is read from its file
  // now, and when one does not read back the ledger is loaded whole, so
  // that the event is judged as a load of every object would judge it.
  std::vector<frame::ID> ids{led_.Genesis()};
  ids.insert(ids.end(), parents.begin(), parents.end());
  for (const frame::ID& id : ids) {
    if (!led_.Has(id) || led_.StateOf(id) != ledger::State::kAccepted) {
      continue;
    }
    base::Result<base::Bytes> raw = car_.objects().Get(id);
    if (!raw.ok()) {
      return loadWhole(fmt::format("{} did not read back from its file ({})", id.Short(),
                                   raw.error().Message()));
    }
  }
  return {};
}

bool Live::Mend(const base::Error& met) {
  if (!base::Is(met, carrier::kCorrupt) && !base::Is(met, carrier::kNotFound)) {
    return false;
  }
  return !loadWhole(fmt::format("an event it held did not read back ({})", met.Message()));
}

base::Error Live::loadWhole(std::string why) {
  VELT_ASSIGN_OR_RETURN(load::Refs now, car_.refs().All());
  if (bodies_ != nullptr) {
    bodies_->Forget();
  }
  VELT_TRY(loadAfresh(std::move(now), load::Through::kEveryObject));
  if (disagreed_.empty()) {
    disagreed_ = std::move(why);
  }
  // The checkpoint is replaced by what was read.
  foldWhenDue();
  return {};
}

base::Error Live::loadAfresh(load::Refs now, load::Through through) {
  VELT_ASSIGN_OR_RETURN(load::Loaded fresh, LoadStore(car_, bodies_, through, progressShown()));
  take(std::move(fresh));
  refs_ = std::move(now);
  unstored_.clear();
  rejected_.clear();
  stale_ = false;
  read_back_ = 0;
  ++full_loads_;
  return {};
}

void Live::reload() {
  base::Result<load::Refs> now = car_.refs().All();
  if (!now.ok() || loadAfresh(std::move(now).value(), load::Through::kCheckpoint)) {
    // Loaded afresh by the next Refresh, before anything reads it.
    stale_ = true;
  }
}

void Live::Close() {
  if (bodies_ != nullptr) {
    bodies_->Close();
  }
  car_.Close();
}

void Live::CloseForExit() {
  Close();
  // Reachable from here until the process ends, so never reported as lost.
  static ledger::Ledger* kept_until_exit = nullptr;
  delete kept_until_exit;
  kept_until_exit = new ledger::Ledger(std::move(led_));
}

}  // namespace velt::session
