// Opening a ledger of the vault or a new one, what in the ledgers folder is
// not one, and leaving.
#include <fmt/format.h>

#include "base/quote.h"
#include "shell/count.h"
#include "shell/line.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

// Words a refusal to open or make a ledger. The message of `err` is used as the name of the ledger
// or seat, and the error it wraps, if there is one, as the reason. The kinds are tested in order
// and the first match decides. `making` changes only the wording for a folder that is not a
// ledger.
base::Error ledgerRefusal(const base::Error& err, bool making) {
  const std::string& name = err.Message();
  const std::string why = err.Unwrap() ? err.Unwrap().Message() : "";
  // The other sentences carry the name as it stands, because runLine and say escape a refusal's
  // whole message before it is shown.
  if (base::Is(err, vault::kBadName)) {
    return base::Errorf("{} cannot be a ledger name", base::Quote(name));
  }
  if (base::Is(err, vault::kLinkEntry)) {
    return base::Errorf(
        "{} in the ledgers folder is a symbolic link; a ledger is opened, made and written only as "
        "a folder of its own there, never through a link. Put the folder itself in its place",
        name);
  }
  if (base::Is(err, vault::kBegunEntry)) {
    return base::Errorf(
        "{0} in the ledgers folder is not a ledger yet: nothing is sealed in it, as a making "
        "that stopped leaves it; \"open a new ledger named {0}\" makes the ledger in it",
        name);
  }
  if (base::Is(err, vault::kFolderEntry)) {
    // Only a person making a ledger can choose another name, so only that wording offers it.
    return making ? base::Errorf(
                        "{} in the ledgers folder is a folder that is not a ledger; I leave it "
                        "alone. Choose another name, or move that folder away",
                        name)
                  : base::Errorf(
                        "{} in the ledgers folder is a folder that is not a ledger (it holds no "
                        "velt.json); I leave it alone",
                        name);
  }
  // The reason comes first here, so the name is {1}, while for a begun folder above it is {0}.
  if (base::Is(err, vault::kStoresNothing)) {
    return base::Errorf(
        "{0}; nothing is stored in {1}, not even its genesis, as a making that stopped leaves "
        "it: \"open a new ledger named {1}\" makes it anew",
        why, name);
  }
  if (base::Is(err, vault::kSeatDeclaration)) {
    return base::Errorf("seat {}: {}", name, why);
  }
  if (base::Is(err, vault::kSeatBerth)) {
    return base::Errorf(
        "seat {} is a berth of your own ledger, not a mirror; say \"bring the returned ledger\"",
        name);
  }
  if (base::Is(err, vault::kSeatUndeclared)) {
    return base::Errorf("seat {} has not declared itself; I will not touch it", name);
  }
  if (base::Is(err, vault::kSeatAnchor)) {
    return base::Errorf("seat {} has a different anchor", name);
  }
  if (base::Is(err, vault::kNoSuchLedger)) {
    return base::Errorf("there is no ledger named {}, and no seat by that name either", name);
  }
  if (base::Is(err, vault::kTaken)) {
    return base::Errorf("a ledger named {} already exists; open that one", name);
  }
  if (base::Is(err, vault::kForeign)) {
    return base::Errorf(
        "a ledger named {} already exists, and it does not open with this passphrase ({}); I "
        "leave it alone",
        name, why);
  }
  // An error of no listed kind goes back untouched, so execute can still test its kind in
  // `worded`.
  return err;
}

// Opens by name and replies with the accepted events and the heads; pending and rejected events
// are not in that number.
base::Result<std::string> openLedger(vault::Session& s, const Sentence& sentence) {
  if (base::Error err = s.openByName(sentence.name)) {
    return ledgerRefusal(err, false);
  }
  // `current` is read only after openByName succeeded, and must then point at the opened ledger.
  const vault::OpenLedger& l = *s.current;
  return fmt::format("opened; I am standing at the head of the chain. {}, {}.",
                     countOf(l.counts().accepted, "event"),
                     countOf(l.s.led().Heads().size(), "head"));
}

// Makes a ledger, or finishes one whose making stopped. What was found in the folder becomes a
// clause in front of the fixed ending, so each clause ends in a dash and is empty when nothing was
// there.
base::Result<std::string> openNew(vault::Session& s, const Sentence& sentence) {
  base::Result<vault::Session::Made> making = s.initLedger(sentence.name, sentence.line);
  if (!making.ok()) {
    return ledgerRefusal(making.error(), true);
  }
  vault::Session::Made made = std::move(making).value();
  // Warnings do not undo the making: they go out as notes, and the reply still reports success.
  noteWarnings(s, made.warnings);
  // Escaped here because runLine escapes refusals only and prints a successful reply as it is.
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
    // Nothing is replaced in this case, so the anchor in the reply is that of the genesis already
    // there.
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

// Gives the text alone, without dash or line feed; seeLedgers adds both.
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
    // seeLedgers handles a carrier before it calls this, so the plain ending serves ordinary
    // folders.
    case vault::LedgerEntry::Kind::kFolder:
    case vault::LedgerEntry::Kind::kCarrier:
      break;
  }
  return shown + ": not a ledger";
}

// The farewell is returned only once closeAll succeeded. A failure comes back as a refusal, and
// runLoop then goes on reading instead of leaving.
base::Result<std::string> closeLedgers(vault::Session& s, const Sentence&) {
  VELT_TRY(s.closeAll());
  return std::string(kGoneLine);
}

}  // namespace velt::shell
