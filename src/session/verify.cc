#include "session/verify.h"

#include <unordered_set>

namespace velt::session {

namespace {

bool sameLedger(const ledger::Ledger& a, const ledger::Ledger& b) {
  ledger::Counts x = a.Tally();
  ledger::Counts y = b.Tally();
  return x.accepted == y.accepted && x.rejected == y.rejected && x.pending == y.pending &&
         a.Heads() == b.Heads() && a.Order() == b.Order() && a.Refused() == b.Refused();
}

}  // namespace

base::Result<Checked> CheckEveryObject(Live& live) {
  VELT_ASSIGN_OR_RETURN(std::shared_ptr<Bodies> bodies, Bodies::New(live.car()));
  VELT_ASSIGN_OR_RETURN(Loaded whole,
                        LoadStore(live.car(), bodies, Through::kEveryObject, Live::ShownProgress()));
  Checked out{std::move(whole)};
  out.disagreed = live.disagreed();
  if (out.disagreed.empty() && !sameLedger(out.loaded.led, live.led())) {
    out.disagreed = "it held another ledger than the objects";
  }
  std::vector<frame::ID> targets;
  for (const auto& [name, id] : live.refs()) {
    targets.push_back(id);
  }
  // Heads a sync engine's copy of a reference names are shown with the copy.
  std::vector<frame::ID> in_copies;
  if (base::Result<carrier::Carrier::RefCopyList> copies = live.car().RefCopies(); copies.ok()) {
    for (const auto& [branch, heads] : copies->heads) {
      for (const carrier::Carrier::HeadCopy& copy : heads) {
        in_copies.push_back(copy.id);
      }
    }
  }
  out.unnamed = UnnamedHeads(out.loaded.led, live.refs(), in_copies);
  // What the session remembers as held here once is missing; the rest of
  // what is named and not here is on its way.
  std::unordered_set<frame::ID> missing(out.loaded.missing.begin(), out.loaded.missing.end());
  Absence known = live.Absent();
  missing.insert(known.missing.begin(), known.missing.end());
  for (const frame::ID& id : Absent(out.loaded.led, targets)) {
    (missing.contains(id) ? out.missing : out.waiting) += 1;
  }
  return out;
}

}  // namespace velt::session
