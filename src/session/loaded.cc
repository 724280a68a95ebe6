/*
 * Loads a carrier's ledger, either from its checkpoint and log or from every object file, and
 * serves event bytes through a bounded cache. LoadStore picks the way: it decodes the checkpoint,
 * lists the object folders whose stamps moved, and has Reconcile compare that listing with the
 * files the checkpoint stands for. Objects beyond the checkpoint are adopted; a removed or
 * replaced one, or a checkpoint that does not decode, leads to a full load with the reason in
 * `disagreed`. File lists are walked in step, so they must stay sorted by key.
 */
#include "session/loaded.h"

#include <algorithm>
#include <unordered_set>

#include "ledger/image.h"

namespace velt::session {

base::Result<std::shared_ptr<Bodies>> Bodies::New(const carrier::Carrier& car) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::Reader r, car.NewReader());
  auto bodies = std::make_shared<Bodies>();
  bodies->reader_.emplace(std::move(r));
  return bodies;
}

// The lock is held across the read too, so callers on several threads take turns at the one
// reader. A failed read is not kept, and the next call for that id tries again.
base::Result<base::Bytes> Bodies::Get(const frame::ID& id) {
  std::lock_guard lock(mu_);
  if (!reader_.has_value()) {
    return base::Error::New("carrier: closed");
  }
  if (auto it = kept_.find(id); it != kept_.end()) {
    return it->second;
  }
  base::Result<base::Bytes> read = reader_->Get(id);
  if (read.ok()) {
    keep(id, *read);
  }
  return read;
}

void Bodies::Keep(const frame::ID& id, base::ByteView raw) {
  std::lock_guard lock(mu_);
  if (reader_.has_value()) {
    keep(id, raw);
  }
}

// Called with mu_ held. A body above a sixteenth of kKeptBytes is not kept, so one large event
// cannot push out most of the others.
void Bodies::keep(const frame::ID& id, base::ByteView raw) {
  if (raw.size() > kKeptBytes / 16 || kept_.contains(id)) {
    return;
  }
  kept_.emplace(id, base::Bytes(raw.begin(), raw.end()));
  kept_order_.push_back(id);
  kept_bytes_ += raw.size();
  // Oldest kept goes first; a hit in Get does not renew an entry. kept_order_ names exactly the
  // ids in kept_, which is why the find needs no check.
  while (kept_bytes_ > kKeptBytes && !kept_order_.empty()) {
    auto it = kept_.find(kept_order_.front());
    kept_bytes_ -= it->second.size();
    kept_.erase(it);
    kept_order_.pop_front();
  }
}

void Bodies::Close() {
  std::lock_guard lock(mu_);
  reader_.reset();
  kept_.clear();
  kept_order_.clear();
  kept_bytes_ = 0;
}

ledger::Reader Bodies::reader() {
  // The returned function shares ownership, so it stays callable after other holders let go; after
  // Close it answers with an error. shared_from_this needs the object to be owned by a shared_ptr,
  // as New makes it.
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

base::Result<Loaded> loadEvery(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                               const Progress& progress) {
  base::Result<base::Bytes> genesis = car.Get(car.Anchor());
  if (!genesis.ok()) {
    return base::Wrapf(genesis.error(), "genesis unreadable: {}");
  }
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, ledger::Ledger::New(*genesis));
  led.ReadFrom(bodies->reader());
  // With no known files and no stamps, no folder counts as unchanged and all are listed.
  VELT_ASSIGN_OR_RETURN(Listing now, ListObjects(car, {}, {}));
  VELT_ASSIGN_OR_RETURN(Gathered got, Gather(car, now.files, progress));
  adoptAll(led, got.events);
  Loaded out{std::move(led), std::move(now.files), now.stamps, std::move(got.unsound)};
  Unstamp(out.stamps, out.unsound);
  out.full = true;
  return out;
}

// The ledger the checkpoint holds with its log applied, and the files it
// stands for; an error says why it cannot be used.
base::Result<Loaded> loadCheckpoint(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                                    base::ByteView base_bytes) {
  VELT_ASSIGN_OR_RETURN(Base base, DecodeBase(base_bytes));
  base::Result<ledger::Ledger> led = ledger::Image::Decode(base.image, bodies->reader());
  if (!led.ok()) {
    return led.error();
  }
  if (led->Genesis() != car.Anchor()) {
    return base::Wrapf(kBadCheckpoint, "{}: another ledger's");
  }
  Loaded out{std::move(led).value(), std::move(base.files), base.stamps, {}};
  VELT_ASSIGN_OR_RETURN(std::vector<base::Bytes> records, car.ReadCacheLog());
  std::vector<Filed> logged;
  for (const base::Bytes& bytes : records) {
    VELT_ASSIGN_OR_RETURN(Record rec, DecodeRecord(bytes));
    // Sealed with the carrier's keys like the base: as trusted as an object.
    VELT_ASSIGN_OR_RETURN(event::Signed e, event::Parse(rec.frame, event::Verify::kSkipSignature));
    // An event that names no carrier passes here; one that names another carrier spoils the whole
    // checkpoint.
    if (e.event.carrier.has_value() && *e.event.carrier != car.Anchor()) {
      return base::Wrapf(kBadCheckpoint, "{}: a record of another ledger");
    }
    out.led.Adopt(std::move(e));
    logged.push_back(rec.file);
  }
  out.logged = records.size();
  if (!logged.empty()) {
    // Records come in log order, while set_union needs both sides sorted; a file both in the base
    // and logged once comes out once.
    std::sort(logged.begin(), logged.end());
    std::vector<Filed> files;
    files.reserve(out.files.size() + logged.size());
    std::set_union(out.files.begin(), out.files.end(), logged.begin(), logged.end(),
                   std::back_inserter(files));
    out.files = std::move(files);
  }
  return out;
}

}  // namespace

base::Result<Listing> ListObjects(carrier::Carrier& car, const std::vector<Filed>& known,
                                  const Stamps& stamps) {
  // Stamps are taken before any folder is listed, so a file arriving in between leaves an older
  // stamp on record and the folder is listed again next time.
  VELT_ASSIGN_OR_RETURN(Stamps now, car.ObjectStamps());
  Listing out;
  out.files.reserve(known.size());
  auto k = known.begin();
  for (size_t f = 0; f < now.size(); ++f) {
    auto folder = static_cast<uint8_t>(f);
    // The first key byte is the folder, so each folder is one run of `known`. With first bytes 0,
    // 0, 2, folder 0 takes two files, folder 1 an empty run and folder 2 the last.
    auto end = std::find_if(k, known.end(), [f](const Filed& x) { return x.key[0] > f; });
    if (now[f].has_value() && now[f] == stamps[f]) {
      out.files.insert(out.files.end(), k, end);
      out.stamps[f] = now[f];
      car.NoteObjectsClean(folder);
    } else {
      VELT_ASSIGN_OR_RETURN(std::vector<store::Listed> listed, car.ObjectsIn(folder));
      std::vector<Filed> here = FiledOf(listed);
      out.files.insert(out.files.end(), here.begin(), here.end());
      // Without this the stamp stays empty, and an empty stamp never matches, so the next call
      // lists the folder again.
      if (car.ObjectsListedClean(folder)) {
        out.stamps[f] = now[f];
      }
    }
    k = end;
  }
  return out;
}

// Clears the stamps of folders holding unsound files, so that the next listing reads those folders
// again rather than carrying their files over.
void Unstamp(Stamps& stamps, const std::vector<Unsound>& unsound) {
  for (const Unsound& u : unsound) {
    if (std::optional<carrier::Carrier::ObjectKey> key = carrier::Carrier::KeyOfObject(u.name)) {
      stamps[(*key)[0]].reset();
    }
  }
}

// Walks both sorted lists once. Known A, C against now A, B, C leaves B as extra; against now A,
// D, C is found removed. False comes with `why` set and the ledger untouched, since extras are
// gathered only after the whole walk agrees.
base::Result<bool> Reconcile(carrier::Carrier& car, ledger::Ledger& led,
                             const std::vector<Filed>& known,
                             const std::vector<Filed>& now,
                             std::vector<Unsound>& unsound, size_t& beyond, std::string& why) {
  std::vector<Filed> extra;
  auto k = known.begin();
  for (const Filed& f : now) {
    while (k != known.end() && k->key < f.key) {
      why = "an object was removed outside velt";
      return false;
    }
    if (k != known.end() && k->key == f.key) {
      if (k->ino != f.ino) {
        why = "an object was replaced outside velt";
        return false;
      }
      ++k;
      continue;
    }
    extra.push_back(f);
  }
  if (k != known.end()) {
    why = "an object was removed outside velt";
    return false;
  }
  if (!extra.empty()) {
    VELT_ASSIGN_OR_RETURN(Gathered got, Gather(car, extra));
    // Counted before adoptAll, which empties the list.
    beyond += got.events.size();
    adoptAll(led, got.events);
    std::move(got.unsound.begin(), got.unsound.end(), std::back_inserter(unsound));
  }
  return true;
}

base::Result<Loaded> LoadStore(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                               Through through, const Progress& progress) {
  if (through == Through::kEveryObject) {
    return loadEvery(car, bodies, progress);
  }
  VELT_ASSIGN_OR_RETURN(std::optional<base::Bytes> base, car.ReadCache());
  if (!base.has_value()) {
    return loadEvery(car, bodies, progress);
  }
  base::Result<Loaded> cp = loadCheckpoint(car, bodies, *base);
  std::string why;
  if (cp.ok()) {
    // A failure to list or gather is returned as it is; only a checkpoint that is unusable or
    // disagrees with the listing falls through to the full load.
    VELT_ASSIGN_OR_RETURN(Listing now, ListObjects(car, cp->files, cp->stamps));
    base::Result<bool> same =
        Reconcile(car, cp->led, cp->files, now.files, cp->unsound, cp->beyond, why);
    if (!same.ok()) {
      return same.error();
    }
    if (*same) {
      cp->files = std::move(now.files);
      cp->stamps = now.stamps;
      Unstamp(cp->stamps, cp->unsound);
      return cp;
    }
  } else {
    why = cp.error().Message();
  }
  VELT_ASSIGN_OR_RETURN(Loaded out, loadEvery(car, bodies, progress));
  out.disagreed = why;
  return out;
}

// Counts distinct absent events, so two pending events naming the same absent parent add one. A
// rejected event is not absent, and a pending event whose body cannot be read adds nothing.
size_t Waiting(const ledger::Ledger& led, std::span<const frame::ID> named) {
  std::unordered_set<frame::ID> missing;
  auto absent = [&led](const frame::ID& id) {
    return !led.Has(id) && led.StateOf(id) != ledger::State::kRejected;
  };
  for (const frame::ID& id : named) {
    if (absent(id)) {
      missing.insert(id);
    }
  }
  for (const frame::ID& id : led.Refused()) {
    if (led.StateOf(id) != ledger::State::kPending) {
      continue;
    }
    base::Result<event::Signed> e = led.Body(id);
    if (!e.ok()) {
      continue;
    }
    for (const frame::ID& parent : e->event.parents) {
      if (absent(parent)) {
        missing.insert(parent);
      }
    }
  }
  return missing.size();
}

}  // namespace velt::session
