// Opening a ledger of the vault or a new one, and leaving.
#include <fmt/format.h>

#include "shell/count.h"
#include "shell/line.h"
#include "shell/sentences.h"

namespace velt::shell {

// `s.current` is read only after openByName has succeeded; a failure returns its error first.
base::Result<std::string> openLedger(vault::Session& s, const Sentence& sentence) {
  VELT_TRY(s.openByName(sentence.name));
  const vault::OpenLedger& l = *s.current;
  return fmt::format("opened; I am standing at the head of the chain. {}, {}.",
                     countOf(l.counts().accepted, "event"),
                     countOf(l.s.led().Heads().size(), "head"));
}

// The sentence as typed goes to initLedger along with the name.
base::Result<std::string> openNew(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.initLedger(sentence.name, sentence.line));
  return fmt::format("a new ledger is open; its anchor is {}.", l->s.led().Genesis().String());
}

// The farewell is returned only once closeAll succeeds. On an error the line loop shows the
// refusal and goes on asking instead of leaving.
base::Result<std::string> closeLedgers(vault::Session& s, const Sentence&) {
  VELT_TRY(s.closeAll());
  return std::string(kGoneLine);
}

}  // namespace velt::shell
