// The full screen's copy of a session: the current ledger, its newest
// events, the waiting sentence, its grants and covenants, and its room.
#pragma once

#include <string>

#include "base/bytes.h"
#include "shell/model.h"
#include "shell/session.h"

namespace velt::shell {

// What the screen shows of the session now. Never fails: a ledger that
// cannot sign is "cold", what cannot be read is left out.
Model snapshot(Session& s);

// A key as the screen names it: its first 4 bytes in hex and "…", or all
// of a shorter one in hex.
std::string shortKey(base::ByteView key);

// The room a genesis message reserves: the first line after the first that
// reads "reserving SIZE"; 0 when there is none.
int64_t reservation(std::string_view message);

}  // namespace velt::shell
