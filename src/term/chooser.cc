#include "term/chooser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/path.h"
#include "base/utf8.h"
#include "term/passphrase.h"

extern char** environ;

namespace velt::term {

namespace {

// The most of a dialog's output read: a path, with room to spare.
constexpr size_t kDialogOutputLimit = 65536;

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The program on the search path, or empty.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return "";
    }
    dirs.remove_prefix(colon + 1);
  }
}

// The environment a dialog is started with: this process's, without the
// passphrase variables. The passphrase itself has been taken out already
// (takePassphraseFromEnvironment); the dialog has no use for either.
std::vector<char*> dialogEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("VELT_PASSPHRASE=") || kv.starts_with("VELT_PASSPHRASE_FILE=")) {
      continue;
    }
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// How a dialog run ended.
struct Ran {
  bool ok = false;         // it exited with status 0
  bool cancelled = false;  // it exited with status 1
  std::string output;
};

// Runs the dialog with its fixed arguments, no shell between: its output
// read through a pipe, its input and error output on /dev/null.
std::optional<Ran> run(const Dialog& d) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  base::Fd read_end(pipe_fds[0]);
  base::Fd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_text = {d.program};
  argv_text.insert(argv_text.end(), d.args.begin(), d.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> env = dialogEnvironment();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, d.program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end = base::Fd();
  if (rc != 0) {
    return std::nullopt;
  }
  Ran ran;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(read_end.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    if (ran.output.size() < kDialogOutputLimit) {
      ran.output.append(buf,
                        std::min(static_cast<size_t>(n), kDialogOutputLimit - ran.output.size()));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ran.cancelled = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return ran;
}

}  // namespace

// The folder the person chooses: by the dialog when there is one, else
// typed on the terminal.
base::Result<std::string> chooseFolder() {
  if (std::optional<Dialog> d = dialog()) {
    if (std::optional<Ran> ran = run(*d)) {
      std::string chosen(base::TrimSpace(ran->output));
      if (ran->ok && !chosen.empty()) {
        return base::Absolute(chosen);
      }
      if (ran->ok || ran->cancelled) {
        return kNothingChosen;
      }
    }
  }
  VELT_ASSIGN_OR_RETURN(std::string typed, askShown("folder: "));
  std::string chosen(base::TrimSpace(typed));
  if (chosen.empty()) {
    return kNothingChosen;
  }
  return base::Absolute(chosen);
}

std::optional<Dialog> dialog() {
  if (!set("WAYLAND_DISPLAY") && !set("DISPLAY")) {
    return std::nullopt;
  }
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // ASCII letters in any case: the process keeps the C locale.
  bool kde = desktop != nullptr && ::strcasestr(desktop, "kde") != nullptr;
  for (const char* program :
       kde ? std::vector{"kdialog", "zenity"} : std::vector{"zenity", "kdialog"}) {
    std::string found = onPath(program);
    if (found.empty()) {
      continue;
    }
    if (std::string_view(program) == "kdialog") {
      base::Result<std::string> home = base::Absolute("~");
      return Dialog{found,
                    {"--title", std::string(kChooseFolder), "--getexistingdirectory",
                     home.ok() ? *home : std::string()}};
    }
    return Dialog{found,
                  {"--file-selection", "--directory", "--title=" + std::string(kChooseFolder)}};
  }
  return std::nullopt;
}

}  // namespace velt::term
