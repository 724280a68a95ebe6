// Disclosable bundles: the events a peer's live covenants let them read, and
// the file that carries them.
//
// A bundle file is JSON lines, each compact JSON ending in a line feed:
//   {"kind":"have","ledger":"<genesis>","after":"<id>","scope":"<addr>","ids":["<id>",…]}
//   {"id":"<id>","raw":"<the frame's bytes in lowercase hex>"}   one per id, in order
// ("after" and "scope" only when given), named "velt-bundle-<first 12 hex
// digits of the peer's key>.jsonl", made 0600 and never over an existing one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::bundle {

inline const base::Error kNoLiveCovenant =
    base::Error::Kind("bundle: no live covenant permits this peer");

enum class WithPast { kNo, kYes };

struct Disclosure {
  std::vector<frame::ID> disclosed;  // canonical order
  std::vector<frame::ID> withheld;   // ancestors and authorities referred to, not disclosed
};

// What the ledger's live covenants let `peer` (an Ed25519 public key, 32
// bytes) read: accepted events the peer does not hold already (the causal
// past of `after`, when not all zero), at or below `scope` when given, that a
// covenant for the peer covers; with WithPast::kYes their whole causal past
// too. The withheld list names every parent and authority of a disclosed
// event that is neither disclosed nor held. Fails with "bundle: peer key size
// ({})" with the size given and, when no live covenant names the peer,
// kNoLiveCovenant.
base::Result<Disclosure> Disclosable(const ledger::Ledger& led, base::ByteView peer,
                                     const frame::ID& after, std::string_view scope,
                                     WithPast with_past);

// "velt-bundle-<the first 12 hex digits of the peer's key>.jsonl".
std::string FileName(base::ByteView peer);

// The bundle file's text: the have line (with `after` and `scope` when
// given) and one line per disclosed event.
base::Result<std::string> Encode(const ledger::Ledger& led, const std::vector<frame::ID>& disclosed,
                                 const frame::ID& after = frame::ID(), std::string_view scope = "");

// Writes the bundle for `peer` into the folder `dir`, whole or not at all,
// never over a file of that name ("the bundle <path> already exists; I will
// not write over it"). Gives the file's path.
base::Result<std::string> Write(const std::string& dir, base::ByteView peer,
                                const ledger::Ledger& led, const std::vector<frame::ID>& disclosed);

}  // namespace velt::bundle
