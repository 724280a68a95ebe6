// Carrying things out: a whole keyless copy of the ledger, content put out
// as files, a bundle for a peer. Carrying never adds an event.
#include "ops/carry.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "ops/bundle.h"
#include "shell/count.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

// Why nothing was carried to where it was to go.
base::Error barred(const ops::Bar& bar) {
  // Each kind returns its own sentence except kLedgers, which leaves the switch for the return at
  // the end. A new kind without a case would therefore be told as the ledgers folder. Only
  // kCarrier reads bar.carrier.
  switch (bar.why) {
    case ops::Bar::Why::kOccupied:
      return base::Errorf("there is something at {}; I will not write over it", bar.place);
    case ops::Bar::Why::kOtherFile:
      return base::Errorf("there is something else at {}; I will not write over it", bar.place);
    case ops::Bar::Why::kLink:
      return base::Errorf("{} is a symbolic link; I will not write through it", bar.place);
    case ops::Bar::Why::kCarrierStore:
      return base::Errorf(
          "{} is inside a carrier's own .velt folder; I will not write into a carrier", bar.place);
    case ops::Bar::Why::kCarrier:
      return base::Errorf("{} is inside the carrier at {}; I will not write into a carrier",
                          bar.place, bar.carrier);
    case ops::Bar::Why::kLedgers:
      break;
  }
  return base::Errorf("{} is inside the vault's ledgers folder; I will not write among the ledgers",
                      bar.place);
}

}  // namespace

// Copies the whole ledger to the sentence's path. Failures of ops::CarryLedger go back as they
// are, while a barred destination comes inside a successful result and is turned into an error
// here.
base::Result<std::string> carryLedger(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(
      ops::Copied copied,
      ops::CarryLedger(s, *l, sentence.path, std::string(base::TrimSpace(sentence.line))));
  if (copied.barred) {
    return barred(*copied.barred);
  }
  // What went and what stayed behind is a note; the reply itself only says where the copy is.
  s.notes(fmt::format("(went: {}, the branches and the berth's declaration; did not go: any key)\n",
                      countOf(copied.events, "event")));
  return fmt::format(
      "carried; a whole copy at {}. The keys did not go — writing there needs a new entrusting.",
      term::Escape(copied.dest));
}

base::Result<std::string> carryAddress(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  // Called by ops::CarryAddress for content it could not put out. It only writes a note, so one
  // missing or damaged piece does not by itself end the carrying. It holds the session by
  // reference, which lasts beyond the call below.
  auto left_behind = [&s](const ops::LeftBehind& left) {
    // There are just two wordings: a state other than kMissing is told as content that does not
    // match its witness.
    const bool missing = left.state == vault::Blob::State::kMissing;
    // For something inside a tree the name is a path within it, and the note says that it came
    // from the tree.
    if (left.in_tree) {
      std::string path = term::Escape(left.name);
      s.notes(missing ? fmt::format("({} from the tree is not in the library; left behind)\n", path)
                      : fmt::format("({} does not match its witness; left behind)\n", path));
      return;
    }
    s.notes(missing ? fmt::format("({} is not in the library; left behind)\n", left.name)
                    : fmt::format("({} does not match its witness; left behind)\n", left.name));
  };
  VELT_ASSIGN_OR_RETURN(ops::Carried carried,
                        ops::CarryAddress(s, *l, sentence.address, sentence.path, left_behind));
  // Has to be looked at before the count of files, since a barred carry would otherwise be
  // reported as done.
  if (carried.barred) {
    return barred(*carried.barred);
  }
  return fmt::format("carried; {} put out as files. Nothing in the ledger moved.",
                     countOf(carried.files, "writing"));
}

// Bundles what the named reader has been entrusted to read. Three failures are told apart because
// each needs something different from the user: no key for that name, nothing opened to them yet,
// or an opening with nothing under it.
base::Result<std::string> carryBundle(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  base::Result<ops::Bundled> carried = ops::CarryBundle(*l, sentence.who);
  if (!carried.ok() && base::Is(carried.error(), vault::kNoSuchKey)) {
    return noKeyFor(sentence.who);
  }
  if (!carried.ok() && base::Is(carried.error(), ops::kNothingOpened)) {
    return base::Error::New(
        "nothing is opened to them to read; first \"entrust reading <place> to <who>\"");
  }
  if (!carried.ok() && base::Is(carried.error(), ops::kNothingUnder)) {
    return base::Error::New("there is nothing under that opening to carry");
  }
  VELT_ASSIGN_OR_RETURN(ops::Bundled bundled, std::move(carried));
  s.notes(fmt::format("(bundled at {})\n", term::Escape(bundled.file)));
  // Fills the last sentence of the reply. With 0 withheld it says "nothing"; with 3 it names the
  // ancestors and puts the count of 3 in brackets, so the reader of the reply knows the bundle's
  // history has gaps.
  std::string withheld = bundled.withheld == 0
                             ? std::string("nothing")
                             : fmt::format("ancestors that were never entrusted ({})",
                                           countOf(bundled.withheld, "event"));
  return fmt::format(
      "bundled to carry: {}, under the same grant whose reading you entrusted to them. {} did not "
      "go.",
      countOf(bundled.disclosed, "event"), withheld);
}

}  // namespace velt::shell
