// Any line through the sentence grammar: the line comes back as given; a
// sentence names an operation of the catalogue, and its one-word fields hold
// no blank or tab.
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
  if (p.err) {
    Promise(velt::base::Is(p.err, shell::kNotASentence), "the one grammar error");
    Promise(p.sentence.op.empty(), "a failure fills nothing");
    return 0;
  }
  const shell::Sentence& s = p.sentence;
  static const char* const kOps[] = {
      "close",        "write_close",   "reconcile",    "open_new",   "open",
      "read",         "see_ledger",    "see_ledgers",  "see_grants", "reunite",
      "import",       "entrust_write", "entrust_read", "take_back",  "carry_bundle",
      "carry_ledger", "carry_address", "write",        "find"};
  bool known = false;
  for (const char* op : kOps) {
    known = known || s.op == op;
  }
  Promise(known, "an operation of the catalogue");
  Promise(oneWord(s.name) && oneWord(s.who) && oneWord(s.id), "names, people and ids are words");
  if (s.op != "write") {
    Promise(oneWord(s.address), "an address outside write-at is a word");
  }
  Promise(shell::parse(line).sentence.op == s.op, "parsing is repeatable");
  return 0;
}
