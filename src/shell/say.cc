#include "shell/say.h"

#include "shell/grammar.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

base::Result<Reply> say(vault::Session& s, std::string_view line) {
  Parsed p = parse(line);
  if (p.err) {
    return base::Error::New("I do not know that sentence — \"/\" lists the ones I do");
  }
  base::Result<std::string> text = execute(s, p.sentence);
  if (!text.ok()) {
    // Shown with the escaping the line surface gives a refusal.
    return base::Error::New(term::Escape(text.error().Message()));
  }
  return Reply{std::move(text).value(), p.sentence.op == Op::kClose};
}

}  // namespace velt::shell
