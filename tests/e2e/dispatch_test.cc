// The entry of the executable: dispatch, usage, help, version, unknown words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "cli/usage.h"
#include "run.h"

namespace velt::e2e {
namespace {

// Asked for, the usage is the answer, on standard output: `velt help | less`
// shows it.
TEST(Dispatch, HelpWordsPrintTheUsageOnStandardOutput) {
  for (const char* word : {"help", "-h", "--help"}) {
    SCOPED_TRACE(word);
    Outcome r = Velt({word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, cli::kUsage);
    EXPECT_EQ(r.err, "");
  }
}

// A word that is no command gets one line: the command it is nearest to,
// when one is close, and where the commands are listed.
TEST(Dispatch, UnknownWordGetsOneLineWithTheNearestCommand) {
  // Covers swapped, missing and extra letters, a bare start of a command, and words too far from
  // any command to get a suggestion. The tab must come out as the two characters \t, which keeps
  // the message on one line, and a word of 5000 letters is repeated whole.
  const std::pair<std::string, std::string> cases[] = {
      {"wrtie", "unknown command \"wrtie\": did you mean write? velt help lists them\n"},
      {"writ", "unknown command \"writ\": did you mean write? velt help lists them\n"},
      {"verfy", "unknown command \"verfy\": did you mean verify? velt help lists them\n"},
      {"covenant", "unknown command \"covenant\": did you mean covenants? velt help lists them\n"},
      {"hlep", "unknown command \"hlep\": did you mean help? velt help lists them\n"},
      {"--verison",
       "unknown command \"--verison\": did you mean --version? velt help lists them\n"},
      // A start of a command is near it, however many letters are missing.
      {"annou", "unknown command \"annou\": did you mean announce? velt help lists them\n"},
      {"frobnicate", "unknown command \"frobnicate\": velt help lists them\n"},
      {"x", "unknown command \"x\": velt help lists them\n"},
      {"bad\tword", "unknown command \"bad\\tword\": velt help lists them\n"},
      {std::string(5000, 'w'),
       "unknown command \"" + std::string(5000, 'w') + "\": velt help lists them\n"},
  };
  for (const auto& [word, said] : cases) {
    // Cuts the word for the trace, or the 5000-letter case would flood a failure report.
    SCOPED_TRACE(word.substr(0, 20));
    Outcome r = Velt({word});
    // An unknown word ends with 2, while a known command that fails ends with 1, so scripts can
    // tell the two apart.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, said);
  }
}

TEST(Dispatch, UsageTextHasItsFortyFourLines) {
  std::string usage = cli::kUsage;
  // Counts newlines. The text ends with one, so the count equals the number of lines, and a line
  // added to the usage needs this number raised.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 44);
  EXPECT_TRUE(usage.starts_with("velt - personal event ledger\n\n"));
  EXPECT_NE(usage.find("\n  velt share     DIR --to HEXKEY [--scope ADDR | --room ID] "
                       "[--seal-to HEXKEY] [--root-key FILE]\n"),
            std::string::npos);
  EXPECT_TRUE(usage.ends_with("recorded\nuntil you record it.\n"));
}

// Asks for help in four places: straight after the command, as a long flag, as a plain word after
// the directory, and behind other flags. All must print the same help and leave the directory
// empty, so the request wins over the work the other arguments describe.
TEST(Dispatch, CommandHelpPrintsItsFlagsAndTouchesNothing) {
  TempDir dir;
  // The first element names its type so that the compiler can deduce the list's element type; the
  // bare braces after it then convert to it.
  for (std::vector<std::string> args : {std::vector<std::string>{"write", "-h"},
                                        {"write", "--help"},
                                        {"write", dir.path(), "help"},
                                        {"write", dir.path(), "--address", "x", "-h"}}) {
    SCOPED_TRACE(args.back());
    Outcome r = Velt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("velt write DIR [flags]\n\n")) << r.out;
    for (const char* flag : {"--address", "--verb", "--message", "--payload-file", "--key",
                             "--branch", "--passphrase-file"}) {
      EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
    }
    EXPECT_NE(r.out.find("what this event is about"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Every command answers -h on standard output with status 0 and its own
// usage line, touching nothing.
TEST(Dispatch, EveryCommandAnswersHelpOnStandardOutput) {
  TempDir dir;
  // The bond commands take two words before the help word. The space that ends each expected start
  // keeps a longer command name from passing for a shorter one.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"init", "-h"}, "velt init "},
      {{"write", "-h"}, "velt write "},
      {{"grant", "-h"}, "velt grant "},
      {{"revoke", "-h"}, "velt revoke "},
      {{"merge", "-h"}, "velt merge "},
      {{"log", "-h"}, "velt log "},
      {{"verify", "-h"}, "velt verify "},
      {{"branch", "-h"}, "velt branch "},
      {{"keys", "-h"}, "velt keys "},
      {{"share", "-h"}, "velt share "},
      {{"unshare", "-h"}, "velt unshare "},
      {{"covenants", "-h"}, "velt covenants "},
      {{"bond", "leaf", "-h"}, "velt bond leaf "},
      {{"bond", "accept", "--help"}, "velt bond accept "},
      {{"bond", "standing", "help"}, "velt bond standing "},
      {{"bind", "-h"}, "velt bind "},
      {{"bound", "--help"}, "velt bound "},
      {{"announce", "-h"}, "velt announce "},
      {{"show", "-h"}, "velt show "},
      {{"daemon", "-h"}, "velt daemon "},
      {{"daemon", dir.path(), "-h"}, "velt daemon "},
  };
  for (const auto& [args, starts] : cases) {
    // Reads two words without a check, so each row needs at least two.
    SCOPED_TRACE(args[0] + " " + args[1]);
    Outcome r = Velt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(starts)) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A flag in the place of the directory is not taken for one: `write --address x` gets the same
// words as `write` alone.
TEST(Dispatch, CarrierCommandWithoutADirectoryFails) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"write", "--address", "x"}, {"write"}}) {
    Outcome r = Velt(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: give the carrier directory\n");
  }
}

// The mistake is named twice, first above the flag list and again as the last line, where it is
// still in view after a long list. The flag is reported with one dash although two were typed.
TEST(Dispatch, UndefinedFlagIsReportedWithTheFlagList) {
  TempDir dir;
  Outcome r = Velt({"write", dir.path(), "--frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "") << "usage after a mistake stays on standard error";
  EXPECT_TRUE(
      r.err.starts_with("flag provided but not defined: -frobnicate\n"
                        "velt write DIR [flags]\n\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("error: flag provided but not defined: -frobnicate\n")) << r.err;
}

// Arguments after the word are warned about on standard error but change neither the status nor
// the facts printed.
TEST(Dispatch, VersionPrintsItsFactsAndWarnsAboutArguments) {
  for (const char* word : {"version", "--version", "-version", "-v"}) {
    SCOPED_TRACE(word);
    Outcome r = Velt({word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("velt        ")) << r.out;
    EXPECT_NE(r.out.find("\ntarget      linux/"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nwrites      VLT2\nname size   32 bytes\n")) << r.out;
  }
  Outcome extra = Velt({"version", "extra"});
  EXPECT_EQ(extra.status, 0);
  EXPECT_EQ(extra.out, Velt({"version"}).out);
  EXPECT_EQ(extra.err, "version takes no arguments\n");
  // An empty argument does not count as one, so no warning appears.
  EXPECT_EQ(Velt({"version", ""}).err, "");
}

// Checks only who takes the words, so no passphrase is given: a word accepted as a place to open
// stops with 1 at the missing passphrase, while a lone flag or no word at all ends with 2 and a
// usage text.
TEST(Dispatch, OpenableWordsGoToTheSentenceSurface) {
  TempDir dir;
  // The bare word "vault" is openable only because this folder exists where the command runs;
  // "./x" and "~/v" are taken by their form, with nothing there.
  std::filesystem::create_directory(dir / "vault");
  Options in_dir;
  in_dir.cwd = dir.path();
  const std::string no_passphrase = "no — a passphrase is needed and there is no terminal";
  const std::string usage = "velt - the sentence surface of Velt";
  const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
      {{}, 2, "velt — your event ledger."},
      {{"~"}, 1, no_passphrase},
      {{"~/v"}, 1, no_passphrase},
      {{"./x"}, 1, no_passphrase},
      {{"vault"}, 1, no_passphrase},
      {{"-c"}, 2, usage},  // its sentence is missing
      {{"--mount"}, 2, usage},
  };
  for (const auto& [args, status, said] : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    Outcome r = Velt(args, in_dir);
    // Not an unknown command: the surface takes them.
    EXPECT_EQ(r.status, status);
    // The status can't settle it, since an unknown command ends with 2 as well; the words have to
    // be looked at.
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  }
}

// A vault named by a bare name in the working folder is the vault ./NAME
// names: made by the sentence that makes its first ledger, then opened. A
// command word runs its command even where a folder has its name, and a
// word that is neither stays an unknown command.
TEST(Dispatch, ABareNameBeforeTheSurfacesFlagsIsTheVaultInTheWorkingFolder) {
  TempDir dir;
  Options o = WithPassphrase("bare names");
  o.cwd = dir.path();
  // No folder A exists yet. The flag after the name is what sends it to the surface, and the
  // sentence then makes the folder.
  Outcome made = Velt({"A", "-c", "open a new ledger named home"}, o);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "A/ledgers/home"));
  // The same vault reached by its bare name, with another flag first, and by its path; each must
  // show the ledger made above.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A", "-c", "see the ledgers"},
        {"A", "-library", dir / "lib", "-c", "see the ledgers"},
        {"./A", "-c", "see the ledgers"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Outcome seen = Velt(args, o);
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_NE(seen.out.find("— home · anchor "), std::string::npos) << seen.out;
  }
  // Written with ./ to get past the command of the same name. The folder log now exists, so the
  // next run shows that the bare word still means the command, which refuses -c as a flag it does
  // not know.
  ASSERT_EQ(Velt({"./log", "-c", "open a new ledger named home"}, o).status, 0);
  Outcome command = Velt({"log", "-c", "see the ledgers"}, o);
  EXPECT_NE(command.err.find("flag provided but not defined: -c"), std::string::npos)
      << command.err;
  EXPECT_EQ(command.out.find("home · anchor"), std::string::npos) << command.out;
  // Neither a command, nor a folder here, nor followed by a flag of the surface. It must also not
  // create the folder, as the A above did.
  Outcome neither = Velt({"B"}, o);
  EXPECT_EQ(neither.status, 2);
  EXPECT_EQ(neither.err, "unknown command \"B\": velt help lists them\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "B"));
}

}  // namespace
}  // namespace velt::e2e
