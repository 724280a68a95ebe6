// Naming heads: the references "main-N" a merge leaves behind, and which
// heads of a ledger no branch names yet.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frame/id.h"
#include "session/live.h"

namespace velt::ops {

// Points every reference "main-N" (session::NumberOf) that names one of
// `heads` at `merge`, so none is left naming a head the merge joined. Gives
// the names moved.
base::Result<std::vector<std::string>> JoinNumbered(session::Live& live,
                                                    const std::vector<frame::ID>& heads,
                                                    const frame::ID& merge);

// The heads of a ledger that no branch names, as the next write finds them.
struct HeadCensus {
  // For each branch a sync engine kept copies of: how many heads they hold.
  std::vector<std::pair<std::string, size_t>> copied;
  // Heads no reference names, those in the copies aside.
  size_t unnamed = 0;
};
HeadCensus Census(session::Live& live);

}  // namespace velt::ops
