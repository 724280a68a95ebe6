// recover: events this ledger names and no longer has, taken back from a
// copy, or gone on without; or, with --key, a forgotten passphrase replaced
// through the recovery key.
#include "session/recover.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "base/io.h"
#include "base/path.h"
#include "carrier/recovery_key.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "session/live.h"
#include "session/session.h"
#include "shell/count.h"
#include "term/escape.h"
#include "term/new_passphrase.h"
#include "term/passphrase.h"

namespace velt::cli {

namespace {

// What is still named and not here, in a line.
std::string leftLine(const session::Absence& left) {
  // With both lists empty the answer is a sentence, so the result is never an empty string;
  // otherwise each non-empty list adds one line, missing before waiting.
  if (left.missing.empty() && left.waiting.empty()) {
    return "nothing named here is missing now\n";
  }
  std::string out;
  if (!left.missing.empty()) {
    out += fmt::format("missing   {} (held here once, gone since)\n",
                       shell::countOf(left.missing.size(), "event"));
  }
  if (!left.waiting.empty()) {
    out += fmt::format(
        "waiting   {} (named here, never here yet: another device's, perhaps on "
        "their way)\n",
        shell::countOf(left.waiting.size(), "event"));
  }
  return out;
}

// A recovery key from `named`: a file, or "-": the terminal when standard
// input is one, asked with echo off, else standard input.
base::Result<base::Secret> recoveryKey(const std::string& named) {
  // Bounds the reads from a file and from piped input; the terminal prompt does not take this
  // limit.
  constexpr size_t kLimit = 4096;
  // The "-" is decided first, so a file of that very name has to be given as "./-". The terminal
  // test comes after it, and only an interactive standard input gets a prompt.
  base::Result<base::Secret> text =
      named != "-"             ? base::ReadSecretFile(named, kLimit)
      : ::isatty(STDIN_FILENO) ? term::fromTTY("recovery key: ", term::Echo::kHidden)
                               : base::ReadSecretStream(STDIN_FILENO, kLimit, "standard input");
  if (!text.ok()) {
    return text.error();
  }
  return carrier::ParseRecoveryKey(base::AsText(text->view()));
}

// Opens the carrier with the recovery key, proves the master is this
// carrier's (its genesis, the sealed object the anchor names, reads back),
// and seals it to a new passphrase.
base::Error recoverWithKey(const std::string& dir, FlagSet& fs) {
  VELT_TRY(answerHelp(fs));
  // One stream cannot serve both: whichever read it first would take what was meant for the other.
  // The pair is refused up front, even when standard input is a terminal, before a key is read or
  // the carrier touched.
  if (fs.Str("key") == "-" && fs.Str("new-passphrase-file") == "-") {
    return base::Error::New(
        "--key - and --new-passphrase-file - cannot both read standard input; name a file for "
        "one");
  }
  term::forgetPassphraseFromEnvironment();
  VELT_ASSIGN_OR_RETURN(base::Secret key, recoveryKey(fs.Str("key")));
  // The recovery key goes in where a passphrase otherwise would. It is wiped before the result is
  // looked at, so the failing returns below leave no live copy in `key`.
  base::Result<carrier::Carrier> opened = session::openCarrier(dir, key.view());
  key.Wipe();
  if (!opened.ok()) {
    // The opening reports a key that does not fit as a wrong passphrase, which would mislead
    // someone who typed none, so that one error is reworded; others pass through as they are.
    if (base::Is(opened.error(), carrier::kWrongPassphrase)) {
      return base::Error::New(
          "the recovery key does not open this carrier (a newer one may have replaced it); "
          "nothing was changed");
    }
    return opened.error();
  }
  carrier::Carrier car = std::move(opened).value();
  // Has to stay ahead of ChangePassphrase: resealing under a master that cannot read this
  // carrier's objects would be a change, and this refusal promises there was none.
  if (!car.objects().Get(car.Anchor()).ok()) {
    return base::Error::New(
        "the recovery key opened a master that does not read this carrier's genesis back; "
        "nothing was changed");
  }
  // Asked only once the key has opened the carrier and the genesis has read back, so nobody
  // chooses a new passphrase for an attempt that is going to be refused.
  VELT_ASSIGN_OR_RETURN(base::Secret next, term::NewPassphrase(fs.Str("new-passphrase-file")));
  // A short passphrase earns a warning and is still accepted.
  if (std::optional<std::string> warning = term::ShortWarning(next)) {
    printWarnings({base::Error::New(*warning)});
  }
  // The step that changes the carrier; if it fails, its error is returned and the "recovered"
  // message below is not printed.
  VELT_TRY(car.keyring().ChangePassphrase(next.view()));
  next.Wipe();
  // Taken as text before the carrier closes, because the message that names it is printed
  // afterwards.
  std::string anchor = car.Anchor().Short();
  car.Close();
  base::Print(fmt::format(
      "recovered: the recovery key opened this carrier and read its genesis {} back; it is "
      "sealed to the new passphrase now, every passphrase before it is retired, and the "
      "recovery key still opens it.\n",
      anchor));
  return {};
}

}  // namespace

// Runs one of three modes. --key goes to recoverWithKey and excludes the other two; without it,
// exactly one of --from and --go-on is required, and both of those work on a session opened with
// the usual passphrase.
base::Error runRecover(const Args& args) {
  CommandFlags cf = newFlags("recover", args);
  FlagSet& fs = cf.flags;
  fs.String("from", "",
            "a copy to take missing events back from: a carried copy, a backup, a sync "
            "engine's versions folder (.stversions); every one found is verified");
  fs.Bool("go-on", false,
          "go on from what is here: branches whose heads wait for what is missing are moved "
          "to what is here, so writes work; nothing stored is dropped");
  fs.String("key", "",
            "a file holding the recovery key (- for standard input, or asked on the terminal "
            "when that is one): the carrier is opened with it and sealed to a new passphrase");
  fs.String("new-passphrase-file", "",
            "with --key: file holding the new passphrase (- for standard input); asked twice on "
            "the terminal otherwise");
  VELT_TRY(cf.parseAfterDir());
  const bool from = !fs.Str("from").empty();
  if (!fs.Str("key").empty()) {
    if (from || fs.On("go-on")) {
      return base::Error::New("--key recovers the passphrase alone; say --from or --go-on apart");
    }
    return recoverWithKey(cf.dir, fs);
  }
  // Equal means both or neither: with --from and --go-on it is true == true, with none it is false
  // == false, and both are refused. Only a single choice gets past.
  if (from == fs.On("go-on")) {
    return base::Error::New(
        "say --from PATH to take missing events back, or --go-on to go on "
        "without them");
  }
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  std::string path;
  if (from) {
    VELT_ASSIGN_OR_RETURN(path, base::Absolute(fs.Str("from")));
    if (!std::filesystem::is_directory(path)) {
      return base::Errorf("there is no folder at {}", term::Escape(path));
    }
  }
  // The error is not returned at once, because with --from a failed opening may be cured by the
  // block below.
  base::Result<session::Live> opened = session::Live::Open(cf.dir, pass.view());
  // Counts the genesis when it is taken back separately, since TakeBack's own tally starts after
  // it: 1 here and 3 taken later is reported as 4 events.
  size_t genesis = 0;
  // Entered on any failure to open, not just a missing genesis; a cause that also stops the
  // carrier from opening, is returned from there.
  if (!opened.ok() && from) {
    // No ledger loads without its genesis: it is taken back first, checked
    // against the anchor velt.json names.
    VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(cf.dir, pass.view()));
    VELT_ASSIGN_OR_RETURN(bool found, session::TakeBackGenesis(car, path, pass.view()));
    // The carrier is let go before the same folder is opened a second time as a full session.
    car.Close();
    // When the copy has no genesis to give, `opened` keeps its first error, and that is what the
    // check below returns.
    if (found) {
      genesis = 1;
      opened = session::Live::Open(cf.dir, pass.view());
    }
  }
  if (!opened.ok()) {
    return opened.error();
  }
  session::Live s = std::move(opened).value();
  std::string out;
  if (from) {
    // This call needs the passphrase too, which is why it is wiped only near the end and not right
    // after the session opens.
    VELT_ASSIGN_OR_RETURN(session::TakenBack got, session::TakeBack(s, path, pass.view()));
    out = fmt::format("taken back {} from {}\n", shell::countOf(genesis + got.taken, "event"),
                      term::Escape(path));
    // Appended even when nothing was taken, so the person learns what another copy would still
    // have to supply.
    out += leftLine(got.left);
  } else {
    VELT_ASSIGN_OR_RETURN(std::vector<session::Moved> moved, session::GoOn(s));
    for (const session::Moved& m : moved) {
      // `from` is empty when the branch's old reference could not be read, so there is no id to
      // shorten and words stand in for it.
      out +=
          fmt::format("moved     {} from {} to {}\n", term::Escape(m.branch),
                      m.from.has_value() ? m.from->Short() : "a reference that did not read back",
                      m.to.Short());
    }
    // Nothing to move is a normal outcome and ends in success.
    if (moved.empty()) {
      out += "no branch waits for anything; writes go on as they are\n";
    } else {
      out +=
          "writes go on from here; what comes back later is joined by the next write on "
          "main\n";
    }
  }
  pass.Wipe();
  base::Print(out);
  s.CloseForExit();
  return {};
}

}  // namespace velt::cli
