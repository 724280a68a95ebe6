// Entering a vault on a terminal: the folder is chosen (by a desktop folder
// dialog when there is one, else typed), then inspected; a vault is
// unlocked with its passphrase, and an empty or missing folder can be made
// into a new vault with its first ledger, named after its owner, and a
// reservation of disk room if wished.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "shell/session.h"

namespace velt::shell {

enum class FolderKind { kMissing, kNotFolder, kVault, kEmpty, kOther };

// What is at `path`: nothing, a file, a vault, an empty folder (nothing in
// it but ".DS_Store"), or anything else, a folder that cannot be read
// included.
FolderKind inspect(const std::string& path);
// A folder whose ledgers folder ("ledgers" or "دفترها") holds a sub-folder
// with a velt.json file: the first such carrier folder found.
std::optional<std::string> firstCarrier(const std::string& path);
bool isVelt(const std::string& path);

// The gate: a session over the vault named (or chosen when `vault` is
// empty), unlocked or newly made. Messages go to `out`, questions to the
// terminal.
base::Result<std::unique_ptr<Session>> enter(std::FILE* out, const std::string& vault,
                                             const std::string& mount, const std::string& library,
                                             Session::Notes notes);

// Whether an answer says yes: "y" or "yes", trimmed, any case.
bool yes(std::string_view answer);

// Makes the folder (0700, with its parents) and in it a vault with one
// ledger named `name`, whose genesis is "open a new ledger named NAME" and,
// when `reserve` is above 0, a second line "reserving SIZE".
base::Result<std::unique_ptr<Session>> makeVelt(const std::string& path, const std::string& seats,
                                                const std::string& library, base::Secret pass,
                                                const std::string& name, int64_t reserve,
                                                Session::Notes notes);

// Opens the carrier in `dir` with `pass` only to see that it opens; its
// keys are wiped at once.
base::Error tryPass(const std::string& dir, const base::Secret& pass);

}  // namespace velt::shell
