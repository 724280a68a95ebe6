// Loading a ledger from stored events.
#pragma once

#include <functional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::ledger {

// Reads the frame stored under an identifier.
using Reader = std::function<base::Result<base::Bytes>(const frame::ID&)>;

// Rebuilds a ledger from its genesis frame and the heads its references name
// (any order, repeats allowed): discovers every event reachable through
// parents, breadth first, then adds them newest first to a fresh ledger,
// which evaluates each one again. `read` is called on the caller's task,
// once per event reached other than the genesis while the frames read fit in
// 128 MiB (beyond that, frames are read a second time when added).
// Signatures are verified once per event, spread over the machine's cores;
// the errors are exactly those of the one-by-one walk:
//   "the reference names <id>, which is not there: <the read's error>" for a
//   failed first read,
//   "event <id>: <the error>" for an event that does not parse or that Add
//   refuses,
//   "event <id>: the bytes read for it are those of <another id>" for bytes
//   that do not hash to the identifier they were read for,
//   a failed second read unchanged.
base::Result<Ledger> Load(base::ByteView genesis, const Reader& read,
                          std::span<const frame::ID> heads);

// Load keeping at most `kept_bytes` of frames between discovering and adding.
base::Result<Ledger> Load(base::ByteView genesis, const Reader& read,
                          std::span<const frame::ID> heads, size_t kept_bytes);

// The one-by-one walk itself, verifying every signature on the caller's task
// during discovery and again while adding.
base::Result<Ledger> loadOneByOne(base::ByteView genesis, const Reader& read,
                                  std::span<const frame::ID> heads);

}  // namespace velt::ledger
