#include "shell/gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/bytes.h"
#include "base/io.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "carrier/errors.h"
#include "session/session.h"
#include "shell/escape.h"
#include "shell/grammar.h"
#include "shell/passphrase.h"
#include "shell/room.h"
#include "shell/vault.h"
#include "size/size.h"

extern char** environ;

namespace velt::shell {

namespace {

constexpr std::string_view kChoose =
    "Choose the folder that is your Velt, or an empty one to make it in";
// The most of a dialog's output read: a path, with room to spare.
constexpr size_t kDialogOutputLimit = 65536;

void say(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// A question answered on the terminal, shown as it is typed.
base::Result<std::string> askShown(std::string_view prompt) {
  VELT_ASSIGN_OR_RETURN(base::Secret answer, fromTTY(prompt, Echo::kShown));
  return std::string(base::AsText(answer.view()));
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, without "." and ".."; none when it cannot be read.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  ::closedir(d);
  return names;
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
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, d.program.c_str(), &actions, nullptr, argv.data(), environ);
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

// The folder the person chooses: by the dialog when there is one, else
// typed on the terminal.
base::Result<std::string> chooseFolder() {
  if (std::optional<Dialog> d = dialog()) {
    if (std::optional<Ran> ran = run(*d)) {
      std::string chosen(base::TrimSpace(ran->output));
      if (ran->ok && !chosen.empty()) {
        return absolute(chosen);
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
  return absolute(chosen);
}

base::Result<std::unique_ptr<Session>> unlock(std::FILE* out, const std::string& vault,
                                              const std::string& seats, const std::string& library,
                                              const Session::Notes& notes) {
  const bool from_env = set("VELT_PASSPHRASE_FILE") || set("VELT_PASSPHRASE");
  const int tries = from_env ? 1 : 3;
  for (int i = 0; i < tries; ++i) {
    VELT_ASSIGN_OR_RETURN(base::Secret pass, Passphrase());
    auto s = std::make_unique<Session>(vault, seats, library, std::move(pass), notes);
    std::vector<std::string> names = ledgerNames(vault);
    base::Error err;
    if (names.size() == 1) {
      err = s->openByName(names[0]);
    } else if (!names.empty()) {
      err = tryPass(ledgersDir(vault) + "/" + names[0], s->pass());
    } else if (std::optional<std::string> carrier = firstCarrier(vault)) {
      // The ledgers folder is empty while the other one holds carriers: the
      // passphrase is still tried on one of them.
      err = tryPass(*carrier, s->pass());
    }
    if (!err) {
      return s;
    }
    if (!base::Is(err, carrier::kWrongPassphrase)) {
      return err;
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
  std::optional<int64_t> free = freeOn(path);
  std::string question =
      free ? fmt::format(
                 "how much room do you set aside for it? (2G, 500M — enter for none; {} "
                 "free here) ",
                 size::Write(*free))
           : std::string("how much room do you set aside for it? (2G, 500M — enter for none) ");
  while (true) {
    VELT_ASSIGN_OR_RETURN(std::string answer, askShown(question));
    std::string_view trimmed = base::TrimSpace(answer);
    if (trimmed.empty()) {
      return 0;
    }
    base::Result<int64_t> n = size::Parse(trimmed);
    if (!n.ok()) {
      say(out, escapePayload(n.error().Message()) + "\n");
      continue;
    }
    if (!free) {
      say(out,
          "I could not ask this disk how much room it has, so that number is your word for it.\n");
      return *n;
    }
    if (*n <= *free) {
      return *n;
    }
    say(out, fmt::format("this disk has {} free, and you set aside {}. Nothing would hold it.\n",
                         size::Write(*free), size::Write(*n)));
  }
}

base::Result<std::unique_ptr<Session>> offerToMake(std::FILE* out, const std::string& path,
                                                   const std::string& seats,
                                                   const std::string& library, bool exists,
                                                   const Session::Notes& notes) {
  const std::string shown = escapePayload(path);
  VELT_ASSIGN_OR_RETURN(std::string answer,
                        askShown(exists ? shown + " is empty. Make your Velt here? [y/N] "
                                        : "there is no folder at " + shown +
                                              ". Make it, and your Velt in it? [y/N] "));
  if (!yes(answer)) {
    return kNothingChosen;
  }
  VELT_ASSIGN_OR_RETURN(int64_t reserve, askReserve(out, path));
  VELT_ASSIGN_OR_RETURN(base::Secret pass,
                        ask("choose a passphrase — there is no recovery without it: "));
  VELT_ASSIGN_OR_RETURN(base::Secret again, ask("the same passphrase again: "));
  if (again.size() != pass.size() || sodium_memcmp(again.data(), pass.data(), pass.size()) != 0) {
    return base::Error::New("the two passphrases differ; nothing was made");
  }
  VELT_ASSIGN_OR_RETURN(std::string name, askShown("the name Velt will know you by: "));
  VELT_ASSIGN_OR_RETURN(std::unique_ptr<Session> s,
                        makeVelt(path, seats, library, std::move(pass),
                                 std::string(base::TrimSpace(name)), reserve, notes));
  say(out, fmt::format("made. Your Velt is at {}; its first event is {}.\n"
                       "Nothing in it is readable without that passphrase — not the events, not "
                       "even their names.\n",
                       shown, s->current->s.led.Genesis().Short()));
  return s;
}

}  // namespace

Kind inspect(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Kind::kMissing : Kind::kOther;
  }
  if (!S_ISDIR(st.st_mode)) {
    return Kind::kNotFolder;
  }
  if (isVelt(path)) {
    return Kind::kVault;
  }
  std::optional<std::vector<std::string>> names = entries(path);
  if (!names) {
    return Kind::kOther;
  }
  for (const std::string& name : *names) {
    if (name != ".DS_Store") {
      return Kind::kOther;
    }
  }
  return Kind::kEmpty;
}

std::optional<std::string> firstCarrier(const std::string& path) {
  for (const char* ledgers : {"ledgers", "دفترها"}) {
    std::string dir = path + "/" + ledgers;
    std::optional<std::vector<std::string>> names = entries(dir);
    if (!names) {
      continue;
    }
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      std::string carrier = dir + "/" + name;
      struct stat st {};
      if (isDir(carrier) && ::lstat((carrier + "/velt.json").c_str(), &st) == 0 &&
          S_ISREG(st.st_mode)) {
        return carrier;
      }
    }
  }
  return std::nullopt;
}

bool isVelt(const std::string& path) { return firstCarrier(path).has_value(); }

bool yes(std::string_view answer) {
  std::string a = foldFrame(base::TrimSpace(answer));
  return a == "y" || a == "yes";
}

base::Error tryPass(const std::string& dir, const base::Secret& pass) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(dir, pass.view()));
  car.Close();
  return {};
}

std::optional<Dialog> dialog() {
  if (!set("WAYLAND_DISPLAY") && !set("DISPLAY")) {
    return std::nullopt;
  }
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  bool kde = desktop != nullptr && foldFrame(desktop).find("kde") != std::string::npos;
  for (const char* program :
       kde ? std::vector{"kdialog", "zenity"} : std::vector{"zenity", "kdialog"}) {
    std::string found = onPath(program);
    if (found.empty()) {
      continue;
    }
    if (std::string_view(program) == "kdialog") {
      base::Result<std::string> home = absolute("~");
      return Dialog{found,
                    {"--title", std::string(kChoose), "--getexistingdirectory",
                     home.ok() ? *home : std::string()}};
    }
    return Dialog{found, {"--file-selection", "--directory", "--title=" + std::string(kChoose)}};
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<Session>> makeVelt(const std::string& path, const std::string& seats,
                                                const std::string& library, base::Secret pass,
                                                const std::string& name, int64_t reserve,
                                                Session::Notes notes) {
  if (name.empty()) {
    return base::Error::New("no name was given; nothing was made");
  }
  if (name.find_first_of("/\\") != std::string::npos) {
    return base::Errorf("{} cannot be a name", base::Quote(name));
  }
  VELT_TRY(base::MakeDirs(path, 0700));
  std::string genesis = "open a new ledger named " + name;
  if (reserve > 0) {
    genesis += "\nreserving " + size::Write(reserve);
  }
  auto s = std::make_unique<Session>(path, seats, library, std::move(pass), std::move(notes));
  VELT_TRY(s->initLedger(name, genesis).error());
  return s;
}

base::Result<std::unique_ptr<Session>> enter(std::FILE* out, const std::string& vault,
                                             const std::string& mount, const std::string& library,
                                             Session::Notes notes) {
  const bool named = !vault.empty();
  while (true) {
    std::string folder = vault;
    if (!named) {
      say(out, "velt — your event ledger.\n" + std::string(kChoose) + ".\n");
      VELT_ASSIGN_OR_RETURN(folder, chooseFolder());
    }
    VELT_ASSIGN_OR_RETURN(std::string path, absolute(folder));
    const std::string seats = seatsFor(path, mount);
    const std::string shown = escapePayload(path);
    switch (inspect(path)) {
      case Kind::kMissing:
        return offerToMake(out, path, seats, library, false, notes);
      case Kind::kNotFolder:
        return base::Errorf("{} is not a folder", shown);
      case Kind::kVault:
        say(out, shown + " — your Velt.\n");
        return unlock(out, path, seats, library, notes);
      case Kind::kEmpty:
        return offerToMake(out, path, seats, library, true, notes);
      case Kind::kOther:
        say(out, shown + " is not a Velt, and it is not empty.\n");
        if (named) {
          return base::Error::New(
              "choose the folder that is your Velt, or an empty one to make it in");
        }
        break;
    }
  }
}

}  // namespace velt::shell
