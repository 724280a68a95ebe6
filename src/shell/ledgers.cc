// Opening a ledger of the vault or a new one, what in the ledgers folder is
// not one, and leaving.
#include <fmt/format.h>

#include "shell/count.h"
#include "shell/line.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

base::Result<std::string> openLedger(vault::Session& s, const Sentence& sentence) {
  VELT_TRY(s.openByName(sentence.name));
  const vault::OpenLedger& l = *s.current;
  return fmt::format("opened; I am standing at the head of the chain. {}, {}.",
                     countOf(l.counts().accepted, "event"),
                     countOf(l.s.led().Heads().size(), "head"));
}

base::Result<std::string> openNew(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::Session::Made made, s.initLedger(sentence.name, sentence.line));
  noteWarnings(s, made.warnings);
  const std::string shown = term::Escape(sentence.name);
  std::string over;
  switch (made.over) {
    case vault::Session::Made::Over::kNothing:
      break;
    case vault::Session::Made::Over::kBegun:
      over = fmt::format(
          "made in the folder {}, which a making that stopped left with nothing sealed in it — ",
          shown);
      break;
    case vault::Session::Made::Over::kNoGenesis:
      over = fmt::format(
          "replaced what a making that stopped left in {}: a velt.json whose genesis was never "
          "stored, and nothing else — ",
          shown);
      break;
    case vault::Session::Made::Over::kGenesisOnly:
      over = fmt::format(
          "took up {}, which was here already holding its genesis and nothing else (as a making "
          "that stopped before its reply leaves it), rather than make another — ",
          shown);
      break;
  }
  return fmt::format("{}a new ledger is open; its anchor is {}.", over,
                     made.ledger->s.led().Genesis().String());
}

std::string notALedger(const vault::LedgerEntry& entry) {
  const std::string shown = term::Escape(entry.name);
  switch (entry.kind) {
    case vault::LedgerEntry::Kind::kBegun:
      return fmt::format(
          "{0}: not a ledger yet — nothing is sealed in it, as a making that stopped leaves it; "
          "\"open a new ledger named {0}\" makes it",
          shown);
    case vault::LedgerEntry::Kind::kLink:
      return shown + ": a symbolic link, never opened — a ledger is a folder of its own";
    case vault::LedgerEntry::Kind::kFolder:
    case vault::LedgerEntry::Kind::kCarrier:
      break;
  }
  return shown + ": not a ledger";
}

base::Result<std::string> closeLedgers(vault::Session& s, const Sentence&) {
  VELT_TRY(s.closeAll());
  return std::string(kGoneLine);
}

}  // namespace velt::shell
