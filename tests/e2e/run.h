// Running the built velt binary from end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velt::e2e {

struct Outcome {
  int status = -1;         // exit status, or -1 when killed by a signal
  std::string out;         // standard output
  std::string err;         // standard error
  bool timed_out = false;  // killed after Options::timeout_seconds
  double seconds = 0;      // how long it ran
  int signal = 0;          // the signal that ended it, if one did
};

struct Options {
  // Added to (or replacing in) the environment; VELT_PASSPHRASE and
  // VELT_PASSPHRASE_FILE are removed from the inherited environment first.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;  // standard input
  std::string cwd;    // working folder; the test's own when empty
  // Run without a controlling terminal, so nothing can be asked on one.
  bool no_tty = true;
  // Killed after this long (0: waits however long it takes).
  double timeout_seconds = 0;
  // Standard output goes to this file instead of being captured.
  std::string stdout_file;
  // The largest file the process may write, in bytes (RLIMIT_FSIZE; a write
  // past it fails with "file too large"); 0 for no limit.
  size_t file_size_limit = 0;
  // Running only: standard input is a pipe the test writes to with Type,
  // instead of /dev/null.
  bool typed = false;
  // Run as this user and group (a test running as root only); -1: as the
  // test's own.
  int uid = -1;
  // The program run; VELT_BIN when empty.
  std::string bin;
};

// Options that give the passphrase through VELT_PASSPHRASE, and `input` on
// standard input.
Options WithPassphrase(const std::string& passphrase, std::string input = "");

// Runs VELT_BIN with `args` and waits for it.
Outcome Velt(const std::vector<std::string>& args, const Options& options = {});

// A velt process left running (a daemon): its output goes to files and is
// collected when it is stopped. Stopped with SIGKILL if still running when
// it goes out of scope.
class Running {
 public:
  Running(const std::vector<std::string>& args, const Options& options = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  int pid() const { return pid_; }
  // Standard error so far.
  std::string Err() const;
  // Sends `signal`, waits for the end, and gives the outcome; after
  // `timeout_seconds` (when not 0) it is killed and the outcome says so.
  Outcome Stop(int signal, double timeout_seconds = 0);

  // Writes `text` to standard input (Options::typed).
  void Type(const std::string& text);
  // Waits up to `seconds` until standard output and standard error together
  // hold `text` at least `times` times; whether it came.
  bool Await(const std::string& text, double seconds, size_t times = 1) const;
  // Closes standard input and waits up to `seconds` for the end, then
  // stops the process with SIGKILL.
  Outcome Finish(double seconds);

 private:
  int pid_ = -1;
  int in_ = -1;  // the write end of standard input (Options::typed)
  std::string out_path_;
  std::string err_path_;
};

// A fresh folder removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a file (0600) for a test.
void WriteFile(const std::string& path, const std::string& data);

// Everything below `dir`: each relative path with its kind, mode and, for a
// file, its content; for comparing a folder before and after.
std::map<std::string, std::string> Snapshot(const std::string& dir);

}  // namespace velt::e2e
