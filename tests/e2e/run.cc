/*
 * Starts the velt binary as a child process and reports how it ended and what it printed. Velt
 * runs it to completion, feeding input and draining output through pipes in one poll loop. Running
 * leaves it going with its output in temporary files, so a test can type, wait for text and then
 * collect an Outcome through Stop or Finish. Both build the arguments and environment before
 * forking, and the child reports a failed setup step by exiting with 127. Small helpers make
 * temporary folders and files and record a folder's contents for comparison.
 */
#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velt::e2e {

namespace {

// Called before the fork, so an unset or empty variable throws in the test itself instead of
// ending a child.
std::string binary() {
  const char* bin = std::getenv("VELT_BIN");
  if (bin == nullptr || *bin == '\0') {
    throw std::runtime_error("VELT_BIN is not set; run the end-to-end tests through ctest");
  }
  return bin;
}

// The per-machine caches velt keeps go to a folder of the test run's own
// when none is set (ctest sets one), removed when the run ends, so that a
// run leaves nothing in the user's own cache folder.
struct OwnCache {
  OwnCache() {
    // A variable that is set but empty also counts as set and is left alone.
    if (std::getenv("XDG_CACHE_HOME") != nullptr) {
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velt-e2e-cache-XXXXXX").string();
    // mkdtemp fills in the X's in place. If it fails, folder stays empty, the environment is
    // unchanged and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()) != nullptr) {
      folder = tmpl;
      ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
  }
  ~OwnCache() {
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }
  std::string folder;
};
// A namespace-scope object is built before main, so the variable is in environ before a test
// copies it for a child.
const OwnCache own_cache;

// In a child about to run velt: takes on the user and group `uid`, or ends.
void becomeUser(int uid) {
  if (uid < 0) {
    return;
  }
  auto id = static_cast<uid_t>(uid);
  // The order matters: once setuid has given up root, the process may no longer change its groups,
  // so those go first.
  if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
    // _exit skips the destructors of static objects. A plain exit in the forked child would run
    // that of own_cache and delete the folder the test is still using.
    _exit(127);
  }
}

}  // namespace

Options WithPassphrase(const std::string& passphrase, std::string input) {
  Options options;
  options.env = {{"VELT_PASSPHRASE", passphrase}};
  options.input = std::move(input);
  return options;
}

Outcome Velt(const std::vector<std::string>& args, const Options& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // A passphrase from the tester's own environment must not reach velt. One given in options.env
    // is still added below.
    if (key == "VELT_PASSPHRASE" || key == "VELT_PASSPHRASE_FILE") {
      continue;
    }
    bool replaced = false;
    // An inherited variable that options.env also names is dropped here, so the child gets one
    // value for it rather than two competing ones.
    for (const auto& [k, v] : options.env) {
      replaced = replaced || k == key;
    }
    if (!replaced) {
      env.push_back(kv);
    }
  }
  for (const auto& [k, v] : options.env) {
    env.push_back(k + "=" + v);
  }
  std::string bin = options.bin.empty() ? binary() : options.bin;
  std::vector<std::string> argv_s = {bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_s, and those of envp into env, so neither vector
  // may change between here and execve.
  std::vector<char*> argv;
  for (auto& a : argv_s) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the original descriptors out of velt, while the copies dup2 makes on 0, 1
  // and 2 stay open. If velt kept in[1], it would never see the end of its own input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (options.no_tty) {
      setsid();  // no controlling terminal
    }
    // Comes before stdout_file is opened, so a relative stdout_file is looked up in cwd.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      _exit(127);
    }
    if (options.file_size_limit > 0) {
      // A write past the limit fails instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(127);
      }
    }
    dup2(in[0], 0);
    if (!options.stdout_file.empty()) {
      // Without O_CREAT the file must already exist, and its old content is not cut off. The out
      // pipe then has no writer once velt starts, so the parent reads its end at once.
      int fd = open(options.stdout_file.c_str(), O_WRONLY);
      if (fd < 0) {
        _exit(127);
      }
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // Comes after the files are opened, so stdout_file is opened with the test's rights and only
    // velt runs with those of the other user.
    becomeUser(options.uid);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // The parent must drop its copies of the write ends, or its reads would never reach the end of
  // output.
  close(out[1]);
  close(err[1]);
  Outcome result;
  size_t written = 0;
  // With nothing to send, velt sees the end of its input at once. poll skips a negative
  // descriptor, so -1 marks an entry as finished here and below.
  if (options.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_reads = 2;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Runs until both outputs have ended and the input is sent or refused. A process velt leaves
  // behind with an output still open keeps this waiting too.
  while (open_reads > 0 || fds[2].fd >= 0) {
    int wait_ms = -1;
    if (options.timeout_seconds > 0) {
      double left = options.timeout_seconds - elapsed();
      if (left <= 0) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        break;
      }
      // Rounded up so that the last fraction does not become a zero wait that spins: 0.0004
      // seconds left gives 0 + 1 = 1 ms, and 1.5 seconds gives 1501.
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    if (poll(fds, 3, wait_ms) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up can be reported while data is still in the pipe, so it leads to a read as well.
      // Only a read that returns nothing or fails closes the entry.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_reads;
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      }
      // A failed write means velt no longer reads, which is no error for the test: the rest of the
      // input is dropped.
      if (n <= 0 || written == options.input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  // Only a timeout or a failed poll leaves descriptors open here.
  for (int fd : {fds[0].fd, fds[1].fd, fds[2].fd}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A status of 127 can also come from the child's own setup or a failed execve, before velt ran
  // at all.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.seconds = elapsed();
  return result;
}

namespace {

// A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// mkstemp creates the file as well as choosing its name, which the child relies on: it opens the
// path without O_CREAT.
std::string tempFile(const char* what) {
  std::string tmpl = (std::filesystem::temp_directory_path() / what).string() + "-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  close(fd);
  return tmpl;
}

}  // namespace

Running::Running(const std::vector<std::string>& args, const Options& options)
    : out_path_(tempFile("velt-running-out")), err_path_(tempFile("velt-running-err")) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = key == "VELT_PASSPHRASE" || key == "VELT_PASSPHRASE_FILE";
    for (const auto& [k, v] : options.env) {
      replaced = replaced || k == key;
    }
    if (!replaced) {
      env.push_back(kv);
    }
  }
  for (const auto& [k, v] : options.env) {
    env.push_back(k + "=" + v);
  }
  std::vector<std::string> argv_s = {options.bin.empty() ? binary() : options.bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  int typed[2] = {-1, -1};
  if (options.typed) {
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(typed, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Done whatever no_tty says: a daemon gets a session of its own, out of reach of the
    // interrupts typed at the test's terminal.
    setsid();
    // The signals that ask a process to end act as they do for a program
    // started on a terminal, however this test was started (a job in the
    // background of a shell has interrupts ignored).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      signal(sig, SIG_DFL);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      _exit(127);
    }
    // /dev/null gives an immediate end of input. The typed pipe gives one only when the test
    // closes in_.
    int in = options.typed ? typed[0] : open("/dev/null", O_RDONLY);
    int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    becomeUser(options.uid);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (options.typed) {
    // With the parent's read end closed, a write after velt has gone fails instead of filling a
    // pipe nobody reads.
    close(typed[0]);
    in_ = typed[1];
  }
}

Running::~Running() {
  if (in_ >= 0) {
    close(in_);
  }
  // Stop and Finish set pid_ to -1 once the child is reaped, so a process number the system may
  // have given to another process is not signalled here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

std::string Running::Err() const { return slurp(err_path_); }

// With a timeout it checks every 5 ms without blocking; without one it blocks in waitpid. When
// nothing is running any more, it returns a default Outcome, with status -1.
Outcome Running::Stop(int signal, double timeout_seconds) {
  Outcome result;
  if (pid_ <= 0) {
    return result;
  }
  auto began = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  kill(pid_, signal);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, timeout_seconds > 0 ? WNOHANG : 0);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      break;
    }
    if (done == 0) {
      if (elapsed() >= timeout_seconds) {
        result.timed_out = true;
        kill(pid_, SIGKILL);
        // Zero turns the next waitpid into a blocking one, which SIGKILL brings to an end, so the
        // killed child is still reaped and its output collected.
        timeout_seconds = 0;  // waits for the end now
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  pid_ = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.seconds = elapsed();
  result.out = slurp(out_path_);
  result.err = slurp(err_path_);
  return result;
}

// Sends the text exactly as given, so the caller supplies any newline. It does nothing once Finish
// has closed the input, and gives up quietly when velt stops reading.
void Running::Type(const std::string& text) {
  size_t written = 0;
  while (in_ >= 0 && written < text.size()) {
    ssize_t n = write(in_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    written += static_cast<size_t>(n);
  }
}

// Counts from the start of the run, not from the last call, so waiting for a second appearance
// needs times = 2. The files are read at least once, even when seconds is 0.
bool Running::Await(const std::string& text, double seconds, size_t times) const {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::string out = slurp(out_path_) + slurp(err_path_);
    size_t found = 0;
    // Moving on by one character counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
      ++found;
    }
    if (found >= times) {
      return true;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
      return false;
    }
    usleep(20000);
  }
}

// The input is closed first because a velt that reads until the end of its input would otherwise
// not finish.
Outcome Running::Finish(double seconds) {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  auto start = std::chrono::steady_clock::now();
  while (pid_ > 0) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      Outcome result;
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.out = slurp(out_path_);
      result.err = slurp(err_path_);
      return result;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
      Outcome result = Stop(SIGKILL);
      // Stop was called without a timeout and so leaves this false, though the time did run out
      // here.
      result.timed_out = true;
      return result;
    }
    usleep(20000);
  }
  return Outcome{};
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velt-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  f.close();
  // Replaces the whole mode, so a test that needs an executable file must set that after this
  // call.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A folder that cannot be opened gives an empty map, and an error on the way ends the walk with
// what was gathered so far.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    // lstat looks at a link itself, so a link is recorded by its target's path and not by what it
    // leads to.
    if (lstat(path.c_str(), &st) != 0) {
      continue;
    }
    // The mode is written in decimal: a 0600 file holding "hi" becomes "384 file hi", and a 0755
    // folder "493 folder".
    std::string entry = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISREG(st.st_mode)) {
      std::ifstream f(path, std::ios::binary);
      entry += "file " + std::string(std::istreambuf_iterator<char>(f), {});
    } else if (S_ISDIR(st.st_mode)) {
      entry += "folder";
    } else if (S_ISLNK(st.st_mode)) {
      entry += "link " + std::filesystem::read_symlink(path, ec).string();
    } else {
      entry += "other";
    }
    out[std::filesystem::relative(it->path(), dir).string()] = entry;
  }
  return out;
}

}  // namespace velt::e2e
