// recover: events this ledger names and no longer has, taken back from a
// copy, or gone on without.
#include "session/recover.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/io.h"
#include "base/path.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "session/live.h"
#include "session/session.h"
#include "shell/count.h"
#include "term/escape.h"

namespace velt::cli {

namespace {

// What is still named and not here, in a line.
std::string leftLine(const session::Absence& left) {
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

}  // namespace

base::Error runRecover(const Args& args) {
  CommandFlags cf = newFlags("recover", args);
  FlagSet& fs = cf.flags;
  fs.String("from", "",
            "a copy to take missing events back from: a carried copy, a backup, a sync "
            "engine's versions folder (.stversions); every one found is verified");
  fs.Bool("go-on", false,
          "go on from what is here: branches whose heads wait for what is missing are moved "
          "to what is here, so writes work; nothing stored is dropped");
  VELT_TRY(cf.parseAfterDir());
  const bool from = !fs.Str("from").empty();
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
  base::Result<session::Live> opened = session::Live::Open(cf.dir, pass.view());
  size_t genesis = 0;
  if (!opened.ok() && from) {
    // No ledger loads without its genesis: it is taken back first, checked
    // against the anchor velt.json names.
    VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(cf.dir, pass.view()));
    VELT_ASSIGN_OR_RETURN(bool found, session::TakeBackGenesis(car, path, pass.view()));
    car.Close();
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
    VELT_ASSIGN_OR_RETURN(session::TakenBack got, session::TakeBack(s, path, pass.view()));
    out = fmt::format("taken back {} from {}\n", shell::countOf(genesis + got.taken, "event"),
                      term::Escape(path));
    out += leftLine(got.left);
  } else {
    VELT_ASSIGN_OR_RETURN(std::vector<session::Moved> moved, session::GoOn(s));
    for (const session::Moved& m : moved) {
      out +=
          fmt::format("moved     {} from {} to {}\n", term::Escape(m.branch),
                      m.from.has_value() ? m.from->Short() : "a reference that did not read back",
                      m.to.Short());
    }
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
