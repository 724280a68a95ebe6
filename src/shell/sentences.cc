#include "shell/sentences.h"

#include <fmt/format.h>

#include "term/escape.h"

namespace velt::shell {

namespace {

// The sentences that never act on the current ledger as it stands: they
// open or make one.
bool leavesCurrent(Op op) { return op == Op::kOpenNew || op == Op::kOpen; }

// The sentences that only read the current ledger, so that saying one again
// can never record twice.
bool onlyReads(Op op) {
  return op == Op::kRead || op == Op::kFind || op == Op::kSeeLedger || op == Op::kSeeGrants;
}

}  // namespace

base::Error catchUp(vault::Session& s, bool current_counts) {
  for (auto& [name, l] : s.open) {
    base::Error err = l->s.Refresh();
    if (!err) {
      continue;
    }
    // The current ledger's failure is the one its own reading would meet.
    if (l.get() == s.current && current_counts) {
      return err;
    }
    s.notes(fmt::format(
        "(the ledger {} could not be brought up to date with its carrier: {}; it shows what it "
        "held before)\n",
        term::Escape(name), term::Escape(err.Message())));
  }
  return {};
}

base::Result<std::string> execute(vault::Session& s, const Sentence& sentence) {
  if (!sentence.op) {
    return kNotASentence;
  }
  // What other processes and devices stored since the last sentence is in
  // every open ledger before this one is carried out. "go" looks at each as
  // it closes it, and never stays for one that cannot be read; "see the
  // ledgers" brings the open ones up to date as it lists them.
  if (*sentence.op != Op::kClose && *sentence.op != Op::kSeeLedgers) {
    VELT_TRY(catchUp(s, !leavesCurrent(*sentence.op)));
  }
  base::Result<std::string> reply = formOf(*sentence.op).handler(s, sentence);
  // An event whose file no longer reads back as the ledger held it: the
  // ledger is loaded whole, and a sentence that only reads is said again.
  if (!reply.ok() && onlyReads(*sentence.op) && s.current != nullptr &&
      s.current->s.Mend(reply.error())) {
    reply = formOf(*sentence.op).handler(s, sentence);
  }
  // What a writer did on the way that a person hears of once: another
  // ledger's history moved out of a ledger's folder, keys kept under new
  // names or left out as dropped.
  for (const auto& [name, l] : s.open) {
    for (const std::string& note : l->s.car().TakeNotes()) {
      s.notes(fmt::format("({})\n", term::Escape(note)));
    }
  }
  return reply;
}

}  // namespace velt::shell
