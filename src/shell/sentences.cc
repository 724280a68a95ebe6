/*
 * Sends sentences to their operation's handler, refusing first those that have none.
 */
#include "shell/sentences.h"

namespace velt::shell {

base::Result<std::string> execute(vault::Session& s, const Sentence& sentence) {
  if (!sentence.op) {
    return kNotASentence;
  }
  return formOf(*sentence.op).handler(s, sentence);
}

}  // namespace velt::shell
