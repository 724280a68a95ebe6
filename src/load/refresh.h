// Bringing a loaded ledger up to date with its carrier after another
// process moved references: only what moved is read back.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "carrier/carrier.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::load {

using Refs = std::map<std::string, frame::ID>;

// Reads back from every reference in `now` that names an event the ledger
// does not know, until events it knows, and adds those in ancestor order:
// how many were added. Nothing (a full load is the way then) when more than
// `limit` would be read or anything read back is unsound. A reference naming
// an event not here yet is left for later: what is here is added.
std::optional<size_t> ReadBack(carrier::Carrier& car, ledger::Ledger& led, const Refs& now,
                               size_t limit);

}  // namespace velt::load
