// "change the passphrase": every ledger of the vault sealed to a new one, or
// a change left part-way finished; "make a recovery key": one key that
// opens them all.
#include <fmt/format.h>

#include <optional>

#include "carrier/recovery_key.h"
#include "shell/count.h"
#include "shell/sentences.h"
#include "term/new_passphrase.h"
#include "vault/rekey.h"

namespace velt::shell {

// Hands the work to vault::ChangePassphrase and words what comes back. The new passphrase is
// passed as a function, not a value, so it is asked for only if the change needs one; finishing an
// earlier change does not.
base::Result<std::string> changePassphrase(vault::Session& s, const Sentence&) {
  auto next = [&s]() -> base::Result<base::Secret> {
    VELT_ASSIGN_OR_RETURN(base::Secret pass, term::NewPassphrase());
    // A short passphrase is only warned about; it is still returned and used.
    if (std::optional<std::string> warning = term::ShortWarning(pass)) {
      s.notes("warning: " + *warning + "\n");
    }
    return pass;
  };
  base::Result<vault::Changed> change = vault::ChangePassphrase(s, next);
  if (!change.ok()) {
    const base::Error& err = change.error();
    if (base::Is(err, vault::kNeitherSide)) {
      return base::Error::New(
          "a change of passphrase was left part-way, and this passphrase is neither the old one "
          "nor the new one");
    }
    if (base::Is(err, vault::kNothingToSeal)) {
      return base::Error::New("there is no ledger in this vault to seal anew");
    }
    // Here and for kPartWay the message of the error is the ledger's name and the wrapped error is
    // the cause, so both are put into one sentence. The two differ in what they promise: nothing
    // changed, or a change noted and still to be finished.
    if (base::Is(err, vault::kUnchanged)) {
      return base::Errorf(
          "the ledger {} does not open with this passphrase ({}); nothing was changed",
          err.Message(), err.Unwrap().Message());
    }
    if (base::Is(err, vault::kPartWay)) {
      return base::Errorf(
          "{} was not sealed anew ({}); the change is noted in the vault, and saying \"change "
          "the passphrase\" again finishes it",
          err.Message(), err.Unwrap().Message());
    }
  }
  VELT_ASSIGN_OR_RETURN(vault::Changed changed, std::move(change));
  std::string what = countOf(changed.ledgers, "ledger");
  // Seats are mentioned only when there are some, so a vault with 2 ledgers and 0 seats speaks of
  // its ledgers alone.
  if (changed.seats > 0) {
    what += " and " + countOf(changed.seats, "seat");
  }
  // Kept apart from the plain reply because the passphrase now in force may not be the one this
  // session was opened with; opened_with_new decides which of the two is said.
  if (changed.resumed) {
    // The change finished is the one begun before, to the passphrase chosen
    // then; a new one would be a change of its own.
    return fmt::format(
        "finished the change left part-way — {} now sealed to {}. No new passphrase was asked "
        "for or used; to choose another, say \"change the passphrase\" again.",
        what,
        changed.opened_with_new
            ? "the passphrase this vault was opened with, the one that change was making"
            : "the new passphrase chosen when that change began, not to the one this vault was "
              "opened with, which no longer opens them");
  }
  return fmt::format(
      "the passphrase is changed: {} sealed to the new one; no event was rewritten. There is no "
      "recovery without it.",
      what);
}

// Makes one key for every ledger and returns it as text in the reply, the one time it is shown.
base::Result<std::string> makeRecoveryKey(vault::Session& s, const Sentence&) {
  base::Result<vault::MadeRecovery> made = vault::MakeRecoveryKey(s);
  if (!made.ok()) {
    const base::Error& err = made.error();
    if (base::Is(err, vault::kNothingToSeal)) {
      return base::Error::New("there is no ledger in this vault to make a recovery key for");
    }
    // Saying it again does not resume: it makes a new key for all the ledgers, including those
    // that took this one.
    if (base::Is(err, vault::kPartWay)) {
      return base::Errorf(
          "{} did not take the recovery key ({}); say \"make a recovery key\" again for a new "
          "one for every ledger",
          err.Message(), err.Unwrap().Message());
    }
  }
  VELT_ASSIGN_OR_RETURN(vault::MadeRecovery m, std::move(made));
  std::string what = countOf(m.ledgers, "ledger");
  if (m.seats > 0) {
    what += " and " + countOf(m.seats, "seat");
  }
  // The text is made from m.key, so the key can be wiped only after this.
  base::Secret text = carrier::RecoveryKeyText(m.key);
  m.key.Wipe();
  std::string out = fmt::format(
      "a recovery key for {}, shown this once; write it down and keep it apart from the vault:\n\n"
      "  ",
      what);
  // append copies the characters into the reply, which is why text can be wiped straight
  // afterwards.
  out.append(base::AsText(text.view()));
  text.Wipe();
  out +=
      "\n\nwith it, velt recover LEDGER --key - sets a new passphrase on a ledger when this one is "
      "forgotten; a new recovery key retires this one.";
  return out;
}

}  // namespace velt::shell
