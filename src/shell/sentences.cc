#include "shell/sentences.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "term/escape.h"
#include "vault/library.h"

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

// What the operations refuse with a kind alone, in the surface's words: an
// event the ledger did not accept ("the event was rejected and did not
// settle on the carrier", with why), a library that is missing or in the
// wrong place.
base::Error worded(base::Error err) {
  if (base::Is(err, vault::kNoLibrary)) {
    return base::Error::New("you have named no library; say where it is with --library");
  }
  if (base::Is(err, vault::kLibraryAmongLedgers)) {
    return base::Error::New("the library does not sit inside the ledgers");
  }
  if (base::Is(err, vault::kLibraryInCarrier)) {
    return base::Error::New("the library does not sit inside a carrier");
  }
  for (auto [kind, state] :
       {std::pair{session::kRejected, "rejected"}, std::pair{session::kPending, "pending"}}) {
    if (base::Is(err, kind)) {
      // The clause saying why is the error that wraps the kind itself.
      base::Error why = err;
      std::string reason;
      while (why.Unwrap() && why.Unwrap().Unwrap()) {
        why = why.Unwrap();
        reason = ": " + why.Message();
      }
      return base::Errorf("the event was {} and did not settle on the carrier{}", state, reason);
    }
  }
  return err;
}

}  // namespace

base::Result<vault::OpenLedger*> currentLedger(vault::Session& s) {
  const bool none = s.current == nullptr;
  base::Result<vault::OpenLedger*> l = s.require();
  if (none && s.current != nullptr) {
    s.notes("(opened the ledger " + term::Escape(s.current->name) + ")\n");
  }
  if (!l.ok() && base::Is(l.error(), vault::kNoLedger)) {
    return base::Error::New("there is no ledger; first \"open a new ledger named <name>\"");
  }
  if (!l.ok() && base::Is(l.error(), vault::kManyLedgers)) {
    return base::Error::New("there is more than one ledger; first \"open the ledger <name>\"");
  }
  if (!l.ok()) {
    return ledgerRefusal(l.error(), false);
  }
  return l;
}

base::Result<vault::OpenLedger*> ownLedger(vault::Session& s) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  if (l->mirror) {
    return base::Errorf(
        "{} is a mirror — somebody else's ledger. It can be read from, not written to",
        base::Quote(l->name));
  }
  return l;
}

base::Error noKeyFor(const std::string& who) {
  return base::Errorf("{} is neither a key at hand nor a well-formed public key", base::Quote(who));
}

void noteWarnings(vault::Session& s, const std::vector<base::Error>& warnings) {
  for (const base::Error& warning : warnings) {
    s.notes("warning: " + warning.Message() + "\n");
  }
}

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
  if (!reply.ok()) {
    return worded(reply.error());
  }
  return reply;
}

}  // namespace velt::shell
