// Carrying out sentences: one reply text or one error each. The error's text
// is what the surface shows after "no —"; the session stays usable.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/grammar.h"
#include "vault/session.h"

namespace velt::shell {

// Carries out a parsed sentence.
base::Result<std::string> execute(vault::Session& s, const Sentence& sentence);

// The sentences on authority; execute dispatches to them.
base::Result<std::string> entrustWrite(vault::Session& s, const Sentence& sentence);
base::Result<std::string> entrustRead(vault::Session& s, const Sentence& sentence);
base::Result<std::string> takeBack(vault::Session& s, const Sentence& sentence);

// Bringing in and carrying out; execute dispatches to them.
base::Result<std::string> importThing(vault::Session& s, const Sentence& sentence);
base::Result<std::string> reunite(vault::Session& s);
base::Result<std::string> reconcile(vault::Session& s);
base::Result<std::string> carryLedger(vault::Session& s, const Sentence& sentence);
base::Result<std::string> carryAddress(vault::Session& s, const Sentence& sentence);
base::Result<std::string> carryBundle(vault::Session& s, const Sentence& sentence);

// The ledger against an earlier announcement (since.cc); the vault's
// passphrase changed: the new one from NewPassphrase, or the one a note of
// a change left part-way names (rekey.cc).
base::Result<std::string> checkSince(vault::Session& s, const Sentence& sentence);
base::Result<std::string> changePassphrase(vault::Session& s);

// How a payload reads: text escaped for the terminal, or what a content
// descriptor names, checked against the bytes in the library.
std::string describePayload(vault::Session& s, const vault::OpenLedger& l, const event::Event& e);

}  // namespace velt::shell
