/*
 * Pins down what the command line accepts and prints: flag syntax and its error texts, the
 * directory-first order of arguments, the sources of the passphrase, which words open the sentence
 * surface, and payload previews. Expected messages are compared word for word, so rewording one in
 * the commands breaks a test here. Several tests change state shared by the whole process, namely
 * environment variables, captured output streams and resource limits. Those that touch passphrase
 * variables therefore set what they need themselves and do not rely on the order of tests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "base/bytes.h"
#include "base/io.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/harden.h"
#include "cli/passphrase.h"
#include "cli/preview.h"

namespace velt::cli {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velt-cli-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the writable buffer of
    // tmpl and not a constant string. The folder is removed with all its contents when the object
    // goes.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& data) {
  // The stream is a temporary, closed at the end of this statement, so the data is in the file
  // before the code under test opens it.
  std::ofstream(path, std::ios::binary) << data;
}

FlagSet WriteLikeFlags() {
  FlagSet fs("write");
  fs.String("address", "", "what this event is about");
  fs.String("branch", "main", "branch");
  fs.Bool("long", false, "full ids");
  return fs;
}

TEST(Flags, ReadsOneOrTwoDashesEqualsOrNextArgumentAndStopsAtANonFlag) {
  FlagSet fs = WriteLikeFlags();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means the parse succeeded.
  // "--long" is boolean and does not take "rest" as its value; "rest" then ends the flags, which
  // leaves "--long=false" a plain argument and long still on.
  ASSERT_FALSE(fs.Parse({"-address", "home", "--branch=side", "--long", "rest", "--long=false"}));
  EXPECT_EQ(fs.Str("address"), "home");
  EXPECT_EQ(fs.Str("branch"), "side");
  EXPECT_TRUE(fs.On("long"));
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "--long=false"}));

  FlagSet dashes = WriteLikeFlags();
  // "--address=" counts as given even with nothing after the sign. The bare "--" is dropped and
  // ends the flags, so "--branch" after it is an argument and branch keeps its default.
  ASSERT_FALSE(dashes.Parse({"--long=false", "--address=", "--", "--branch", "x"}));
  EXPECT_FALSE(dashes.On("long"));
  EXPECT_TRUE(dashes.Given("address"));
  EXPECT_EQ(dashes.Str("address"), "");
  EXPECT_EQ(dashes.Str("branch"), "main");
  EXPECT_EQ(dashes.Args(), (std::vector<std::string>{"--branch", "x"}));
}

TEST(Flags, ReportsMalformedInput) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--address"}, "flag needs an argument: -address"},
      {{"---address"}, "bad flag syntax: ---address"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--long=maybe"}, "invalid boolean value \"maybe\" for -long: parse error"},
  };
  // Messages about a known or unknown flag name it with one dash, however many were typed, while
  // the syntax errors quote the argument as it came.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    FlagSet fs = WriteLikeFlags();
    base::Error err = fs.Parse(c.args);
    EXPECT_EQ(err.Message(), c.want);
  }
}

// A default is shown only where there is one to tell: address has none listed, and a boolean flag
// shows neither a type word nor its false.
TEST(Flags, ListsFlagsWithHelpTextsAndDefaults) {
  EXPECT_EQ(WriteLikeFlags().Defaults(),
            "  --address string\n    \twhat this event is about\n"
            "  --branch string\n    \tbranch (default \"main\")\n"
            "  --long\n    \tfull ids\n");
}

TEST(NewFlags, TakesTheDirectoryFirstAndNothingAfterTheFlags) {
  auto parsed = [](std::vector<std::string> args) {
    CommandFlags cf = newFlags("write", args);
    cf.flags.String("address", "", "what this event is about");
    cf.flags.String("message", "", "text payload");
    base::Error err = cf.parseAfterDir();
    return std::make_pair(std::move(cf), err);
  };
  auto [ok, err] = parsed({"dir", "--address", "x"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ok.dir, "dir");
  EXPECT_EQ(ok.flags.Str("address"), "x");
  EXPECT_FALSE(ok.flags.asked_help);

  // No argument at all, a flag in first place and a lone dash all count as a missing directory.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--address", "x"}, {"-"}}) {
    EXPECT_EQ(parsed(args).second.Message(), "give the carrier directory");
  }
  // Parsing stops at "stray", so "--message m" would go unread. The error keeps a command from
  // running without flags the user believes were given.
  EXPECT_EQ(parsed({"dir", "--address", "a", "stray", "--message", "m"}).second.Message(),
            "unexpected argument \"stray\": only flags may follow the carrier directory, and the "
            "flags end there");
}

// A help word in the place of a flag's value is that value: after "--message", "-h" is text to
// record. Help can also be asked without naming a directory.
TEST(NewFlags, HelpIsAskedOnlyWhereAFlagOrTheDirectoryMayStand) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"help"}, true},
      {{"-h"}, true},
      {{"dir", "--help"}, true},
      {{"dir", "help"}, true},
      {{"dir", "--address", "a", "-h"}, true},
      {{"--address", "a", "--help"}, true},
      {{"dir", "--address", "help"}, false},
      {{"dir", "--message", "-h"}, false},
      {{"dir", "--address=--help"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandFlags cf = newFlags("write", c.args);
    cf.flags.String("address", "", "what this event is about");
    cf.flags.String("message", "", "text payload");
    base::Error err = cf.parseAfterDir();
    // Asking for help is no parse error: parseAfterDir only sets the mark, and passphrase()
    // answers it, which is why commands call that right after parsing.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(cf.flags.asked_help, c.help);
    if (c.help) {
      ::testing::internal::CaptureStdout();
      EXPECT_TRUE(base::Is(passphrase(cf.flags).error(), kAskedHelp));
      std::fflush(stdout);
      EXPECT_TRUE(::testing::internal::GetCapturedStdout().starts_with("velt write DIR [flags]"));
      EXPECT_FALSE(cf.flags.asked_help);  // the mark is forgotten once answered
    }
  }
}

class PassphraseSources : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELT_PASSPHRASE");
    unsetenv("VELT_PASSPHRASE_FILE");
  }
  // The variables are cleared after each test as well, so none of them leaks into tests outside
  // this fixture.
  void TearDown() override { SetUp(); }

  // Runs the search as a command would and folds both outcomes into one string, a failure marked
  // by "error: ", so each test needs a single comparison.
  std::string From(const std::string& flag_value) {
    CommandFlags cf = newFlags("write", {"dir", "--passphrase-file", flag_value});
    EXPECT_FALSE(cf.parseAfterDir());
    auto p = passphrase(cf.flags);
    return p.ok() ? std::string(base::AsText(p->view())) : "error: " + p.error().Message();
  }
  TempDir dir_;
};

// Files lose every trailing carriage return and line feed but keep their blanks, as " from env
// file " shows; the plain variable is taken as it is, line feed included. Each lookup removes
// VELT_PASSPHRASE from the environment, so it has to be set again before the next one.
TEST_F(PassphraseSources, FlagThenFileVariableThenPlainVariable) {
  Put(dir_ / "flag", "from flag\r\n\n\r");
  Put(dir_ / "env", " from env file \n");
  setenv("VELT_PASSPHRASE_FILE", (dir_ / "env").c_str(), 1);
  setenv("VELT_PASSPHRASE", "plain\n", 1);
  EXPECT_EQ(From(dir_ / "flag"), "from flag");
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr) << "taken out, though not used";
  setenv("VELT_PASSPHRASE", "plain\n", 1);
  EXPECT_EQ(From(""), " from env file ");
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr);
  setenv("VELT_PASSPHRASE_FILE", "", 1);
  setenv("VELT_PASSPHRASE", "plain\n", 1);
  EXPECT_EQ(From(""), "plain\n");
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr);
}

// VELT_PASSPHRASE is set throughout, yet a named file that cannot be opened is an error and no
// reason to fall back. Otherwise a mistyped path would quietly use a different passphrase.
TEST_F(PassphraseSources, UnreadableFileEndsTheSearch) {
  setenv("VELT_PASSPHRASE", "plain", 1);
  std::string missing = dir_ / "missing";
  EXPECT_EQ(From(missing), "error: open " + missing + ": no such file or directory");
  setenv("VELT_PASSPHRASE_FILE", missing.c_str(), 1);
  EXPECT_EQ(From(""), "error: open " + missing + ": no such file or directory");
}

TEST_F(PassphraseSources, OnlyARegularFileOfAtMostTheLimitIsRead) {
  setenv("VELT_PASSPHRASE", "plain", 1);
  std::string fifo = dir_ / "fifo";
  // Nothing ever writes to this fifo and /dev/zero never ends, so a plain blocking read would hang
  // on the first and not finish on the second. Both must be refused by their file type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(From(fifo), "error: " + fifo + " is not a regular file");
  EXPECT_EQ(From("/dev/zero"), "error: /dev/zero is not a regular file");
  Put(dir_ / "big", std::string(term::kPassphraseLimit + 1, 'x'));
  EXPECT_EQ(From(dir_ / "big"),
            "error: " + (dir_ / "big") + " is too large: 65537 bytes, over the limit of 65536");
}

// What the executable does first: afterwards no core file can be written,
// the process cannot be dumped, and the passphrase is out of the
// environment.
TEST(KeepSecretsInside, NoCoreFileNoDumpAndNoPassphraseInTheEnvironment) {
  setenv("VELT_PASSPHRASE", "kept inside", 1);
  // This acts on the whole test process and is not undone: tests that run later also do so without
  // core files.
  KeepSecretsInside();
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  struct rlimit core {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  EXPECT_EQ(core.rlim_cur, 0u);
  // The hard limit matters as well as the soft one, since a process may raise its soft limit up to
  // the hard one.
  EXPECT_EQ(core.rlim_max, 0u);
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr);
  term::forgetPassphraseFromEnvironment();
}

TEST(Openable, TakesSurfaceFlagsFoldersAndPaths) {
  TempDir dir;
  struct Case {
    std::string word;
    bool want;
  } cases[] = {
      {"-c", true},        {"-mount", true},   {"--mount", true}, {"-library", true},
      {"--library", true}, {dir.path(), true}, {"a/b", true},     {"~", true},
      {"~/v", true},       {"~v", false},      {"vault~", false}, {"nothing-here", false},
      {"--plain", false},
  };
  // A slash is enough to make a path, so "a/b" need not exist, while a bare word must be an
  // existing folder. The tilde counts alone or before a slash, not in "~v" or "vault~".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(openable(c.word), c.want);
  }
  // A plain word before one of the surface's flags names a vault yet to be
  // made; before anything else it does not.
  const std::tuple<std::string, Args, bool> followed[] = {
      {"vault", {"-c", "see the ledgers"}, true},
      {"vault", {"--library=lib"}, true},
      {"vault", {"-plain", "-mount", "m"}, true},
      {"vault", {"--message", "m"}, false},
      {"vault", {"-cc"}, false},
      {"-x", {"-c", "s"}, false},
      {"", {"-c", "s"}, false},
  };
  // A surface flag is found behind another flag, as in "-plain -mount m", and with its value
  // attached, but "-cc" is not taken for "-c". Every case has at least one following argument,
  // which rest[0] relies on.
  for (const auto& [word, rest, want] : followed) {
    SCOPED_TRACE(word + " " + rest[0]);
    EXPECT_EQ(openable(word, rest), want);
  }
}

TEST(Warnings, PrintOnePerLine) {
  ::testing::internal::CaptureStderr();
  printWarnings({base::Error::New("oracle sundial: unplugged"),
                 base::Error::New("oracle hollow: bad claim size (0)")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: oracle sundial: unplugged\n"
            "warning: oracle hollow: bad claim size (0)\n");
}

TEST(Preview, ShowsTextAndTurnsAnythingElseIntoBytes) {
  // A line feed becomes a blank, but one tab, other control character, direction mark, replacement
  // character or invalid byte turns the whole payload into hex, cut after 12 bytes. Some literals
  // are split because a hex escape takes in every hex digit after it: "\x9b31m" in one piece would
  // not be the byte 9b and then "31m".
  struct Case {
    std::string payload, want;
  } cases[] = {
      {"", ""},
      {"two\nwords", "two words"},
      {"a\tb", "<3 bytes> 610962"},
      {"a\rb", "<3 bytes> 610d62"},
      {std::string(16, '\x01'), "<16 bytes> 010101010101010101010101..."},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::string(40, 'x') + "..."},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"abc\xe2\x80\xae", "<6 bytes> 616263e280ae"},
      {"\xef\xbf\xbd", "<3 bytes> efbfbd"},
      {"\xff", "<1 bytes> ff"},
      {"x\x7f", "<2 bytes> 787f"},
      {"csi \xc2\x9b"
       "31m",
       "<9 bytes> 63736920c29b33316d"},  // C1 as UTF-8
      {"\x9b"
       "31m",
       "<4 bytes> 9b33316d"},  // a lone C1 byte
      {"next\xc2\x85line", "<10 bytes> 6e657874c2856c696e65"},
      {"\xe2\x81\xa6isolate", "<10 bytes> e281a669736f6c617465"},
      {"\xc2\xa0no-break", "\xc2\xa0no-break"},  // U+00A0 is the first after C1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(preview(base::AsBytes(c.payload)), c.want);
  }
  std::string accents;
  for (int i = 0; i < 41; ++i) {
    accents += "\xc3\xa9";
  }
  // The limit counts characters, not bytes: each accent takes two bytes, so the 40 that are kept
  // of 41 make 80 bytes. A cut at 40 bytes would show only 20.
  EXPECT_EQ(preview(base::AsBytes(accents)), accents.substr(0, 80) + "...");
}

}  // namespace
}  // namespace velt::cli
