// The vault: a plain folder holding ledgers (each a carrier in
// VAULT/ledgers/NAME/), a seats folder where other people's ledgers
// (mirrors) and returned copies of one's own (berths) are seated, and a
// library where the content of each ledger lives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace velt::vault {

// VAULT/ledgers, or VAULT/دفترها when only that one is a folder.
std::string ledgersDir(const std::string& vault);

// An entry of a ledgers folder, for what it is. Plain files are none.
struct LedgerEntry {
  enum class Kind {
    kCarrier,  // a folder holding a velt.json file: a ledger, or what is left of one
    kBegun,    // a folder with nothing sealed in it (empty, or a .velt with nothing
               // velt keeps): what a making of a ledger that stopped leaves
    kFolder,   // any other folder: not a ledger
    kLink,     // a symbolic link: a ledger is never reached through one
  };
  std::string name;
  Kind kind;
};
// The folders and symbolic links in the ledgers folder `folder`, sorted, but
// a sync engine's own (.stfolder, .stversions, …) and temporaries
// (base::kTempPrefix); none when it cannot be read.
std::vector<LedgerEntry> entriesIn(const std::string& folder);
// The same in the vault's ledgers folder.
std::vector<LedgerEntry> ledgerEntries(const std::string& vault);
// The names of the ledgers: the carriers among ledgerEntries.
std::vector<std::string> ledgerNames(const std::string& vault);
// What the entry `name` of the vault's ledgers folder is; nothing when there
// is no folder or symbolic link by that name.
std::optional<LedgerEntry::Kind> entryKind(const std::string& vault, const std::string& name);
// An error of the kind `kind` whose message is `name` (what it is about) and,
// with `why`, whose wrapped error's message is `why`: a refusal a face words
// from its kind and these two fields.
base::Error Refusal(const base::Error& kind, const std::string& name, const std::string& why = "");

// A name that can stand for a folder in the ledgers folder: not empty, no
// "/" or "\", not "." or "..".
bool plainName(const std::string& name);

// What seat.json declares.
struct Declaration {
  std::string anchor;  // may be empty
  std::string kind;    // "mirror", "berth", or a kind velt does not know
  std::string ruling;

  friend bool operator==(const Declaration&, const Declaration&) = default;
};
// A seat declaration: a JSON object whose "anchor", "kind" and "ruling" are
// text when present ("seat.json unreadable" otherwise).
base::Result<Declaration> parseDeclaration(base::ByteView bytes);

// One seat as read from the seats folder.
struct Seat {
  std::string name;
  std::string dir;
  std::string anchor;  // from the seat's velt.json; empty when unreadable
  std::string kind;
  std::string ruling;
  std::string decl_err;  // empty, or why the declaration does not hold
  // Conflict copies of seat.json a sync engine left that declare otherwise:
  // seat.json is what counts, and they are left alone.
  std::vector<std::string> copies;
};

// The seats in `mount`, sorted by name; none when there is no seats folder
// or it cannot be read. A conflict copy of seat.json that declares what
// seat.json declares is removed as absorbed. A sync engine's folders
// (.stfolder, .stversions, …) are no seats.
std::vector<Seat> readSeats(const std::string& mount);

// A carrier's own folder (one holding velt.json, as `velt init` makes it)
// named where a vault is expected: "<folder> is a ledger's own folder, not a
// vault of ledgers; …" with the commands that work on it. No error for any
// other folder. Nothing is ever made inside a carrier as if it were a vault.
base::Error notAVault(const std::string& vault);

// The seats folder: `mount` when given, else VAULT/Mount when that is a
// folder, else none (empty).
std::string seatsFor(const std::string& vault, const std::string& mount);

}  // namespace velt::vault
