// Any line through the sentence grammar: the line comes back as given; a
// sentence has the shape of exactly one form of the catalogue, names that
// form's operation, and its one-word fields hold no blank or tab.
#include <string>

#include "promise.h"
#include "shell/grammar.h"

using velt::fuzz::Promise;
namespace shell = velt::shell;

namespace {

bool oneWord(const std::string& s) { return s.find_first_of(" \t") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line = velt::fuzz::Text(data, size);
  shell::Parsed p = shell::parse(line);
  Promise(p.sentence.line == line, "the line comes back as given");
  Promise(shell::formsFitting(line) == (p.err ? 0u : 1u), "a sentence has one form's shape");
  if (p.err) {
    Promise(velt::base::Is(p.err, shell::kNotASentence), "the one grammar error");
    Promise(!p.sentence.op.has_value(), "a failure fills nothing");
    return 0;
  }
  const shell::Sentence& s = p.sentence;
  bool known = s.op.has_value() && shell::formOf(*s.op).op == *s.op;
  Promise(known, "an operation of the catalogue");
  Promise(oneWord(s.name) && oneWord(s.who) && oneWord(s.id), "names, people and ids are words");
  if (s.op != shell::Op::kWrite) {
    Promise(oneWord(s.address), "an address outside write-at is a word");
  }
  Promise(shell::parse(line).sentence.op == s.op, "parsing is repeatable");
  return 0;
}
