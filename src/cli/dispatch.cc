#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "base/io.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/usage.h"

namespace velt::cli {

namespace {

base::Error help(const Args&) {
  std::fputs(kUsage, stderr);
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
      {"help", help},
  };
  return commands;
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

bool openable(const std::string& word) {
  for (const char* flag : {"-c", "-mount", "--mount", "-library", "--library"}) {
    if (word == flag) {
      return true;
    }
  }
  struct stat st;
  if (::stat(word.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return true;
  }
  return word.find('/') != std::string::npos || word == "~" || word.starts_with("~/");
}

int Main(const Args& argv) {
  if (argv.size() < 2) {
    return runSurface("velt", {});
  }
  const std::string& word = argv[1];
  Command command = findCommand(word);
  if (command == nullptr) {
    if (openable(word)) {
      return runSurface("velt", Args(argv.begin() + 1, argv.end()));
    }
    std::string text = "unknown command " + base::Quote(word) + "\n\n" + kUsage;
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
