/*
 * Works out which heads the next event on a branch joins, and afterwards clears the conflict
 * copies it joined. Both steps take the session's lock and list the copies afresh, so nothing
 * passes between them but the tips the caller gives. What the ledger can reach decides both.
 */
#include "session/copies.h"

#include <algorithm>
#include <span>

#include "event/event.h"

namespace velt::session {

base::Result<std::vector<frame::ID>> BranchHeads(Live& s, const std::string& branch) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  std::vector<frame::ID> heads = s.BranchHead(branch);
  VELT_ASSIGN_OR_RETURN(carrier::Refs::CopyList copies, s.car().refs().Copies());
  auto it = copies.heads.find(branch);
  if (it == copies.heads.end()) {
    return heads;
  }
  const ledger::Ledger& led = s.led();
  for (const carrier::Refs::HeadCopy& copy : it->second) {
    if (heads.size() >= event::kMaxParents) {
      break;  // the rest join with the next event
    }
    // Has goes first, so StateOf is asked only about an event the ledger holds.
    if (!led.Has(copy.id) || led.StateOf(copy.id) != ledger::State::kAccepted ||
        led.Reaches(heads, copy.id)) {
      continue;
    }
    // With heads {A} and a copy holding B, a descendant of A, A goes and B is added: no head kept
    // is an ancestor of another.
    std::erase_if(heads,
                  [&](const frame::ID& head) { return led.Reaches(std::span(&copy.id, 1), head); });
    heads.push_back(copy.id);
  }
  std::sort(heads.begin(), heads.end());
  return heads;
}

// An id that two copies hold comes out twice.
std::vector<frame::ID> CopyHeads(const carrier::Refs::CopyList& copies) {
  std::vector<frame::ID> out;
  for (const auto& [branch, heads] : copies.heads) {
    for (const carrier::Refs::HeadCopy& copy : heads) {
      out.push_back(copy.id);
    }
  }
  return out;
}

base::Error DropJoinedCopies(Live& s, const std::string& branch, std::span<const frame::ID> tips) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  VELT_ASSIGN_OR_RETURN(carrier::Refs::CopyList copies, s.car().refs().Copies());
  auto it = copies.heads.find(branch);
  if (it == copies.heads.end()) {
    return {};
  }
  std::vector<std::string> joined;
  for (const carrier::Refs::HeadCopy& copy : it->second) {
    if (s.led().Reaches(tips, copy.id)) {
      joined.push_back(copy.file);
    }
  }
  return joined.empty() ? base::Error() : s.car().refs().DropCopies(joined);
}

}  // namespace velt::session
