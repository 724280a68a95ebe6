/*
 * Builds a carrier's ledger, either from every object file or from the sealed checkpoint, its log
 * and the objects stored beyond it. LoadStore tries the checkpoint first: it lists the folders
 * whose stamps moved, compares them with the known files through Reconcile, and reads every object
 * if the two disagree. Much of the rest keeps sorted file lists and per-folder stamps in step, and
 * relies on the folder being the first byte of a file's key. Stamps are taken before the folders
 * are listed, so a change made in between shows up in a later listing. Bodies gives the finished
 * ledger its event bytes through one locked reader and a bounded store of recent ones.
 */
#include "load/loaded.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "ledger/image.h"

namespace velt::load {

base::Result<std::shared_ptr<Bodies>> Bodies::New(const carrier::Carrier& car) {
  VELT_ASSIGN_OR_RETURN(carrier::Objects::Reader r, car.objects().NewReader());
  auto bodies = std::make_shared<Bodies>();
  base::MutexLock lock(bodies->mu_);
  bodies->reader_.emplace(std::move(r));
  return bodies;
}

// The lock is held through the file read, so callers take turns on the one reader. The check for a
// closed reader comes before the lookup, so a closed Bodies answers nothing, even for an event
// read earlier.
base::Result<base::Bytes> Bodies::Get(const frame::ID& id) {
  base::MutexLock lock(mu_);
  if (!reader_.has_value()) {
    return base::Error::New("carrier: closed");
  }
  // A hit does not move the event in `kept_order_`: what goes first is what was added first, not
  // what was used least lately.
  if (auto it = kept_.find(id); it != kept_.end()) {
    return it->second;
  }
  base::Result<base::Bytes> read = reader_->Get(id);
  if (read.ok()) {
    keep(id, *read);
  }
  return read;
}

// After Close this does nothing, so a late store cannot fill the emptied map again.
void Bodies::Keep(const frame::ID& id, base::ByteView raw) {
  base::MutexLock lock(mu_);
  if (reader_.has_value()) {
    keep(id, raw);
  }
}

void Bodies::keep(const frame::ID& id, base::ByteView raw) {
  // With 8 MiB in all, an event over 512 KiB is not kept, so one large event cannot push out most
  // of the others. Skipping an id already kept leaves it once in `kept_order_`, and the loop below
  // depends on that: it uses what `find` gives without a check.
  if (raw.size() > kKeptBytes / 16 || kept_.contains(id)) {
    return;
  }
  kept_.emplace(id, base::Bytes(raw.begin(), raw.end()));
  kept_order_.push_back(id);
  kept_bytes_ += raw.size();
  // Holding 8,388,000 bytes and adding 1,000 gives 8,389,000, over the limit of 8,388,608, so the
  // oldest go until the sum fits. The event just added stays, as alone it is far below the limit.
  while (kept_bytes_ > kKeptBytes && !kept_order_.empty()) {
    auto it = kept_.find(kept_order_.front());
    kept_bytes_ -= it->second.size();
    kept_.erase(it);
    kept_order_.pop_front();
  }
}

// The reader stays, so Get goes on working and fills the map anew; Close drops the reader too.
void Bodies::Forget() {
  base::MutexLock lock(mu_);
  kept_.clear();
  kept_order_.clear();
  kept_bytes_ = 0;
}

void Bodies::Close() {
  base::MutexLock lock(mu_);
  reader_.reset();
  kept_.clear();
  kept_order_.clear();
  kept_bytes_ = 0;
}

// The function returned shares ownership, so the Bodies lives as long as a ledger holds it.
// `shared_from_this` needs an object already owned by a `shared_ptr`, as New makes it.
ledger::Reader Bodies::reader() {
  std::shared_ptr<Bodies> self = shared_from_this();
  return [self](const frame::ID& id) { return self->Get(id); };
}

namespace {

// Adds gathered events, parents first.
void adoptAll(ledger::Ledger& led, std::vector<event::Signed>& events) {
  for (event::Signed& e : events) {
    led.Adopt(std::move(e));
  }
  events.clear();
}

// The genesis is read first and on its own, because the ledger is made from it and the readers
// below pass over it.
base::Result<Loaded> loadEvery(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                               const Progress& progress) {
  base::Result<base::Bytes> genesis = car.objects().Get(car.Anchor());
  if (!genesis.ok()) {
    return base::Wrapf(genesis.error(), "genesis unreadable: {}");
  }
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, ledger::Ledger::New(*genesis));
  led.ReadFrom(bodies->reader());
  // Each folder's files are read on the workers as soon as it is listed,
  // and added on this task as they come: the ledger takes events in any
  // order, a child waiting for its parents.
  VELT_ASSIGN_OR_RETURN(Stamps now, car.objects().Stamps());
  // A folder gets its stamp here only once Settles agrees; the others stay empty and are listed
  // again next time.
  Stamps stamps{};
  // Declared before `reading`, and so destroyed after it: on an early return the Reading waits for
  // its parts while the lists they read still stand. Each list is filled once, before its span is
  // handed over, and not changed after.
  std::array<std::vector<Filed>, 256> listed;
  Reading::Add add = [&led](event::Signed e) { led.Adopt(std::move(e)); };
  VELT_ASSIGN_OR_RETURN(std::unique_ptr<Reading> reading, Reading::New(car));
  for (size_t f = 0; f < listed.size(); ++f) {
    auto folder = static_cast<uint8_t>(f);
    VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> in, car.objects().ListIn(folder));
    listed[f] = FiledOf(in);
    if (car.objects().Settles(folder, now[f], in.empty())) {
      stamps[f] = now[f];
    }
    reading->Read(listed[f]);
    reading->Take(add);
  }
  std::vector<Unsound> unsound = reading->Finish(add, progress);
  reading.reset();
  Files files;
  size_t total = 0;
  for (const std::vector<Filed>& in : listed) {
    total += in.size();
  }
  files.reserve(total);
  // Going through the folders from 0 to 255 keeps the whole ascending, which the binary searches
  // in inFolder and MergeFiles need.
  for (const std::vector<Filed>& in : listed) {
    files.insert(files.end(), in.begin(), in.end());
  }
  Loaded out{std::move(led), std::move(files), stamps, std::move(unsound)};
  Unstamp(out.stamps, out.unsound);
  out.full = true;
  return out;
}

// The files of `files` (ascending) in one folder.
std::span<const Filed> inFolder(const Files& files, uint8_t folder) {
  // For first bytes 1, 1, 3, folder 1 gives the indexes 0 to 2, end excluded. Folder 2 gives an
  // empty span that still points at index 2, and Splice takes from it the place where new files
  // go.
  auto lo = std::lower_bound(files.begin(), files.end(), folder,
                             [](const Filed& f, uint8_t x) { return f.key[0] < x; });
  auto hi = std::upper_bound(lo, files.end(), folder,
                             [](uint8_t x, const Filed& f) { return x < f.key[0]; });
  return {lo, hi};
}

// The ledger the checkpoint holds with its log applied, and the files it
// stands for; an error says why it cannot be used.
base::Result<Loaded> loadCheckpoint(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                                    std::shared_ptr<const carrier::CheckpointFiles::Base> cached) {
  // The listing cannot show a file changed in place. The genesis, which
  // every answer stands on, is read from its file as a full load reads it,
  // so that a damaged one fails every opening alike.
  if (base::Result<base::Bytes> genesis = car.objects().Get(car.Anchor()); !genesis.ok()) {
    return base::Wrapf(genesis.error(), "the genesis does not read back: {}");
  }
  VELT_ASSIGN_OR_RETURN(Base base, DecodeBase(cached->plain));
  // The ledger reads its events in the base's bytes, and keeps them.
  base::Result<ledger::Ledger> led =
      ledger::Image::Decode(std::move(cached), base.image, bodies->reader());
  if (!led.ok()) {
    return led.error();
  }
  // A checkpoint that decodes well may still belong to another ledger, so its genesis is compared
  // with this carrier's anchor.
  if (led->Genesis() != car.Anchor()) {
    return base::Wrapf(kBadCheckpoint, "{}: another ledger's");
  }
  Loaded out{std::move(led).value(), std::move(base.files), base.stamps, {}};
  out.missing = std::move(base.missing);
  out.log = base.log_named ? LogOf(base.id) : std::string();
  VELT_ASSIGN_OR_RETURN(std::vector<base::Bytes> records, car.checkpoint().ReadLog(*out.log));
  std::vector<Filed> logged;
  std::vector<Record> held;
  for (const base::Bytes& bytes : records) {
    VELT_ASSIGN_OR_RETURN(Record rec, DecodeRecord(bytes));
    if (rec.kind == Record::Kind::kSettled) {
      // A settled note counts only for the base it was written against; one naming another base is
      // passed over.
      if (rec.base == base.id) {
        out.stamps[rec.folder] = rec.stamp;
      }
      continue;
    }
    if (rec.kind == Record::Kind::kHeld) {
      // Held notes are put aside because their digests can be compared only when the files of the
      // whole log have been merged.
      held.push_back(rec);
      continue;
    }
    // Sealed with the carrier's keys like the base: as trusted as an object.
    VELT_ASSIGN_OR_RETURN(event::Signed e, event::Parse(rec.frame, event::Verify::kSkipSignature));
    if (e.event.carrier.has_value() && *e.event.carrier != car.Anchor()) {
      return base::Wrapf(kBadCheckpoint, "{}: a record of another ledger");
    }
    out.led.Adopt(std::move(e));
    logged.push_back(rec.file);
  }
  out.logged = records.size();
  MergeFiles(out.files, std::move(logged));
  // A folder whose files are those a note saw there, under its stamp: the
  // last such note's stamp stands, whatever came before or after it.
  std::array<std::optional<FolderDigest>, 256> known;
  for (const Record& rec : held) {
    std::optional<FolderDigest>& digest = known[rec.folder];
    // The digest is worked out at a folder's first note and used again for later ones; `out.files`
    // no longer changes here.
    if (!digest.has_value()) {
      digest = DigestOf(inFolder(out.files, rec.folder));
    }
    if (*digest == rec.digest) {
      out.stamps[rec.folder] = rec.stamp;
    }
  }
  return out;
}

}  // namespace

// `more` is sorted here, so log order will do. What `files` already holds is dropped first, then
// repeats within `more`, which sorting has put side by side.
void MergeFiles(Files& files, std::vector<Filed> more) {
  std::sort(more.begin(), more.end());
  std::erase_if(
      more, [&files](const Filed& f) { return std::binary_search(files.begin(), files.end(), f); });
  more.erase(std::unique(more.begin(), more.end()), more.end());
  if (more.empty()) {
    return;
  }
  // From the back, into room made at the end: nothing is copied twice.
  size_t i = files.size();
  size_t j = more.size();
  files.resize(files.size() + more.size());
  // `k` stays equal to `i + j`, so a write never lands on an entry not yet moved. Merging 2, 5
  // into 1, 4 writes 5, 4, 2 from the back; then `j` is 0 and the 1 is already in place.
  for (size_t k = files.size(); j > 0;) {
    if (i > 0 && more[j - 1] < files[i - 1]) {
      files[--k] = files[--i];
    } else {
      files[--k] = more[--j];
    }
  }
}

base::Result<Changes> ListChanged(carrier::Carrier& car, const Stamps& stamps, size_t most,
                                  uint8_t from) {
  VELT_ASSIGN_OR_RETURN(Stamps now, car.objects().Stamps());
  Changes out;
  out.next = from;
  for (size_t i = 0; i < now.size(); ++i) {
    // Goes round once from `from`: starting at 250, step 5 is folder 255 and step 6 is folder 0.
    size_t f = (from + i) % now.size();
    auto folder = static_cast<uint8_t>(f);
    // Two empty stamps compare equal but say nothing about the folder, so a stamp must be there
    // for the listing to be skipped.
    if (now[f].has_value() && now[f] == stamps[f]) {
      out.stamps[f] = now[f];
      if (now[f] != carrier::Objects::kAbsent) {
        car.objects().NoteClean(folder);
      }
      continue;
    }
    if (out.folders.size() >= most) {
      out.stamps[f] = stamps[f];
      continue;
    }
    VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> listed, car.objects().ListIn(folder));
    out.folders.push_back(Relisted{folder, FiledOf(listed)});
    // After folder 255 the cast wraps to 0. If no folder is listed, `next` stays at `from`.
    out.next = static_cast<uint8_t>(folder + 1);
    if (car.objects().Settles(folder, now[f], listed.empty())) {
      out.stamps[f] = now[f];
    }
  }
  // A walk that wraps may list folder 250 before folder 3. KnownIn, ListedIn and Splice need
  // ascending folders to give ascending files.
  std::sort(out.folders.begin(), out.folders.end(),
            [](const Relisted& a, const Relisted& b) { return a.folder < b.folder; });
  return out;
}

// Must run before Splice, while `files` still holds the old entries of those folders.
std::vector<Filed> KnownIn(const Files& files, const Changes& changes) {
  std::vector<Filed> out;
  for (const Relisted& r : changes.folders) {
    std::span<const Filed> known = inFolder(files, r.folder);
    out.insert(out.end(), known.begin(), known.end());
  }
  return out;
}

std::vector<Filed> ListedIn(const Changes& changes) {
  std::vector<Filed> out;
  for (const Relisted& r : changes.folders) {
    out.insert(out.end(), r.files.begin(), r.files.end());
  }
  return out;
}

// The ranges are all found in the old list before anything moves. If a folder had 3 files of 10
// and now has 5, the new size is 12.
void Splice(Files& files, const Changes& changes) {
  std::vector<std::pair<size_t, size_t>> ranges;
  bool shrinks = false;
  size_t size = files.size();
  for (const Relisted& r : changes.folders) {
    std::span<const Filed> known = inFolder(files, r.folder);
    auto lo = static_cast<size_t>(known.data() - files.data());
    ranges.emplace_back(lo, lo + known.size());
    size_t had = ranges.back().second - ranges.back().first;
    // One shrinking folder is enough, even if the total grows: files after it could have to move
    // down, and copying from the back is right only when files stay or move up.
    shrinks = shrinks || r.files.size() < had;
    size = size - had + r.files.size();
  }
  if (shrinks) {
    // Rare (files gone): made anew.
    Files out;
    out.reserve(size);
    // `from` is the end of the last old range replaced, so each insert copies the untouched files
    // up to the next range.
    size_t from = 0;
    for (size_t c = 0; c < ranges.size(); ++c) {
      out.insert(out.end(), files.begin() + static_cast<ptrdiff_t>(from),
                 files.begin() + static_cast<ptrdiff_t>(ranges[c].first));
      out.insert(out.end(), changes.folders[c].files.begin(), changes.folders[c].files.end());
      from = ranges[c].second;
    }
    out.insert(out.end(), files.begin() + static_cast<ptrdiff_t>(from), files.end());
    files = std::move(out);
    return;
  }
  // Every folder keeps or grows: from the back, each file moves once.
  size_t end = files.size();
  files.resize(size);
  size_t to = size;
  // `to - end` is the growth still owed to earlier folders. With a1 b1 c1 and folder b now b1 b2,
  // c1 goes to index 3, b1 b2 to 1 and 2, and `to` and `end` both reach 1, so a1 stays where it
  // is.
  for (size_t c = ranges.size(); c-- > 0;) {
    auto [lo, hi] = ranges[c];
    to -= end - hi;
    std::copy_backward(files.begin() + static_cast<ptrdiff_t>(hi),
                       files.begin() + static_cast<ptrdiff_t>(end),
                       files.begin() + static_cast<ptrdiff_t>(to + (end - hi)));
    const std::vector<Filed>& now = changes.folders[c].files;
    to -= now.size();
    std::copy(now.begin(), now.end(), files.begin() + static_cast<ptrdiff_t>(to));
    end = lo;
  }
}

base::Result<Listing> ListObjects(carrier::Carrier& car, const Files& known, const Stamps& stamps) {
  VELT_ASSIGN_OR_RETURN(Changes changes, ListChanged(car, stamps));
  Listing out{known, changes.stamps};
  Splice(out.files, changes);
  return out;
}

// A name that gives no key points to no folder and is passed over.
void Unstamp(Stamps& stamps, const std::vector<Unsound>& unsound) {
  for (const Unsound& u : unsound) {
    if (std::optional<carrier::Objects::Key> key = carrier::Objects::KeyOf(u.name)) {
      stamps[(*key)[0]].reset();
    }
  }
}

// Walks both ascending lists together and only collects the new files, so a false answer leaves
// the ledger as it was.
base::Result<bool> Reconcile(carrier::Carrier& car, ledger::Ledger& led,
                             std::span<const Filed> known, std::span<const Filed> now,
                             std::vector<Unsound>& unsound, size_t& beyond, std::string& why) {
  std::vector<Filed> extra;
  auto k = known.begin();
  for (const Filed& f : now) {
    // The listing has gone past a known key: with 1, 2, 4 known and 1, 4 listed, meeting 4 while
    // `k` is at 2 shows that 2 is gone.
    if (k != known.end() && k->key < f.key) {
      why = "an object was removed outside velt";
      return false;
    }
    if (k != known.end() && k->key == f.key) {
      // The same key under another inode number is another file put in its place.
      if (k->ino != f.ino) {
        why = "an object was replaced outside velt";
        return false;
      }
      ++k;
      continue;
    }
    extra.push_back(f);
  }
  // Known files left after the last listed one are gone too; the loop cannot see them.
  if (k != known.end()) {
    why = "an object was removed outside velt";
    return false;
  }
  if (!extra.empty()) {
    VELT_ASSIGN_OR_RETURN(Gathered got, Gather(car, extra));
    // Counted before adoptAll, which empties the list. Unsound files are not counted.
    beyond += got.events.size();
    adoptAll(led, got.events);
    std::move(got.unsound.begin(), got.unsound.end(), std::back_inserter(unsound));
  }
  return true;
}

// With no base, every object is read and `disagreed` stays empty. A checkpoint that fails to load,
// or that the files contradict, also leads to a full read, but with the reason kept.
base::Result<Loaded> LoadStore(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                               Through through, const Progress& progress) {
  if (through == Through::kEveryObject) {
    return loadEvery(car, bodies, progress);
  }
  VELT_ASSIGN_OR_RETURN(std::optional<carrier::CheckpointFiles::Base> base,
                        car.checkpoint().ReadBase());
  if (!base.has_value()) {
    return loadEvery(car, bodies, progress);
  }
  base::Result<Loaded> cp = loadCheckpoint(
      car, bodies, std::make_shared<const carrier::CheckpointFiles::Base>(std::move(*base)));
  std::string why;
  if (cp.ok()) {
    // Only the folders whose stamps moved are listed and compared.
    VELT_ASSIGN_OR_RETURN(Changes changes, ListChanged(car, cp->stamps));
    base::Result<bool> same = Reconcile(car, cp->led, KnownIn(cp->files, changes),
                                        ListedIn(changes), cp->unsound, cp->beyond, why);
    // A failure to read the store is returned as it is; only a checkpoint that does not fit leads
    // to the full load.
    if (!same.ok()) {
      return same.error();
    }
    if (*same) {
      // A folder found to hold just what was known, under a stamp taken
      // before it was listed, need not be listed again while it keeps it.
      for (const Relisted& r : changes.folders) {
        const std::optional<store::Stamp>& stamp = changes.stamps[r.folder];
        // Compared before the Splice below, after which the two would be equal in any case.
        if (stamp.has_value() && std::ranges::equal(inFolder(cp->files, r.folder), r.files)) {
          cp->settled.push_back(EncodeHeld(r.folder, *stamp, DigestOf(r.files)));
        }
      }
      Splice(cp->files, changes);
      cp->stamps = changes.stamps;
      // Comes after the new stamps are set, as they would otherwise put back those it clears.
      Unstamp(cp->stamps, cp->unsound);
      // An event remembered as missing may have come back among the objects just added.
      std::erase_if(cp->missing, [&](const frame::ID& id) { return cp->led.Has(id); });
      return cp;
    }
  } else {
    why = cp.error().Message();
  }
  VELT_ASSIGN_OR_RETURN(Loaded out, loadEvery(car, bodies, progress));
  out.disagreed = why;
  // Both ledgers are still here to compare. If the checkpoint did not load there is nothing to
  // compare with, and `missing` stays empty.
  if (cp.ok()) {
    // What the checkpoint held and the objects no longer do was here once.
    out.missing = Lost(cp->led, out.led, cp->missing);
  }
  return out;
}

std::vector<frame::ID> Absent(const ledger::Ledger& led, std::span<const frame::ID> named) {
  std::unordered_set<frame::ID> absent;
  // A rejected event is not counted as absent, although the ledger may not hold it.
  auto gone = [&led](const frame::ID& id) {
    return !led.Has(id) && led.StateOf(id) != ledger::State::kRejected;
  };
  for (const frame::ID& id : named) {
    if (gone(id)) {
      absent.insert(id);
    }
  }
  for (const frame::ID& id : led.Refused()) {
    // Of the refused events, only the pending ones are searched for parents that are not here.
    if (led.StateOf(id) != ledger::State::kPending) {
      continue;
    }
    base::Result<event::Signed> e = led.Body(id);
    // Without its body an event's parents are unknown, so it adds nothing.
    if (!e.ok()) {
      continue;
    }
    for (const frame::ID& parent : e->event.parents) {
      if (gone(parent)) {
        absent.insert(parent);
      }
    }
  }
  // The set merges a parent named by several children, but has no order of its own, hence the
  // sort.
  std::vector<frame::ID> out(absent.begin(), absent.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<frame::ID> Lost(const ledger::Ledger& before, const ledger::Ledger& after,
                            std::span<const frame::ID> also) {
  std::vector<frame::ID> out;
  auto check = [&](const frame::ID& id) {
    if (!after.Has(id)) {
      out.push_back(id);
    }
  };
  for (const frame::ID& id : before.Order()) {
    check(id);
  }
  for (const frame::ID& id : before.Refused()) {
    // The refused list may name events that `before` did not hold; those cannot have been lost
    // from it.
    if (before.Has(id)) {
      check(id);
    }
  }
  std::for_each(also.begin(), also.end(), check);
  std::sort(out.begin(), out.end());
  // An id may come both from `before` and from `also`: with a, b, c before, a, c after and b, d in
  // `also`, the list b, b, d becomes b, d.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace velt::load
