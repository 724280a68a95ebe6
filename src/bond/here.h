// The one ledger a command can read acceptances in: its own.
#pragma once

#include "bond/bond.h"
#include "ledger/ledger.h"

namespace velt::bond {

// Reads acceptances in one loaded ledger only; every other anchor is not
// readable from here.
class HereOnly : public Ledgers {
 public:
  HereOnly(const frame::ID& anchor, const ledger::Ledger& led) : anchor_(anchor), led_(led) {}

  // The first acceptance of `leaf`, in ledger order, written at "bond" with
  // "bond.accept" by the root key, when `anchor` is this ledger's.
  std::optional<Acceptance> Accepted(const frame::ID& anchor, const frame::ID& leaf) const override;

 private:
  frame::ID anchor_;
  const ledger::Ledger& led_;
};

}  // namespace velt::bond
