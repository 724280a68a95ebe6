// Carrying out sentences: one reply text or one error each. The error's text
// is what the surface shows after "no —"; the session stays usable.
#pragma once

#include <string>

#include "base/result.h"
#include "event/event.h"
#include "shell/grammar.h"
#include "vault/session.h"
#include "vault/vault.h"

namespace velt::shell {

// The current ledger, opening the only one when the vault holds exactly one
// (and saying so in a note); ownLedger refuses a mirror.
base::Result<vault::OpenLedger*> currentLedger(vault::Session& s);
base::Result<vault::OpenLedger*> ownLedger(vault::Session& s);

// A refusal of opening (or, `making`, of making) a ledger in words
// (vault::kBadName and the others); any other error as it is.
base::Error ledgerRefusal(const base::Error& err, bool making);

// Why `who` names no key (vault::kNoSuchKey).
base::Error noKeyFor(const std::string& who);

// A note for each warning (an oracle that failed).
void noteWarnings(vault::Session& s, const std::vector<base::Error>& warnings);

// Carries out a parsed sentence through its operation's handler, every open
// ledger first brought up to date with its carrier (catchUp).
base::Result<std::string> execute(vault::Session& s, const Sentence& sentence);

// Brings every open ledger up to date with what other processes and
// devices stored. A ledger that cannot be is a note naming it, and with
// `current_counts` the current one's failure is the error instead.
base::Error catchUp(vault::Session& s, bool current_counts);

// The handlers the catalogue names (grammar.cc), one for each operation.
// Opening and leaving (ledgers.cc).
base::Result<std::string> openNew(vault::Session& s, const Sentence& sentence);
base::Result<std::string> openLedger(vault::Session& s, const Sentence& sentence);
base::Result<std::string> closeLedgers(vault::Session& s, const Sentence& sentence);
// What an entry of the ledgers folder that is not a ledger is, after its
// name ("Thumbs: not a ledger").
std::string notALedger(const vault::LedgerEntry& entry);
// Drafting and recording (writing.cc).
base::Result<std::string> draft(vault::Session& s, const Sentence& sentence);
base::Result<std::string> closeDraft(vault::Session& s, const Sentence& sentence);
// Looking (seeing.cc).
base::Result<std::string> readAddress(vault::Session& s, const Sentence& sentence);
base::Result<std::string> findText(vault::Session& s, const Sentence& sentence);
base::Result<std::string> seeLedger(vault::Session& s, const Sentence& sentence);
base::Result<std::string> seeLedgers(vault::Session& s, const Sentence& sentence);
base::Result<std::string> seeGrants(vault::Session& s, const Sentence& sentence);
// Authority (authority.cc).
base::Result<std::string> entrustWrite(vault::Session& s, const Sentence& sentence);
base::Result<std::string> entrustRead(vault::Session& s, const Sentence& sentence);
base::Result<std::string> takeBack(vault::Session& s, const Sentence& sentence);
// Bringing in (bring.cc) and carrying out (carry.cc).
base::Result<std::string> importThing(vault::Session& s, const Sentence& sentence);
base::Result<std::string> reunite(vault::Session& s, const Sentence& sentence);
base::Result<std::string> reconcile(vault::Session& s, const Sentence& sentence);
base::Result<std::string> carryLedger(vault::Session& s, const Sentence& sentence);
base::Result<std::string> carryAddress(vault::Session& s, const Sentence& sentence);
base::Result<std::string> carryBundle(vault::Session& s, const Sentence& sentence);
// The ledger against an earlier announcement (since.cc), and the vault's
// passphrase changed (change.cc).
base::Result<std::string> checkSince(vault::Session& s, const Sentence& sentence);
// Events held here once and gone: taken back from a copy, or gone on
// without (missing.cc).
base::Result<std::string> takeBackMissing(vault::Session& s, const Sentence& sentence);
base::Result<std::string> goOnWithout(vault::Session& s, const Sentence& sentence);
// The notes that say which events the ledger names and does not have:
// missing ones, and those waiting for another device (missing.cc).
void noteAbsent(vault::Session& s, const vault::OpenLedger& l);
base::Result<std::string> changePassphrase(vault::Session& s, const Sentence& sentence);
base::Result<std::string> makeRecoveryKey(vault::Session& s, const Sentence& sentence);

// How a payload reads: text escaped for the terminal, or what a content
// descriptor names, checked against the bytes in the library (payload.cc).
std::string describePayload(vault::Session& s, const vault::OpenLedger& l, const event::Event& e);

}  // namespace velt::shell
