// The entry of the sentence surface: `velt VAULT`, `velt VAULT -c
// "SENTENCE"` and `velt` alone. Reads the surface's flags; on a terminal
// enters the vault through the gate and runs the full screen (or the line
// surface with -plain); otherwise unlocks the named vault and runs one
// sentence or the line surface.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/io.h"
#include "base/path.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "shell/gate.h"
#include "shell/grammar.h"
#include "shell/line.h"
#include "term/chooser.h"
#include "term/escape.h"
#include "term/passphrase.h"
#include "tui/screen.h"
#include "vault/session.h"
#include "vault/vault.h"

namespace velt::cli {

namespace {

// Writes by length, so the view needs no terminating zero and a percent sign in the text is not
// taken for a format. Standard error keeps these messages out of a sentence's output.
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// A refusal, which may carry a path or a name from a folder or a ledger.
void refuse(const base::Error& err) { put("no — " + term::Escape(err.Message()) + "\n"); }

void surfaceUsage() {
  std::string text =
      "velt - the sentence surface of Velt\n"
      "\n"
      "  velt                       on a terminal: asks which folder is your Velt\n"
      "  velt [flags] [VAULT]\n"
      "  velt [flags] VAULT -c \"<sentence>\"\n"
      "\n"
      "The vault is a plain folder: VAULT/ledgers/<name>/ are carriers. On a\n"
      "terminal the folder is chosen first and the passphrase asked after; in a\n"
      "script the folder is named and the passphrase comes from VELT_PASSPHRASE_FILE.\n"
      "\n"
      "Flags:\n"
      "  -library PATH   the star's library; content lives at PATH/velt/<anchor>/\n"
      "  -mount PATH     the seats folder (default: VAULT/Mount if it exists)\n"
      "  -c \"SENTENCE\"   run one sentence and exit\n"
      "  -plain          the line surface even on a terminal, no screen\n"
      "\n"
      "The sentences (case does not matter):\n"
      "\n";
  // Built from the grammar's own table, so a form added there shows up in the usage without an
  // edit here.
  for (const shell::SentenceForm& f : shell::kSentences) {
    text += fmt::format("  {}\n", f.form);
  }
  text +=
      "\n"
      "\"write at {address}: {text}\" draughts a sentence; the bare \"write\" closes\n"
      "it, and a closed sentence is an event. There is no way back from that,\n"
      "which is why the two are two sentences and why this list names both. The\n"
      "full list with what each one does is \"?\" at the prompt.\n"
      "\n";
  put(text);
}

// The index in {0} lets the one argument fill all four places with the name the program was called
// by; "velt help" is fixed text.
void noTerminal(const std::string& name) {
  put(
      fmt::format("velt — your event ledger.\n"
                  "\n"
                  "On a terminal, \"{0}\" alone asks which folder is your Velt and opens it, or\n"
                  "makes one in an empty folder you choose. There is no terminal here to ask on,\n"
                  "so name the folder:\n"
                  "\n"
                  "  {0} PATH                open the Velt in that folder\n"
                  "  {0} PATH -c \"SENTENCE\"  one sentence, no screen\n"
                  "  {0} -h                  the flags\n"
                  "  velt help                the commands underneath this surface\n",
                  name));
}

// Expects an argument that starts with a dash and drops one or two: "-mount" and "--mount" both
// give "mount". The names must match the String flags declared in runSurface; one missing here
// would have its value taken for the vault by split.
bool takesValue(std::string_view arg) {
  std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
  return name == "library" || name == "mount" || name == "c";
}

}  // namespace

// Pulls the vault out from among the flags, so it may stand before or after them: V -c S gives
// vault V and flags -c S. A second bare word goes in with the flags, where runSurface finds it
// left over after parsing and refuses it.
Split split(const Args& args) {
  Split out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.flags.insert(out.flags.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       args.end());
      break;
    }
    if (a.starts_with("-")) {
      out.flags.push_back(a);
      // The next argument belongs to a flag that takes a value and has no "=" of its own. Without
      // this step, -mount M V would name M as the vault. A flag that comes last has nothing to
      // take and is left for the parser to judge.
      if (a.find('=') == std::string::npos && takesValue(a) && i + 1 < args.size()) {
        out.flags.push_back(args[++i]);
      }
    } else if (out.vault.empty()) {
      out.vault = a;
    } else {
      out.flags.push_back(a);
    }
  }
  return out;
}

// Returns 2 for a command line it cannot use or a request for help, 1 for a refusal or failure,
// and 0 when all went well. Both ways in end with one session, which then runs a sentence, the
// screen or the line surface.
int runSurface(const std::string& name, const Args& args) {
  Split parts = split(args);
  FlagSet flags(name);
  flags.String("library", "", "the star's library; content lives at <library>/velt/<anchor>/");
  flags.String("mount", "", "the seats folder; berths and mirrors declare themselves there");
  flags.String("c", "", "one sentence, no REPL");
  flags.Bool("plain", false, "the line surface even on a terminal; no screen");
  flags.Usage(surfaceUsage);
  if (flags.Parse(parts.flags)) {
    return 2;
  }
  if (flags.asked_help) {
    surfaceUsage();
    return 2;
  }
  // What the parser left over is a word that is neither the vault nor a flag; the first one is
  // named.
  if (!flags.Args().empty()) {
    put(fmt::format("no — I do not know {}\n", base::Quote(flags.Args()[0])));
    return 2;
  }
  // Both ends have to be a terminal: with either one piped there is nobody to show the gate or the
  // screen to.
  bool terminal = ::isatty(0) == 1 && ::isatty(1) == 1;
  // Asks whether the flag was given, not whether it holds text, so -c with an empty sentence still
  // counts as one sentence and opens no screen.
  bool one_sentence = flags.Given("c");
  auto notes = [](const std::string& note) { put(term::Escape(note)); };
  std::unique_ptr<vault::Session> session;
  if (terminal && !one_sentence) {
    // The gate: the folder chosen or named, unlocked or made.
    std::fflush(stdout);
    base::Result<std::unique_ptr<vault::Session>> entered =
        shell::enter(stdout, parts.vault, flags.Str("mount"), flags.Str("library"), notes);
    if (!entered.ok()) {
      // Leaving the gate without choosing a folder is the person's decision, so it ends with 0 and
      // without the "no" of a refusal.
      if (base::Is(entered.error(), term::kNothingChosen)) {
        put(entered.error().Message() + "\n");
        return 0;
      }
      refuse(entered.error());
      return 1;
    }
    session = std::move(entered).value();
  } else {
    // Reached in scripts and also by -c on a terminal; neither asks for a folder, so the vault
    // must have been named.
    if (parts.vault.empty()) {
      noTerminal(name);
      return 2;
    }
    base::Result<std::string> vault = base::Absolute(parts.vault);
    if (!vault.ok()) {
      refuse(vault.error());
      return 1;
    }
    // Comes before the passphrase, so a wrong folder is refused without asking for a secret.
    if (base::Error err = vault::notAVault(*vault)) {
      refuse(err);
      return 1;
    }
    base::Result<base::Secret> pass = term::Passphrase();
    if (!pass.ok()) {
      refuse(pass.error());
      return 1;
    }
    session =
        std::make_unique<vault::Session>(*vault, vault::seatsFor(*vault, flags.Str("mount")),
                                         flags.Str("library"), std::move(pass).value(), notes);
  }
  vault::Session& s = *session;
  if (one_sentence) {
    if (base::Error err = shell::runLine(s, flags.Str("c"))) {
      refuse(err);
      return 1;
    }
    // A sentence can succeed and leave a draft open. The draft ends with this process, so the
    // command explains itself and returns 1, lest a script believe the event was written.
    if (s.drafted.empty()) {
      return 0;
    }
    // Doubled braces print as single ones, and the doubled backslashes leave \n for the shell's
    // printf to expand, so the example can be pasted as shown.
    put(fmt::format(
        "the sentence was left waiting to be closed, and ended with this command.\n"
        "\"-c\" takes one sentence and that is all; the draft does not survive from one "
        "command to the next.\n"
        "Give both sentences in one session:\n"
        "  printf 'write at {{address}}: {{text}}\\nwrite\\n' | {} VAULT\n",
        name));
    return 1;
  }
  // One-sentence runs have returned by now, so on a terminal only -plain still leads to the line
  // surface.
  if (terminal && !flags.On("plain")) {
    base::Error err = tui::runScreen(s);
    // The vault's ledgers are closed here only after the screen ended well; `err` then carries
    // whichever of the two failed, and the farewell is printed only if neither did.
    if (!err) {
      err = s.closeAll();
    }
    if (err) {
      refuse(err);
      return 1;
    }
    base::Print(std::string(shell::kGoneLine) + "\n");
    // Output that could not be delivered turns the exit status into 1.
    return base::FlushStdout() ? 1 : 0;
  }
  // Asks about standard input alone, which differs from `terminal` when only the output is piped:
  // the loop is still told that a person is typing.
  return shell::runLoop(s, ::isatty(0) == 1);
}

}  // namespace velt::cli
