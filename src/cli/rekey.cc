// passphrase: a carrier sealed to a new passphrase: a slot for the new one,
// a retirement of the old one, then velt.json rewritten in one atomic
// replace, so a kill leaves the old passphrase or the new one opening it.
#include <fmt/format.h>

#include <cstdio>

#include "carrier/recovery_key.h"
#include "carrier/slot_file.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "session/session.h"
#include "term/new_passphrase.h"

namespace velt::cli {

base::Error runPassphrase(const Args& args) {
  CommandFlags cf = newFlags("passphrase", args);
  cf.flags.String("new-passphrase-file", "",
                  "file holding the new passphrase (- for standard input); asked twice on the "
                  "terminal otherwise");
  VELT_TRY(cf.parseAfterDir());
  const std::string& new_file = cf.flags.Str("new-passphrase-file");
  if (!new_file.empty()) {
    VELT_TRY(answerHelp(cf.flags));
    VELT_TRY(oneReadsStandardInput(cf.flags, "new-passphrase-file"));
  }
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(cf.flags));
  // The carrier opens with the passphrase it has before a new one is asked.
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(cf.dir, pass.view()));
  pass.Wipe();
  VELT_ASSIGN_OR_RETURN(base::Secret next, term::NewPassphrase(new_file));
  if (std::optional<std::string> warning = term::ShortWarning(next)) {
    printWarnings({base::Error::New(*warning)});
  }
  VELT_TRY(car.keyring().ChangePassphrase(next.view()));
  next.Wipe();
  car.Close();
  std::fputs(
      "passphrase changed: velt.json is sealed to the new one under a fresh salt; no event, "
      "reference or key was rewritten. There is no recovery without it.\n"
      "the old passphrase is retired: every device this carrier reaches refuses it from now on, "
      "saying when it was changed; an older copy of the folder, a backup, may still open with "
      "it.\n",
      stdout);
  return {};
}

namespace {

// The carrier a command names, opened with its passphrase.
base::Result<carrier::Carrier> opened(const std::string& command, const Args& args) {
  CommandFlags cf = newFlags(command, args);
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(cf.flags));
  return session::openCarrier(cf.dir, pass.view());
}

}  // namespace

base::Error runRecovery(const Args& args) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, opened("recovery", args));
  VELT_ASSIGN_OR_RETURN(base::Secret key, car.keyring().MakeRecoveryKey());
  car.Close();
  base::Secret text = carrier::RecoveryKeyText(key);
  key.Wipe();
  std::string out =
      "recovery key, shown this once; write it down and keep it apart from this folder:\n\n  ";
  out.append(base::AsText(text.view()));
  out +=
      "\n\nwith it, velt recover DIR --key - sets a new passphrase when this one is forgotten; "
      "a new recovery key retires this one.\n";
  text.Wipe();
  std::fputs(out.c_str(), stdout);
  base::WipeBytes(out);
  return {};
}

base::Error runSlots(const Args& args) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, opened("slots", args));
  std::vector<carrier::Carrier::WayIn> ways = car.Ways();
  car.Close();
  std::string out;
  if (ways.empty()) {
    out = "no slot: velt.json alone holds the way in, sealed under the passphrase\n";
  }
  for (const carrier::Carrier::WayIn& w : ways) {
    out += fmt::format("{:<11} made {}  {}\n", w.kind, carrier::WhenChanged(w.made),
                       w.retired.has_value() ? "retired " + carrier::WhenChanged(*w.retired)
                                             : std::string("in use"));
  }
  std::fputs(out.c_str(), stdout);
  return {};
}

}  // namespace velt::cli
