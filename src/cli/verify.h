// verify: the summary of a loaded ledger, checked against an announcement
// when asked (--since), as text or as one JSON object for scripts (--json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "base/result.h"
#include "cli/flags.h"
#include "ledger/ledger.h"

namespace velt::cli {

// What --since named, read and decoded: a file, or standard input for "-".
base::Result<std::vector<announce::Announcement>> readSince(const std::string& path);

// Why a refused event is not accepted: the ledger's reason for a rejected
// one; for a pending one, the parent it waits for.
std::string whyRefused(const ledger::Ledger& led, const frame::ID& id);

// What verify ends with when reference files were skipped because they do
// not read back (carrier::Refs::Unreadable); none when there are none.
base::Error unreadRefsError(size_t unread);

// What verify ends with when events named here are not here: those held
// here once and gone (`missing`) first, then those on their way (`waiting`);
// none when neither.
base::Error absenceError(size_t missing, size_t waiting);

// verify --json: one JSON object on standard output in every case; the
// error is the one verify without --json would end with.
base::Error verifyJSON(CommandFlags& cf);

}  // namespace velt::cli
