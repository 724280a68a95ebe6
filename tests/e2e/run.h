// Running the built velt binary from end-to-end tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velt::e2e {

struct Outcome {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct Options {
  // Added to (or replacing in) the environment; VELT_PASSPHRASE and
  // VELT_PASSPHRASE_FILE are removed from the inherited environment first.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;  // standard input
  std::string cwd;    // working folder; the test's own when empty
  // Run without a controlling terminal, so nothing can be asked on one.
  bool no_tty = true;
};

// Runs VELT_BIN with `args` and waits for it.
Outcome Velt(const std::vector<std::string>& args, const Options& options = {});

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

}  // namespace velt::e2e
