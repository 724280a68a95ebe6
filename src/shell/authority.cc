// The sentences that change who may do what: entrust writing, entrust
// reading, take back.
#include "ops/authority.h"

#include "shell/sentences.h"

namespace velt::shell {

// Needs a ledger that requireOwn accepts; if it refuses, its error is the answer and nothing is
// entrusted. On success the reply ends with the identifier that the operation returned.
base::Result<std::string> entrustWrite(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(frame::ID id, ops::EntrustWrite(*l, sentence.address, sentence.who));
  return "entrusted. " + id.String();
}

// Follows the same steps as entrustWrite, but through the operation for reading.
base::Result<std::string> entrustRead(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(frame::ID id, ops::EntrustRead(*l, sentence.address, sentence.who));
  return "opened to them. " + id.String();
}

// Asks for a ledger through require, not requireOwn, and passes on only the sentence's identifier.
// The reply names no new event.
base::Result<std::string> takeBack(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  VELT_TRY(ops::TakeBack(*l, sentence.id));
  return std::string("taken back; from here on, not over what is past.");
}

}  // namespace velt::shell
