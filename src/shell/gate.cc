/*
 * Gets from a folder path to an open vault session by asking on a terminal. enter makes the path
 * absolute, looks at what stands there and hands over: unlock checks a passphrase against an
 * existing vault, while offerToMake collects the answers a new one needs and then has it made. A
 * named folder gets one pass through the loop in enter; one picked in the chooser can be picked
 * again when it will not do. The caller owns the session it gets back.
 */
#include "shell/gate.h"

#include <fmt/format.h>
#include <sodium.h>

#include <optional>

#include "base/io.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "carrier/errors.h"
#include "shell/grammar.h"
#include "shell/sentences.h"
#include "size/size.h"
#include "term/chooser.h"
#include "term/escape.h"
#include "term/passphrase.h"
#include "vault/gate.h"
#include "vault/rekey.h"
#include "vault/room.h"
#include "vault/vault.h"

namespace velt::shell {

namespace {

// Writes by length, so the text needs no closing null, and flushes at once, because a message left
// in the buffer could appear after the question it belongs before. Nothing is escaped here, so a
// caller has to do that first.
void say(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Says what each entry of the ledgers folder that is not a ledger is: the
// gate never tries the passphrase on one, and never stops at one.
void showNotLedgers(std::FILE* out, const std::string& vault) {
  for (const vault::LedgerEntry& e : vault::ledgerEntries(vault)) {
    if (e.kind != vault::LedgerEntry::Kind::kCarrier) {
      say(out, fmt::format("({})\n", notALedger(e)));
    }
  }
}

// Gives back a session whose passphrase was not refused, which is less than proved right: a check
// that could not tell still lets the person in, with a note. A wrong passphrase is asked for again
// while tries are left; an error of another kind is returned at once.
base::Result<std::unique_ptr<vault::Session>> unlock(std::FILE* out, const std::string& vault,
                                                     const std::string& seats,
                                                     const std::string& library,
                                                     const vault::Session::Notes& notes) {
  showNotLedgers(out, vault);
  const bool from_env = term::passphraseFromEnvironment();
  const int tries = from_env ? 1 : 3;
  for (int i = 0; i < tries; ++i) {
    VELT_ASSIGN_OR_RETURN(base::Secret pass, term::Passphrase());
    // The secret is moved into the session, so every round builds its own, and a refused session
    // is destroyed with s when its round ends.
    auto s = std::make_unique<vault::Session>(vault, seats, library, std::move(pass), notes);
    base::Result<vault::PassCheck> check = vault::checkPass(*s);
    if (check.ok()) {
      if (check->only_failed) {
        say(out, "(the only ledger did not open: " +
                     term::Escape(ledgerRefusal(check->only_failed, false).Message()) + ")\n");
      }
      // Each reason brings its own leading "; ", so the sentence reads well with none: folders a
      // and b give "this Velt's; a: ...; b: ...", an empty list gives "this Velt's." and goes
      // straight on.
      if (!check->confirmed) {
        std::string why;
        for (const auto& [dir, err] : check->unsure) {
          why += "; " + term::Escape(dir) + ": " + term::Escape(err.Message());
        }
        say(out, "(no ledger here could tell whether that passphrase is this Velt's" + why +
                     ". Each ledger checks it as it opens.)\n");
      }
      if (base::Exists(vault + "/" + std::string(vault::kChangeNote))) {
        say(out,
            "a change of passphrase was left part-way; \"change the passphrase\" finishes it.\n");
      }
      return s;
    }
    if (!base::Is(check.error(), carrier::kWrongPassphrase)) {
      return check.error();
    }
    say(out, "that is not this Velt's passphrase.\n");
  }
  if (from_env) {
    return base::Error::New(
        "the passphrase from the environment is not this Velt's; nothing opened");
  }
  return base::Error::New("three times; nothing opened");
}

base::Result<int64_t> askReserve(std::FILE* out, const std::string& path) {
  // Read once before the loop, so the figure in the question is also the one every answer is
  // measured against.
  std::optional<int64_t> free = vault::freeOn(path);
  std::string question =
      free ? fmt::format(
                 "how much room do you set aside for it? (2G, 500M — enter for none; {} "
                 "free here) ",
                 size::Write(*free))
           : std::string("how much room do you set aside for it? (2G, 500M — enter for none) ");
  while (true) {
    VELT_ASSIGN_OR_RETURN(std::string answer, term::askShown(question));
    std::string_view trimmed = base::TrimSpace(answer);
    if (trimmed.empty()) {
      return 0;
    }
    base::Result<int64_t> n = size::Parse(trimmed);
    if (!n.ok()) {
      say(out, term::Escape(n.error().Message()) + "\n");
      continue;
    }
    // With no figure to compare, a number that parses is taken as it is. This has to come before
    // the comparison, which reads *free.
    if (!free) {
      say(out,
          "I could not ask this disk how much room it has, so that number is your word for it.\n");
      return *n;
    }
    // Exactly the free room is accepted. With 1 GB free, 500M returns here, while 2G falls through
    // to the message and the question again.
    if (*n <= *free) {
      return *n;
    }
    say(out, fmt::format("this disk has {} free, and you set aside {}. Nothing would hold it.\n",
                         size::Write(*free), size::Write(*n)));
  }
}

// Asks everything first and calls makeVelt last, so a no, two differing passphrases or a failed
// question return before makeVelt has run.
base::Result<std::unique_ptr<vault::Session>> offerToMake(std::FILE* out, const std::string& path,
                                                          const std::string& seats,
                                                          const std::string& library,
                                                          vault::FolderKind kind,
                                                          const vault::Session::Notes& notes) {
  const std::string shown = term::Escape(path);
  std::string question =
      kind == vault::FolderKind::kMissing
          ? "there is no folder at " + shown + ". Make it, and your Velt in it? [y/N] "
      : kind == vault::FolderKind::kBegun
          ? shown +
                " holds only the beginning of a Velt, whose making stopped before its first "
                "ledger held anything. Make your Velt here? [y/N] "
          : shown + " is empty. Make your Velt here? [y/N] ";
  VELT_ASSIGN_OR_RETURN(std::string answer, term::askShown(question));
  if (!yes(answer)) {
    return term::kNothingChosen;
  }
  VELT_ASSIGN_OR_RETURN(int64_t reserve, askReserve(out, path));
  VELT_ASSIGN_OR_RETURN(base::Secret pass,
                        term::ask("choose a passphrase — there is no recovery without it: "));
  VELT_ASSIGN_OR_RETURN(base::Secret again, term::ask("the same passphrase again: "));
  // The sizes are compared first because sodium_memcmp reads pass.size() bytes from both buffers
  // and would run past the end of a shorter second entry. Its running time does not tell where the
  // bytes differ.
  if (again.size() != pass.size() || sodium_memcmp(again.data(), pass.data(), pass.size()) != 0) {
    return base::Error::New("the two passphrases differ; nothing was made");
  }
  VELT_ASSIGN_OR_RETURN(std::string name, term::askShown("the name Velt will know you by: "));
  base::Result<vault::MadeVelt> making = vault::makeVelt(
      path, seats, library, std::move(pass), std::string(base::TrimSpace(name)), reserve, notes);
  if (!making.ok() && base::Is(making.error(), vault::kUnnamed)) {
    return base::Error::New("no name was given; nothing was made");
  }
  // The error's message stands where the name goes in this sentence, so with kNotAName it is taken
  // to be the refused name itself.
  if (!making.ok() && base::Is(making.error(), vault::kNotAName)) {
    return base::Errorf("{} cannot be a name", base::Quote(making.error().Message()));
  }
  if (!making.ok()) {
    return ledgerRefusal(making.error(), true);
  }
  vault::MadeVelt made = std::move(making).value();
  std::unique_ptr<vault::Session> s = std::move(made.session);
  noteWarnings(*s, made.warnings);
  // Reads s->current without a check, so makeVelt has to return a session that already stands in a
  // ledger.
  say(out, fmt::format("made. Your Velt is at {}; its first event is {}.\n"
                       "Nothing in it is readable without that passphrase — not the events, not "
                       "even their names.\n",
                       shown, s->current->s.led().Genesis().Short()));
  return s;
}

}  // namespace

bool yes(std::string_view answer) {
  std::string a = foldFrame(base::TrimSpace(answer));
  return a == "y" || a == "yes";
}

base::Result<std::unique_ptr<vault::Session>> enter(std::FILE* out, const std::string& vault,
                                                    const std::string& mount,
                                                    const std::string& library,
                                                    vault::Session::Notes notes) {
  const bool named = !vault.empty();
  // Comes round again only for a chosen folder; with a named one every branch below returns.
  while (true) {
    std::string folder = vault;
    if (!named) {
      say(out, "velt — your event ledger.\n" + std::string(term::kChooseFolder) + ".\n");
      VELT_ASSIGN_OR_RETURN(folder, term::chooseFolder());
    }
    VELT_ASSIGN_OR_RETURN(std::string path, base::Absolute(folder));
    const std::string seats = vault::seatsFor(path, mount);
    const std::string shown = term::Escape(path);
    if (base::Error err = vault::notAVault(path)) {
      if (named) {
        return err;
      }
      say(out, term::Escape(err.Message()) + ".\n");
      continue;
    }
    const vault::FolderKind kind = vault::inspect(path);
    switch (kind) {
      case vault::FolderKind::kMissing:
      case vault::FolderKind::kEmpty:
      case vault::FolderKind::kBegun:
        return offerToMake(out, path, seats, library, kind, notes);
      case vault::FolderKind::kNotFolder:
        return base::Errorf("{} is not a folder", shown);
      case vault::FolderKind::kVault:
        say(out, shown + " — your Velt.\n");
        return unlock(out, path, seats, library, notes);
      case vault::FolderKind::kOther:
        say(out, shown + " is not a Velt, and it is not empty.\n");
        if (named) {
          return base::Error::New(
              "choose the folder that is your Velt, or an empty one to make it in");
        }
        // Leaves the switch and not the loop, so the chooser comes up again.
        break;
    }
  }
}

}  // namespace velt::shell
