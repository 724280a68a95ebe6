#include "shell/sentences.h"

#include "term/escape.h"

namespace velt::shell {

base::Result<std::string> execute(vault::Session& s, const Sentence& sentence) {
  if (!sentence.op) {
    return kNotASentence;
  }
  base::Result<std::string> reply = formOf(*sentence.op).handler(s, sentence);
  // What a writer did on the way that a person hears of once: another
  // ledger's history moved out of a ledger's folder, keys kept under new
  // names or left out as dropped.
  for (const auto& [name, l] : s.open) {
    for (const std::string& note : l->s.car().TakeNotes()) {
      s.notes("(" + term::Escape(note) + ")\n");
    }
  }
  return reply;
}

}  // namespace velt::shell
