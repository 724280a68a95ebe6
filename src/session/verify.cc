#include "session/verify.h"

#include <algorithm>
#include <optional>

#include "base/pool.h"
#include "session/copies.h"

namespace velt::session {

namespace {

// The counts are compared first, so ledgers of different sizes are told apart before their heads,
// order and refusals are compared.
bool sameLedger(const ledger::Ledger& a, const ledger::Ledger& b) {
  ledger::Counts x = a.Tally();
  ledger::Counts y = b.Tally();
  return x.accepted == y.accepted && x.rejected == y.rejected && x.pending == y.pending &&
         a.Heads() == b.Heads() && a.Order() == b.Order() && a.Refused() == b.Refused();
}

// The object files `files` and `unsound` name, by key: what a ledger
// stands for. (A file replaced under its name is found by the listing.)
std::vector<carrier::Objects::Key> keysOf(const load::Files& files,
                                          const std::vector<load::Unsound>& unsound) {
  // The files are ascending already; only the few unsound are sorted.
  std::vector<carrier::Objects::Key> bad;
  for (const load::Unsound& u : unsound) {
    if (std::optional<carrier::Objects::Key> key = carrier::Objects::KeyOf(u.name)) {
      bad.push_back(*key);
    }
  }
  std::sort(bad.begin(), bad.end());
  std::vector<carrier::Objects::Key> out;
  out.reserve(files.size() + bad.size());
  auto b = bad.begin();
  for (const load::Filed& f : files) {
    for (; b != bad.end() && *b < f.key; ++b) {
      out.push_back(*b);
    }
    out.push_back(f.key);
  }
  out.insert(out.end(), b, bad.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// How many times a load of every object is taken to find a moment when no
// other writer changed the objects between it and the session's ledger.
constexpr int kTries = 3;

}  // namespace

base::Result<Checked> CheckEveryObject(Live& live) {
  std::optional<load::Loaded> whole;
  for (int tries = 1;; ++tries) {
    VELT_ASSIGN_OR_RETURN(std::shared_ptr<load::Bodies> bodies, load::Bodies::New(live.car()));
    VELT_ASSIGN_OR_RETURN(whole, load::LoadStore(live.car(), bodies, load::Through::kEveryObject,
                                                 Live::ShownProgress()));
    if (!live.disagreed().empty()) {
      break;  // set aside already, at opening or since
    }
    // The session's ledger and the load of every object are set side by
    // side only when both stand for the same object files: what another
    // writer stored between the two is no disagreement.
    // The order of the ledger read whole, which the comparison needs, is
    // worked out on a worker while the session catches up.
    base::Tasks ordering;
    ordering.Run([&led = whole->led] { led.Order(); });
    VELT_TRY(live.TakeIn());
    bool same_files = keysOf(live.files(), live.unsound()) == keysOf(whole->files, whole->unsound);
    ordering.Wait();
    if (same_files) {
      if (!sameLedger(whole->led, live.led())) {
        // A file changed where the checkpoint could not see it: it gives way
        // to what was read.
        VELT_TRY(live.SetAside("it held another ledger than the objects"));
      }
      break;
    }
    if (tries == kTries) {
      break;  // never one moment: nothing to compare, and no alarm
    }
  }
  Checked out{std::move(*whole)};
  out.disagreed = live.disagreed();
  std::vector<frame::ID> targets;
  for (const auto& [name, id] : live.refs()) {
    targets.push_back(id);
  }
  // Heads a sync engine's copy of a reference names are shown with the copy.
  std::vector<frame::ID> in_copies;
  if (base::Result<carrier::Refs::CopyList> copies = live.car().refs().Copies(); copies.ok()) {
    in_copies = CopyHeads(*copies);
  }
  out.unnamed = UnnamedHeads(out.loaded.led, live.refs(), in_copies);
  // What the session remembers as held here once is missing; the rest of
  // what is named and not here is on its way.
  for (const frame::ID& id : load::Absent(out.loaded.led, targets)) {
    bool held = live.HeldOnce(id) ||
                std::binary_search(out.loaded.missing.begin(), out.loaded.missing.end(), id);
    (held ? out.missing : out.waiting) += 1;
  }
  return out;
}

}  // namespace velt::session
