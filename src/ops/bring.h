// Bringing a file or a folder into the library, with one recorded event
// naming its content.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"
#include "vault/session.h"

namespace velt::ops {

// Why a thing was not brought; the source is untouched in every case.
enum class Refusal {
  kMissing,     // nothing is there
  kLink,        // a symbolic link: a tree's identity would be a lie
  kNeither,     // neither a file nor a folder
  kUnreadable,  // it could not be examined, read or stored: `cause` says why
};

struct Brought {
  std::optional<Refusal> refused;  // set when nothing was written
  base::Error cause;               // with Refusal::kUnreadable
  frame::ID id;                    // the event that names the content
  std::vector<base::Error> warnings;
};

// Brings `thing` (a path as typed) into the library of the ledger `l` and
// records its descriptor at `address` with the verb "content.put". A file
// is one blob; a folder is a tree of blobs. A refusal is a value; an error
// is a failure around it (no library, a ledger that cannot sign or record).
base::Result<Brought> Bring(vault::Session& s, vault::OpenLedger& l, const std::string& thing,
                            const std::string& address);

}  // namespace velt::ops
