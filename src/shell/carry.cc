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

base::Result<std::string> carryLedger(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(
      ops::Copied copied,
      ops::CarryLedger(s, *l, sentence.path, std::string(base::TrimSpace(sentence.line))));
  s.notes(fmt::format("(went: {}, the branches and the berth's declaration; did not go: any key)\n",
                      countOf(copied.events, "event")));
  return fmt::format(
      "carried; a whole copy at {}. The keys did not go — writing there needs a new entrusting.",
      term::Escape(copied.dest));
}

base::Result<std::string> carryAddress(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  auto left_behind = [&s](const ops::LeftBehind& left) {
    const bool missing = left.state == vault::Blob::State::kMissing;
    if (left.in_tree) {
      std::string path = term::Escape(left.name);
      s.notes(missing ? fmt::format("({} from the tree is not in the library; left behind)\n", path)
                      : fmt::format("({} does not match its witness; left behind)\n", path));
      return;
    }
    s.notes(missing ? fmt::format("({} is not in the library; left behind)\n", left.name)
                    : fmt::format("({} does not match its witness; left behind)\n", left.name));
  };
  VELT_ASSIGN_OR_RETURN(size_t written,
                        ops::CarryAddress(s, *l, sentence.address, sentence.path, left_behind));
  return fmt::format("carried; {} put out as files. Nothing in the ledger moved.",
                     countOf(written, "writing"));
}

base::Result<std::string> carryBundle(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  VELT_ASSIGN_OR_RETURN(ops::Bundled bundled, ops::CarryBundle(*l, sentence.who));
  s.notes(fmt::format("(bundled at {})\n", term::Escape(bundled.file)));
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
