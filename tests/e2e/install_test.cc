// What `make install` lays out and what it brings: the manual page made from
// velt's own texts, rendered by man without a warning, and the completions
// for bash, exercised in a real bash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "cli/usage.h"
#include "run.h"
#include "terminal.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// VELT_BIN must be set before the tests run, since a std::string cannot be built from the null
// pointer getenv gives for an unset variable. BuildDir takes its value from here too, so the page
// is looked for next to the binary under test.
std::string Bin() { return std::getenv("VELT_BIN"); }
std::string BuildDir() { return fs::path(Bin()).parent_path(); }
std::string SourceDir() { return VELT_SOURCE_DIR; }

// A file that cannot be opened reads as an empty string, the same as an empty file. Where a
// missing file must not pass for an empty one, check that it exists first, as the man page test
// does.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The command words of the usage ("init", "bond leaf", "version").
std::vector<std::string> Commands() {
  std::vector<std::string> out;
  std::istringstream usage(cli::kUsage);
  for (std::string l; std::getline(usage, l);) {
    // The prefix is 7 characters long, so l[7] is the first letter of the command. On a line that
    // is the prefix alone, l[7] is the string's terminating null, which is below 'a', and the line
    // is skipped.
    if (!l.starts_with("  velt ") || l[7] < 'a' || l[7] > 'z') {
      continue;
    }
    std::string words = l.substr(7);
    // Two blanks end the synopsis, and a capital or a dash starts its arguments. A line "  velt
    // bond leaf DIR --out FILE  text" is cut to "bond leaf DIR --out FILE", then to "bond leaf ",
    // and the loop below drops the last blank.
    size_t end = words.find("  ");
    words = words.substr(0, end == std::string::npos ? words.size() : end);
    size_t upper = words.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ-");
    out.push_back(words.substr(0, upper == std::string::npos ? words.size() : upper));
    while (!out.back().empty() && out.back().back() == ' ') {
      out.back().pop_back();
    }
  }
  return out;
}

TEST(ManPage, MadeFromVeltsOwnTextsAndRenderedWithoutAWarning) {
  if (Shell("command -v man").empty()) {
    GTEST_SKIP() << "man is not installed";
  }
  const std::string page = BuildDir() + "/velt.1";
  ASSERT_TRUE(fs::exists(page));
  // Made anew from the binary, it is the same page: nothing in it was
  // written by hand.
  TempDir tmp;
  // "made" is echoed only when the script exits with success, so this one comparison covers its
  // status and also fails if the script prints anything of its own.
  ASSERT_EQ(Shell(Terminal::Quote(SourceDir() + "/scripts/manpage") + " " + Terminal::Quote(Bin()) +
                  " " + Terminal::Quote(tmp / "velt.1") + " && echo made"),
            "made\n");
  EXPECT_EQ(Slurp(tmp / "velt.1"), Slurp(page));

  // The page has to render without a warning both where UTF-8 can be shown and in the plain C
  // locale.
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    // A fixed width and cat as the pager make the output independent of the terminal and keep man
    // from waiting for a key. Standard error goes to a file, so that warnings are checked apart
    // from the page's text.
    std::string shown = Shell(std::string("LC_ALL=") + locale +
                              " MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l " +
                              Terminal::Quote(page) + " 2>" + Terminal::Quote(tmp / "warnings"));
    EXPECT_EQ(Slurp(tmp / "warnings"), "");
    EXPECT_NE(shown.find("velt - personal event ledger"), std::string::npos) << shown;
    const std::vector<std::string> commands = Commands();
    // Without this count, a change in the usage's layout that left Commands() with an empty list
    // would let the loop below pass without checking anything.
    ASSERT_EQ(commands.size(), 26u);  // recover twice: --from|--go-on and --key
    for (const std::string& command : commands) {
      EXPECT_NE(shown.find("velt " + command), std::string::npos) << command;
    }
    // Each command's own help, and the sentence surface's; filled text is
    // read with its lines joined and its blanks as one.
    std::string joined;
    // At 80 columns a phrase may be broken over two lines. A blank is kept only after a character
    // that is not one, so "write\n    DIR" becomes "write DIR" and leading blanks vanish.
    for (char c : shown) {
      bool blank = c == ' ' || c == '\n';
      if (!blank || (!joined.empty() && joined.back() != ' ')) {
        joined += blank ? ' ' : c;
      }
    }
    for (const char* said :
         {"velt write DIR [flags]", "what this event is about", "velt bond accept DIR [flags]",
          "velt bound [flags]", "open the ledger {name}", "THE SENTENCE SURFACE",
          "Nothing is recorded until you record it."}) {
      EXPECT_NE(joined.find(said), std::string::npos) << said;
    }
  }
}

// A bash that sources the completion and completes each line given, the
// built velt first on its PATH; one line of candidates for each.
std::string Complete(const std::vector<std::vector<std::string>>& lines) {
  std::string script = "source " + Terminal::Quote(SourceDir() + "/completions/velt.bash") +
                       "\nPATH=" + Terminal::Quote(BuildDir()) + ":$PATH\n";
  for (const std::vector<std::string>& words : lines) {
    // Outside an interactive shell nothing fills COMP_WORDS, so the script does it. Quoting hands
    // each word over as typed, with its backslashes and opening quotes still in it.
    script += "COMP_WORDS=(";
    for (const std::string& w : words) {
      script += Terminal::Quote(w) + " ";
    }
    // COMP_CWORD is the index of the word being completed, here the last, so a line needs at least
    // one word. With no candidates printf still uses its format once, and the output is a lone
    // "|".
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_velt\nprintf '%s|' \"${COMPREPLY[@]}\"\necho\n";
  }
  TempDir tmp;
  WriteFile(tmp / "complete.sh", script);
  return Shell("cd " + Terminal::Quote(tmp.path()) + " && bash --norc --noprofile complete.sh");
}

TEST(Completion, BashCompletesCommandsFlagsAndLedgers) {
  if (Shell("command -v bash").empty()) {
    GTEST_SKIP() << "bash is not installed";
  }
  TempDir tmp;
  std::string vault = tmp / "vault";
  Outcome made = Velt({vault, "-c", "open a new ledger named home"}, WithPassphrase("words"));
  ASSERT_EQ(made.status, 0) << made.err;
  // Folders whose names a shell would act on are only ever names.
  fs::create_directory(vault + "/ledgers/hall of fame");
  fs::create_directory(vault + "/ledgers/$(touch pwned)");
  // The name starts with "ho" like home, so the cases completing "h" and "ho" fail if plain files
  // are offered as ledgers.
  WriteFile(vault + "/ledgers/hosts", "a file is no ledger");

  // Each case pairs the words typed with the candidates expected, each ended by "|". A sentence
  // begun without a quote comes back with its blanks and shell characters escaped; one begun with
  // a double quote comes back plain.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"velt", "wr"}, "write|"},
      {{"velt", "b"}, "bind|bond|bound|branch|"},
      {{"velt", "he"}, "help|"},
      {{"velt", "zzz"}, "|"},
      {{"velt", "write", "--ad"}, "--address|"},
      {{"velt", "write", vault, "--pa"}, "--passphrase-file|--payload-file|"},
      {{"velt", "bond", "ac"}, "accept|"},
      {{"velt", "bond", "accept", "--pl"}, "--place|"},
      {{"velt", "-pl"}, "-plain|"},
      {{"velt", vault, "-c", "open the ledger h"},
       "open\\ the\\ ledger\\ hall\\ of\\ fame|open\\ the\\ ledger\\ home|"},
      {{"velt", vault, "-c", "\"open the ledger ho"}, "open the ledger home|"},
      {{"velt", "-plain", vault, "-c", "open\\ the\\ ledger\\ \\$"},
       "open\\ the\\ ledger\\ \\$\\(touch\\ pwned\\)|"},
      {{"velt", tmp / "nothing", "-c", ""}, "|"},
  };
  std::vector<std::vector<std::string>> lines;
  std::string want;
  for (const auto& [words, candidates] : cases) {
    lines.push_back(words);
    want += candidates + "\n";
  }
  EXPECT_EQ(Complete(lines), want);
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST(Install, LaysOutTheProgramItsPageAndItsCompletions) {
  if (Shell("command -v make").empty()) {
    GTEST_SKIP() << "make is not installed";
  }
  TempDir tmp;
  for (const auto& [prefix, into] :
       {std::pair<std::string, std::string>{"", "/usr/local"}, {"PREFIX=/opt/velt", "/opt/velt"}}) {
    SCOPED_TRACE(into);
    // The length of the prefix tells the two roots apart: "/usr/local" gives root10 and
    // "/opt/velt" gives root9. Files of the first install therefore cannot be counted in the
    // second.
    std::string root = tmp / ("root" + std::to_string(into.size()));
    std::string said = Shell("make -s -C " + Terminal::Quote(SourceDir()) + " install BUILD_DIR=" +
                             Terminal::Quote(BuildDir()) + " DESTDIR=" + Terminal::Quote(root) +
                             " " + prefix + " >/dev/null 2>&1 && echo installed");
    ASSERT_EQ(said, "installed\n");
    std::string at = root + into;
    struct stat st;
    // This must stop the test on failure, because st is left unset when stat fails and the mode is
    // read next.
    ASSERT_EQ(::stat((at + "/bin/velt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(Slurp(at + "/share/man/man1/velt.1"), Slurp(BuildDir() + "/velt.1"));
    EXPECT_EQ(Slurp(at + "/share/bash-completion/completions/velt"),
              Slurp(SourceDir() + "/completions/velt.bash"));
    EXPECT_EQ(Slurp(at + "/share/zsh/site-functions/_velt"),
              Slurp(SourceDir() + "/completions/_velt"));
    // Nothing else, and nothing outside the prefix.
    size_t files = 0;
    // The walk starts at the root and not at the prefix, so a file laid outside the prefix is
    // counted too. Directories are not; the four files are the program, its page and two
    // completions.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 4u);
    Outcome version = Velt({"version"});
    EXPECT_EQ(Shell(Terminal::Quote(at + "/bin/velt") + " version"), version.out);
  }
}

}  // namespace
}  // namespace velt::e2e
