// What the gate decides without asking anything: what kind of folder a path
// is, and a new vault made with its first ledger.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "vault/session.h"

namespace velt::vault {

enum class FolderKind { kMissing, kNotFolder, kVault, kEmpty, kOther };

// What is at `path`: nothing, a file, a vault, an empty folder (nothing in
// it but ".DS_Store"), or anything else, a folder that cannot be read
// included.
FolderKind inspect(const std::string& path);
// A folder whose ledgers folder ("ledgers" or "دفترها") holds a sub-folder
// with a velt.json file: the first such carrier folder found.
std::optional<std::string> firstCarrier(const std::string& path);
bool isVelt(const std::string& path);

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

}  // namespace velt::vault
