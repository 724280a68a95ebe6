/*
 * Gathers attestations from a set of oracles, sending their warnings to standard error so that
 * standard output stays free for results.
 */
#include "cli/stamp.h"

#include <cstdio>

namespace velt::cli {

std::vector<event::Attestation> stamp(
    const std::vector<std::shared_ptr<const oracle::Oracle>>& oracles) {
  oracle::Observation seen = oracle::Observe(oracles);
  for (const base::Error& warning : seen.warnings) {
    std::string line = "warning: " + warning.Message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return std::move(seen.attest);
}

}  // namespace velt::cli
