// Attestations for an event a command is about to sign.
#pragma once

#include <memory>
#include <vector>

#include "event/attest.h"
#include "oracle/oracle.h"

namespace velt::cli {

// Observes the oracles (the default clock and chance when none are given),
// prints each failure to standard error as "warning: " and its message, and
// returns whatever attestations were gathered. A failed oracle never stops a
// command.
std::vector<event::Attestation> stamp(
    const std::vector<std::shared_ptr<const oracle::Oracle>>& oracles = oracle::Default());

}  // namespace velt::cli
