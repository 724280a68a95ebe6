// Changing who may do what in a ledger: entrusting writing, entrusting
// reading, taking either back. Each records one event signed with the
// ledger's root key on "main".
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"
#include "vault/session.h"

namespace velt::ops {

// A grant to note at `place` for `who`: a key at hand, 64 hex digits, or a
// name nobody has yet, for whom a key is made and sealed into the carrier
// before the grant naming it is recorded. Gives the grant's id.
base::Result<frame::ID> EntrustWrite(vault::OpenLedger& l, const std::string& place,
                                     const std::string& who);

// A share of `place` with `who` (a key at hand or 64 hex digits). Gives the
// share's id.
base::Result<frame::ID> EntrustRead(vault::OpenLedger& l, const std::string& place,
                                    const std::string& who);

// Revokes the live grant, or withdraws the live share, that `named` names (by
// its id or the start of it), judged and recorded under one hold of the
// lock.
base::Error TakeBack(vault::OpenLedger& l, const std::string& named);

}  // namespace velt::ops
