// What the gate decides without asking anything: what kind of folder a path
// is, and a new vault made with its first ledger.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "vault/session.h"

namespace velt::vault {

enum class FolderKind { kMissing, kNotFolder, kVault, kEmpty, kBegun, kOther };

// What is at `path`: nothing, a file, a vault, an empty folder (nothing in
// it but ".DS_Store"), the beginning of a vault whose making stopped before
// its first ledger held anything (nothing in it but ".DS_Store" and a
// ledgers folder of such beginnings, entriesIn's kBegun), or anything else,
// a folder that cannot be read included.
FolderKind inspect(const std::string& path);
// The carrier folders of a vault, in name order: those of its ledgers
// folder ("ledgers"), then those of the other one ("دفترها"); never one
// reached through a symbolic link.
std::vector<std::string> carrierDirs(const std::string& path);
// A folder whose ledgers folder holds a carrier.
bool isVelt(const std::string& path);

// Makes the folder (0700, with its parents) and in it a vault with one
// ledger named `name`, whose genesis is "open a new ledger named NAME" and,
// when `reserve` is above 0, a second line "reserving SIZE".
// makeVelt's refusals of the name, worded by the face: none given; one
// with a slash or a backslash (the message is the name).
inline const base::Error kUnnamed = base::Error::Kind("vault: no name given");
inline const base::Error kNotAName = base::Error::Kind("vault: not a name");
struct MadeVelt {
  std::unique_ptr<Session> session;
  std::vector<base::Error> warnings;  // one per oracle that failed at the genesis
};
base::Result<MadeVelt> makeVelt(const std::string& path, const std::string& seats,
                                const std::string& library, base::Secret pass,
                                const std::string& name, int64_t reserve, Session::Notes notes);

// Opens the carrier in `dir` with `pass` only to see that it opens; its
// keys are wiped at once.
base::Error tryPass(const std::string& dir, const base::Secret& pass);

// The session's passphrase tried on the vault: the only ledger opened when
// there is exactly one, else (or when that one fails for another reason than
// the passphrase) each carrier in turn until one opens with it. A folder
// that is no carrier is never tried. Fails with the carrier's
// kWrongPassphrase when no carrier opens and one refused the passphrase.
struct PassCheck {
  // A carrier opened with the passphrase; false when none could say (each
  // failed for another reason, in `unsure`).
  bool confirmed = false;
  // Why the only ledger did not open, when it did not.
  base::Error only_failed;
  std::vector<std::pair<std::string, base::Error>> unsure;  // carrier folder, why
};
base::Result<PassCheck> checkPass(Session& s);

}  // namespace velt::vault
