// The folder dialog the chooser runs: only on a desktop, and the one its
// kind prefers when both are there.
#include "term/chooser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velt::term {
namespace {

namespace fs = std::filesystem;

// The content does not matter: dialog() only looks for an executable regular file, and the test
// never runs it.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Sets environment variables for the scope of a test and puts them back.
class Env {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // gave. A variable that was not set is saved as nullopt.
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    // A null value removes the variable instead of emptying it.
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    // Undone newest first, so a variable set twice ends at its first saved value. WAYLAND_DISPLAY
    // is such a case: its second entry says "unset", its first holds what the process started
    // with.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Chooser, TheDialogIsOfferedOnlyOnADesktopAndByItsKind) {
  const std::string dir =
      (fs::path(::testing::TempDir()) / ("velt-chooser-" + std::to_string(::getpid()))).string();
  fs::create_directories(dir);
  for (const char* program : {"zenity", "kdialog"}) {
    std::string path = dir + "/" + program;
    Touch(path);
    ::chmod(path.c_str(), 0755);
  }
  Env env;
  // The search path is this one folder, so dialogs installed on the machine cannot affect the
  // result.
  env.Set("PATH", dir.c_str());
  env.Set("HOME", "/home/ann");
  env.Set("DISPLAY", nullptr);
  env.Set("WAYLAND_DISPLAY", nullptr);
  env.Set("XDG_CURRENT_DESKTOP", nullptr);
  EXPECT_FALSE(dialog()) << "no desktop, no dialog";

  env.Set("WAYLAND_DISPLAY", "wayland-0");
  std::optional<Dialog> d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->program, dir + "/zenity");
  EXPECT_EQ(d->args, (std::vector<std::string>{"--file-selection", "--directory",
                                               "--title=Choose the folder that is your Velt, or "
                                               "an empty one to make it in"}));

  // The kind is looked for anywhere in the value, so "kde" counts after "ubuntu:" too.
  env.Set("XDG_CURRENT_DESKTOP", "ubuntu:kde");
  d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->program, dir + "/kdialog");
  // The last argument is the folder kdialog starts in, "~" made absolute through the HOME set
  // above.
  EXPECT_EQ(d->args,
            (std::vector<std::string>{
                "--title", "Choose the folder that is your Velt, or an empty one to make it in",
                "--getexistingdirectory", "/home/ann"}));

  fs::remove(dir + "/kdialog");
  EXPECT_EQ(dialog()->program, dir + "/zenity") << "the other one when the first is missing";
  fs::remove(dir + "/zenity");
  EXPECT_FALSE(dialog());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velt::term
