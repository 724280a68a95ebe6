// What the ledger keeps of one event: inside the ledger module only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "event/event.h"
#include "event/grant.h"
#include "frame/id.h"
#include "ledger/ids.h"
#include "ledger/ledger.h"
#include "ledger/set.h"

namespace velt::ledger {

struct Ledger::Node {
  // The whole event while it is pending, to be evaluated once its parents
  // are decided; let go when it is decided.
  std::unique_ptr<event::Signed> event;
  // An accepted event's bytes, while the ledger has no reader.
  base::Bytes raw;
  Ids parents;                          // accepted
  Ids children;                         // every event naming this one as a parent
  std::string address;                  // accepted
  std::unique_ptr<event::Grant> grant;  // an accepted grant's decoded payload
  const IdSet* grants = nullptr;        // accepted events only
  const IdSet* revoked = nullptr;
  int64_t time = 0;               // accepted: the clock attestation
  uint32_t author = 0;            // accepted: in authors_
  mutable uint32_t position = 0;  // accepted: in order_, while the order is known
  uint16_t verb = 0;              // accepted: in verbs_
  State state = State::kPending;
  Reason reason = Reason::kNone;  // rejected
  bool recorded = false;          // added at least once (else only named as a parent)
};

}  // namespace velt::ledger
