#include "load/gather.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>

#include "base/pool.h"

namespace velt::load {

namespace {

// What one task found.
struct Share {
  std::vector<event::Signed> events;
  std::vector<Unsound> unsound;
};

// Reads one file: a sound event of this carrier other than the genesis goes
// to `events`, an unsound file to `unsound`.
void readOne(carrier::Objects::Reader& reader, const frame::ID& anchor, const Filed& file,
             std::vector<event::Signed>& events, std::vector<Unsound>& unsound) {
  std::string name = carrier::Objects::NameOf(file.key);
  base::Result<carrier::Objects::Named> got = reader.GetNamed(name);
  if (!got.ok()) {
    unsound.push_back(Unsound{name, got.error()});
    return;
  }
  if (got->id == anchor) {
    return;  // the genesis, read by the caller
  }
  base::Result<event::Signed> parsed = event::Parse(got->raw);
  if (!parsed.ok()) {
    unsound.push_back(Unsound{name, parsed.error()});
    return;
  }
  if (parsed->event.carrier.has_value() && *parsed->event.carrier != anchor) {
    unsound.push_back(Unsound{
        name, base::Errorf("an event of another ledger ({})", parsed->event.carrier->Short())});
    return;
  }
  events.push_back(std::move(parsed).value());
}

void readShare(carrier::Objects::Reader& reader, const frame::ID& anchor,
               std::span<const Filed> listed, std::atomic<size_t>& next, std::atomic<size_t>& done,
               Share& out, const Progress* progress) {
  constexpr size_t kStep = 64;
  for (;;) {
    size_t from = next.fetch_add(kStep);
    if (from >= listed.size()) {
      return;
    }
    size_t to = std::min(listed.size(), from + kStep);
    for (size_t i = from; i < to; ++i) {
      readOne(reader, anchor, listed[i], out.events, out.unsound);
    }
    size_t now = done.fetch_add(to - from) + (to - from);
    if (progress != nullptr && *progress && now < listed.size()) {
      (*progress)(now, listed.size());
    }
  }
}

// Readers of the objects, one for each task that reads at once.
base::Result<std::vector<carrier::Objects::Reader>> newReaders(carrier::Carrier& car, size_t n) {
  std::vector<carrier::Objects::Reader> readers;
  for (size_t i = 0; i < n; ++i) {
    VELT_ASSIGN_OR_RETURN(carrier::Objects::Reader r, car.objects().NewReader());
    readers.push_back(std::move(r));
  }
  return readers;
}

void sortByName(std::vector<Unsound>& unsound) {
  std::sort(unsound.begin(), unsound.end(),
            [](const Unsound& a, const Unsound& b) { return a.name < b.name; });
}

}  // namespace

base::Result<std::unique_ptr<Reading>> Reading::New(carrier::Carrier& car) {
  // As many readers as tasks can run at once: the workers and the caller.
  VELT_ASSIGN_OR_RETURN(std::vector<carrier::Objects::Reader> readers,
                        newReaders(car, base::Tasks::Workers() + 1));
  return std::unique_ptr<Reading>(new Reading(std::move(readers), car.Anchor()));
}

Reading::Reading(std::vector<carrier::Objects::Reader> readers, const frame::ID& anchor)
    : anchor_(anchor) {
  base::MutexLock lock(mu_);
  free_ = std::move(readers);
}

Reading::~Reading() { tasks_.Wait(); }

void Reading::Read(std::span<const Filed> files) {
  if (files.empty()) {
    return;
  }
  ++parts_;
  files_ += files.size();
  tasks_.Run([this, files] { read(files); });
}

void Reading::read(std::span<const Filed> files) {
  std::optional<carrier::Objects::Reader> reader;
  {
    base::MutexLock lock(mu_);
    reader.emplace(std::move(free_.back()));
    free_.pop_back();
  }
  Part part;
  part.files = files.size();
  part.events.reserve(files.size());
  for (const Filed& f : files) {
    readOne(*reader, anchor_, f, part.events, part.unsound);
  }
  base::MutexLock lock(mu_);
  free_.push_back(std::move(*reader));
  ended_parts_.push_back(std::move(part));
  ended_.SignalAll();
}

size_t Reading::take(const Add& add) {
  std::deque<Part> ended;
  {
    base::MutexLock lock(mu_);
    ended.swap(ended_parts_);
  }
  for (Part& p : ended) {
    for (event::Signed& e : p.events) {
      add(std::move(e));
    }
    std::move(p.unsound.begin(), p.unsound.end(), std::back_inserter(unsound_));
    files_taken_ += p.files;
  }
  parts_taken_ += ended.size();
  return ended.size();
}

void Reading::Take(const Add& add) { take(add); }

std::vector<Unsound> Reading::Finish(const Add& add, const Progress& progress) {
  while (parts_taken_ < parts_) {
    if (take(add) > 0) {
      if (progress && files_taken_ < files_) {
        progress(files_taken_, files_);
      }
      continue;
    }
    if (tasks_.RunOne()) {
      continue;
    }
    // Every part left is being read: wait for one to end.
    base::MutexLock lock(mu_);
    while (ended_parts_.empty()) {
      ended_.Wait(mu_);
    }
  }
  tasks_.Wait();
  if (progress && files_ > 0) {
    progress(files_, files_);
  }
  std::vector<Unsound> out = std::move(unsound_);
  sortByName(out);
  return out;
}

void SortParentsFirst(std::vector<event::Signed>& events) {
  std::unordered_map<frame::ID, size_t> at;
  at.reserve(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    at.emplace(events[i].id, i);
  }
  // Children of each event among these, and how many of its parents are
  // here and not yet placed.
  std::vector<uint32_t> waiting(events.size(), 0);
  std::vector<std::vector<uint32_t>> children(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    for (const frame::ID& parent : events[i].event.parents) {
      auto it = at.find(parent);
      if (it != at.end()) {
        ++waiting[i];
        children[it->second].push_back(static_cast<uint32_t>(i));
      }
    }
  }
  std::vector<uint32_t> ready;
  for (size_t i = 0; i < events.size(); ++i) {
    if (waiting[i] == 0) {
      ready.push_back(static_cast<uint32_t>(i));
    }
  }
  std::vector<event::Signed> sorted;
  sorted.reserve(events.size());
  std::vector<bool> placed(events.size(), false);
  while (!ready.empty()) {
    uint32_t i = ready.back();
    ready.pop_back();
    placed[i] = true;
    for (uint32_t child : children[i]) {
      if (--waiting[child] == 0) {
        ready.push_back(child);
      }
    }
    sorted.push_back(std::move(events[i]));
  }
  // A cycle cannot be signed into being; anything left is kept, last.
  for (size_t i = 0; i < events.size(); ++i) {
    if (!placed[i]) {
      sorted.push_back(std::move(events[i]));
    }
  }
  events = std::move(sorted);
}

base::Result<Gathered> Gather(carrier::Carrier& car, std::span<const Filed> listed,
                              const Progress& progress) {
  // Small listings are read on the caller's task alone.
  size_t tasks = listed.size() < 256 ? 1 : base::Tasks::Workers() + 1;
  VELT_ASSIGN_OR_RETURN(std::vector<carrier::Objects::Reader> readers, newReaders(car, tasks));
  const frame::ID anchor = car.Anchor();
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::vector<Share> shares(tasks);
  for (Share& s : shares) {
    // Room for an even share and some: the events are large to move.
    s.events.reserve(listed.size() / tasks + listed.size() / 16 + 16);
  }
  // Each task reads the next steps of the listing until none are left: one
  // a worker begins late finds little or nothing left.
  base::Tasks workers;
  for (size_t i = 1; i < tasks; ++i) {
    workers.Run([&, i] { readShare(readers[i], anchor, listed, next, done, shares[i], nullptr); });
  }
  // The caller reads too, and reports between its steps.
  readShare(readers[0], anchor, listed, next, done, shares[0], &progress);
  workers.Wait();
  if (progress && !listed.empty()) {
    progress(listed.size(), listed.size());
  }
  Gathered out;
  size_t total = 0;
  for (const Share& s : shares) {
    total += s.events.size();
  }
  out.events.reserve(total);
  for (Share& s : shares) {
    std::move(s.events.begin(), s.events.end(), std::back_inserter(out.events));
    std::move(s.unsound.begin(), s.unsound.end(), std::back_inserter(out.unsound));
  }
  sortByName(out.unsound);
  SortParentsFirst(out.events);
  return out;
}

}  // namespace velt::load
