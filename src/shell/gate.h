// Entering a vault on a terminal: the folder is chosen (by a desktop folder
// dialog when there is one, else typed), then inspected; a vault is
// unlocked with its passphrase, and an empty or missing folder can be made
// into a new vault with its first ledger, named after its owner, and a
// reservation of disk room if wished.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "vault/session.h"

namespace velt::shell {

// The gate: a session over the vault named (or chosen when `vault` is
// empty), unlocked or newly made. Messages go to `out`, questions to the
// terminal. A person who chooses nothing ends it with term::kNothingChosen.
base::Result<std::unique_ptr<vault::Session>> enter(std::FILE* out, const std::string& vault,
                                                    const std::string& mount,
                                                    const std::string& library,
                                                    vault::Session::Notes notes);

// Whether an answer says yes: "y" or "yes", trimmed, any case.
bool yes(std::string_view answer);

}  // namespace velt::shell
