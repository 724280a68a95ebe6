#include "shell/line.h"

#include <fmt/format.h>

#include "base/io.h"
#include "base/utf8.h"
#include "shell/grammar.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

void put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Reads one line into `line` without its line feed (and a carriage return
// before it). False at the end of input, and for a line over kLineLimit,
// which ends the input too.
bool readLine(std::FILE* in, std::string& line) {
  line.clear();
  line.reserve(4096);
  int c;
  while ((c = std::getc(in)) != EOF) {
    if (c == '\n') {
      break;
    }
    if (line.size() >= kLineLimit) {
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
  if (c == EOF && line.empty()) {
    return false;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return true;
}

// Ends the surface: every ledger closed, the farewell or the problem.
int leave(vault::Session& s) {
  if (base::Error err = s.closeAll()) {
    put(stderr, "no — " + term::Escape(err.Message()) + "\n");
    return 1;
  }
  base::Print(std::string(kGoneLine) + "\n");
  return base::FlushStdout() ? 1 : 0;
}

}  // namespace

base::Error runLine(vault::Session& s, std::string_view line) {
  Parsed p = parse(line);
  if (base::Is(p.err, kNotASentence)) {
    return base::Error::New("I do not know that sentence — \"?\" lists the ones I do");
  }
  // An error may carry a path or a name from a folder or a ledger; it is
  // shown with the same escaping as a reply's own echoes.
  base::Result<std::string> reply =
      p.err ? base::Result<std::string>(p.err) : execute(s, p.sentence);
  if (!reply.ok()) {
    return base::Error::New(term::Escape(reply.error().Message()));
  }
  base::Print(*reply + "\n");
  return base::FlushStdout();
}

void greet(std::FILE* out, const std::string& vault) {
  put(out, fmt::format("velt — your event ledger.  vault: {}\n\"?\" lists the sentences. \"go\" "
                       "leaves.\n\n",
                       vault));
}

void showSentences(std::FILE* out) {
  std::string text = "\nThe sentences I know:\n";
  for (const SentenceForm& f : kSentences) {
    text += fmt::format("  {}\n      {}\n", f.form, f.gloss);
  }
  text += "\n\"?\" brings this list back.\n";
  put(out, text);
}

int runLoop(vault::Session& s, bool on_terminal) {
  if (on_terminal) {
    greet(stderr, s.vault);
  }
  // A script learns from the status whether every sentence went through;
  // a person at a terminal has read each refusal already.
  bool refused = false;
  auto status = [&](int left) { return left != 0 || (refused && !on_terminal) ? 1 : 0; };
  std::string line;
  while (true) {
    put(stderr, "? ");
    if (!readLine(stdin, line)) {
      return status(leave(s));
    }
    if (line.empty()) {
      continue;
    }
    std::string_view trimmed = base::TrimSpace(line);
    if (trimmed == "?" || trimmed == "help" || trimmed == "sentences") {
      showSentences(stderr);
      continue;
    }
    if (base::Error err = runLine(s, line)) {
      put(stderr, "no — " + err.Message() + "\n");
      refused = true;
      continue;
    }
    if (parse(line).sentence.op == Op::kClose) {
      return status(0);
    }
  }
}

}  // namespace velt::shell
