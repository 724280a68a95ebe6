/*
 * Moves numbered "main" references from joined heads onto their merge, and counts the heads that
 * have no name. Both functions work on the references of a live session, but only the first writes
 * them back.
 */
#include "ops/heads.h"

#include <algorithm>

#include "session/copies.h"
#include "session/numbered.h"

namespace velt::ops {

base::Result<std::vector<std::string>> JoinNumbered(session::Live& live,
                                                    const std::vector<frame::ID>& heads,
                                                    const frame::ID& merge) {
  std::vector<std::string> moved;
  // A local copy, because SetRef changes the live references while the loop runs.
  load::Refs refs = live.refs();
  for (const auto& [name, target] : refs) {
    if (session::NumberOf(name, "main") > 0 &&
        std::find(heads.begin(), heads.end(), target) != heads.end()) {
      VELT_TRY(live.SetRef(name, merge));
      moved.push_back(name);
    }
  }
  return moved;
}

HeadCensus Census(session::Live& live) {
  HeadCensus out;
  carrier::Refs::CopyList copies;
  // Heads a sync engine kept beside a branch, from another device.
  if (base::Result<carrier::Refs::CopyList> found = live.car().refs().Copies(); found.ok()) {
    // If the copies cannot be read, this stays empty and no copied heads are set aside below.
    copies = std::move(found).value();
    for (const auto& [branch, heads] : copies.heads) {
      out.copied.emplace_back(branch, heads.size());
    }
  }
  out.unnamed = session::UnnamedHeads(live.led(), live.refs(), session::CopyHeads(copies)).size();
  return out;
}

}  // namespace velt::ops
