#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/usage.h"

namespace velt::cli {

namespace {

// Asked for, the usage is the answer: on standard output, to be paged or
// searched.
base::Error help(const Args&) {
  std::fputs(kUsage, stdout);
  return {};
}

const std::map<std::string, Command>& table() {
  static const std::map<std::string, Command> commands = {
      {"init", runInit},        {"write", runWrite},
      {"grant", runGrant},      {"revoke", runRevoke},
      {"merge", runMerge},      {"log", runLog},
      {"verify", runVerify},    {"branch", runBranch},
      {"keys", runKeys},        {"share", runShare},
      {"unshare", runUnshare},  {"covenants", runCovenants},
      {"bond", runBond},        {"bind", runBind},
      {"bound", runBound},      {"announce", runAnnounce},
      {"show", runShow},        {"daemon", runDaemon},
      {"version", runVersion},  {"--version", runVersion},
      {"-version", runVersion}, {"-v", runVersion},
      {"--help", help},         {"-h", help},
      {"help", help},           {"passphrase", runPassphrase},
      {"recover", runRecover},  {"recovery", runRecovery},
      {"slots", runSlots},
  };
  return commands;
}

// The edits that turn one word into the other: a character put in, taken
// out or changed, or two neighbours swapped.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command word nearest to a word that is none: a few edits away, or
// the start of it; empty when none is close.
std::string nearestCommand(std::string_view word) {
  // Words longer than any command by more than two are near none; the
  // bound also keeps the table small for any word a person may pass.
  constexpr size_t kNear = 2;
  std::string best;
  size_t best_distance = 0;
  for (const auto& [name, command] : table()) {
    if (word.size() > name.size() + kNear) {
      continue;
    }
    size_t d = editDistance(word, name);
    bool close = d <= kNear && d < word.size();
    bool prefix = word.size() >= 2 && name.starts_with(word);
    if ((close || prefix) && (best.empty() || d < best_distance)) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

// Whether an argument is one of the sentence surface's own flags, which no
// command takes.
bool surfaceFlag(const std::string& arg) {
  for (std::string_view flag : {"-c", "--c", "-mount", "--mount", "-library", "--library"}) {
    if (arg == flag || (arg.starts_with(flag) && arg[flag.size()] == '=')) {
      return true;
    }
  }
  return false;
}

}  // namespace

void printWarnings(const std::vector<base::Error>& warnings) {
  for (const base::Error& warning : warnings) {
    std::string line = "warning: " + warning.Message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

Command findCommand(const std::string& word) {
  auto it = table().find(word);
  return it == table().end() ? nullptr : it->second;
}

bool openable(const std::string& word, const Args& rest) {
  if (surfaceFlag(word)) {
    return true;
  }
  struct stat st;
  if (::stat(word.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return true;
  }
  if (word.find('/') != std::string::npos || word == "~" || word.starts_with("~/")) {
    return true;
  }
  // A vault's name followed by the surface's flags: it may not exist yet
  // (the surface makes it when asked to).
  return !word.empty() && !word.starts_with("-") &&
         std::any_of(rest.begin(), rest.end(), surfaceFlag);
}

int Main(const Args& argv) {
  if (argv.size() < 2) {
    return runSurface("velt", {});
  }
  const std::string& word = argv[1];
  Command command = findCommand(word);
  if (command == nullptr) {
    if (openable(word, Args(argv.begin() + 2, argv.end()))) {
      return runSurface("velt", Args(argv.begin() + 1, argv.end()));
    }
    std::string text = "unknown command " + base::Quote(word) + ": ";
    if (std::string near = nearestCommand(word); !near.empty()) {
      text += "did you mean " + near + "? ";
    }
    text += "velt help lists them\n";
    std::fputs(text.c_str(), stderr);
    return 2;
  }
  base::Error err = command(Args(argv.begin() + 2, argv.end()));
  // Whatever a command printed must have arrived: output that was lost is a
  // failure even when the command itself went well.
  base::Error flushed = base::FlushStdout();
  if (!err || base::Is(err, kAskedHelp)) {
    err = flushed;
  }
  if (!err) {
    return 0;
  }
  std::string text = "error: " + err.Message() + "\n";
  std::fputs(text.c_str(), stderr);
  return 1;
}

}  // namespace velt::cli
