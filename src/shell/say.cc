/*
 * Parses a line, executes it and returns the reply, with a flag that tells the screen to quit
 * after a successful "go".
 */
#include "shell/say.h"

#include "shell/grammar.h"
#include "shell/sentences.h"

namespace velt::shell {

base::Result<Reply> say(vault::Session& s, std::string_view line) {
  Parsed p = parse(line);
  if (p.err) {
    return base::Error::New("I do not know that sentence — \"/\" lists the ones I do");
  }
  VELT_ASSIGN_OR_RETURN(std::string text, execute(s, p.sentence));
  return Reply{std::move(text), p.sentence.op == Op::kClose};
}

}  // namespace velt::shell
