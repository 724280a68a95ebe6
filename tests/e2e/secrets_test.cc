// The passphrase and keys stay inside the process: a long-lived velt keeps
// no passphrase in its environment (/proc/PID/environ), cannot be dumped
// (no core file, /proc files closed to its own user) and gives no
// passphrase to the folder chooser it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "run.h"
#include "terminal.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kPass[] = "a passphrase only I know";
constexpr int kNobody = 65534;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until `done` holds; false after ten seconds.
template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Checks the environment and the dumpability of the running velt `pid`,
// which runs as a user other than root: the files of a process that cannot
// be dumped belong to root, whoever runs it.
void ExpectSealedIn(int pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string status = Slurp(proc + "/status");
  std::smatch uid;
  ASSERT_TRUE(std::regex_search(status, uid, std::regex("\nUid:\\s+(\\d+)"))) << status;
  ASSERT_NE(uid[1].str(), "0") << "velt runs as root here: dumpability cannot be seen";
  struct stat st {};
  ASSERT_EQ(stat((proc + "/environ").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "velt can be dumped: its /proc files belong to its own user";
  std::smatch core;
  std::string limits = Slurp(proc + "/limits");
  ASSERT_TRUE(std::regex_search(limits, core, std::regex("Max core file size\\s+(\\S+)")))
      << limits;
  EXPECT_EQ(core[1].str(), "0") << "a core file could be written";
  // Readable here only by root; a test run by another user has seen above
  // that nobody of velt's user can read it.
  if (std::ifstream in(proc + "/environ", std::ios::binary); in) {
    std::string environ((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(environ.empty());
    EXPECT_EQ(environ.find(kPass), std::string::npos) << "the passphrase is in the environment";
    EXPECT_EQ(environ.find("VELT_PASSPHRASE=a"), std::string::npos);
  }
}

// The user velt runs as here, and the folder made theirs: velt must not run
// as root, whose /proc files say nothing of dumpability. The binary is
// copied there too: the build may sit where only root can reach it (a
// private temporary folder), and `o.bin` runs the copy.
int Runner(const TempDir& tmp, Options& o) {
  if (geteuid() != 0) {
    return -1;
  }
  o.bin = tmp / "velt";
  std::error_code ec;
  fs::copy_file(std::getenv("VELT_BIN"), o.bin, ec);
  EXPECT_FALSE(ec) << ec.message();
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    EXPECT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  }
  EXPECT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
  return kNobody;
}

TEST(Secrets, TheDaemonKeepsNoPassphraseInItsEnvironmentAndCannotBeDumped) {
  TempDir tmp;
  std::string dir = tmp / "c";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, WithPassphrase(kPass)).status, 0);
  std::string socket = tmp / "s";
  Options o = WithPassphrase(kPass);
  o.uid = Runner(tmp, o);
  Running daemon({"daemon", dir, "--socket", socket}, o);
  ASSERT_TRUE(WaitUntil([&] { return daemon.Err().find("velt daemon on") != std::string::npos; }))
      << daemon.Err();
  ExpectSealedIn(daemon.pid());
}

// The velt process whose arguments hold `marker`, or -1.
int FindVelt(const std::string& marker) {
  const std::string bin = std::getenv("VELT_BIN");
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string cmdline = Slurp(entry.path() / "cmdline");
    if (cmdline.starts_with(bin + '\0') && cmdline.find(marker) != std::string::npos) {
      return std::atoi(entry.path().filename().c_str());
    }
  }
  return -1;
}

// The full screen, whose vault the folder chooser names, with the
// passphrase from either variable: the chooser sees neither variable, and
// the screen, while it runs, holds no passphrase in its environment.
TEST(Secrets, TheFolderChooserIsGivenNoPassphrase) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = tmp / "vault";
  ASSERT_EQ(Velt({vault, "-c", "open a new ledger named home"}, WithPassphrase(kPass)).status, 0);
  std::string bin = tmp / "bin";
  fs::create_directory(bin);
  std::string seen = tmp / "seen";
  // A stand-in for the desktop's folder chooser: it notes its environment
  // and answers with the vault.
  WriteFile(bin + "/zenity", "#!/bin/sh\nenv > " + Terminal::Quote(seen) + "\necho " +
                                 Terminal::Quote(vault) + "\n");
  fs::permissions(bin + "/zenity", fs::perms::owner_all);
  std::string pass_file = tmp / "pass";
  WriteFile(pass_file, std::string(kPass) + "\n");
  for (std::string variable : {"VELT_PASSPHRASE=" + Terminal::Quote(kPass),
                               "VELT_PASSPHRASE_FILE=" + Terminal::Quote(pass_file)}) {
    SCOPED_TRACE(variable);
    fs::remove(seen);
    Terminal term(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u VELT_PASSPHRASE -u VELT_PASSPHRASE_FILE "
        "DISPLAY=:9 PATH=" +
        Terminal::Quote(bin) + ":\"$PATH\" " + variable + " " +
        Terminal::Quote(std::getenv("VELT_BIN")) + "; echo ended");
    ASSERT_TRUE(term.WaitFor("ledger home")) << term.Screen();
    std::string env = Slurp(seen);
    EXPECT_NE(env.find("DISPLAY=:9"), std::string::npos) << env;
    EXPECT_EQ(env.find("VELT_PASSPHRASE"), std::string::npos) << env;
    EXPECT_EQ(env.find(kPass), std::string::npos) << env;
    int pid = FindVelt(std::getenv("VELT_BIN"));
    if (pid > 0) {
      std::string environ = Slurp("/proc/" + std::to_string(pid) + "/environ");
      EXPECT_EQ(environ.find(kPass), std::string::npos) << "the screen's environment holds it";
    }
    term.Type("go");
    EXPECT_TRUE(term.WaitFor("ended")) << term.Screen();
  }
}

}  // namespace
}  // namespace velt::e2e
