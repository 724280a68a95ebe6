// What an event is to somebody who would take it back: a grant or a share,
// live at the ledger's heads or taken back already.
#pragma once

#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::query {

enum class Standing {
  kUnknown,    // not an accepted event of this ledger
  kOther,      // accepted, and neither a grant nor a share
  kLiveGrant,  // a grant no revocation at the heads has withdrawn
  kRevokedGrant,
  kLiveShare,   // a share that makes a covenant live at the heads
  kEndedShare,  // a share that makes none: withdrawn, or never by the root key
};

Standing StandingOf(const ledger::Ledger& led, const frame::ID& id);

}  // namespace velt::query
