// The passphrase asked on a real terminal (tmux): echo off, the answer used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "run.h"
#include "terminal.h"

namespace velt::e2e {
namespace {

// Runs velt on a tmux terminal and judges it by the text on the screen: a test waits for a prompt,
// answers it, and waits for the next text before it looks further. Where a finished carrier or
// vault is needed beforehand, Velt makes it with WithPassphrase, so that the prompt belongs to the
// command under test. Waiting comes before typing because keys sent ahead of the prompt may be
// echoed by the terminal itself; one test sends them early on purpose. Tests share no state, as
// each makes its own TempDir, and those that need tmux skip without it.
TEST(Prompt, AsksOnTheTerminalWithoutEchoingTheAnswer) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string dir = tmp / "c";
  ASSERT_EQ(Velt({"init", dir, "--message", "m"}, WithPassphrase("s3cret words")).status, 0);
  const char* bin = std::getenv("VELT_BIN");
  // Both variables are taken out of the environment, or a passphrase inherited from the test run
  // could answer in place of the prompt.
  Terminal term("env -u VELT_PASSPHRASE -u VELT_PASSPHRASE_FILE " + std::string(bin) + " verify " +
                dir);
  ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
  term.Type("s3cret words");
  // The verdict shows that the typed words opened the carrier, and waiting for it means the screen
  // has gone past the answer before it is searched for an echo.
  ASSERT_TRUE(term.WaitFor("ok        every event on this carrier verifies")) << term.Screen();
  // The first word alone is looked for, so an echo of part of the answer is found too.
  EXPECT_EQ(term.Screen().find("s3cret"), std::string::npos) << term.Screen();
}

TEST(Prompt, AnEmptyAnswerIsNoPassphrase) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  const char* bin = std::getenv("VELT_BIN");
  // The directory is empty and holds no carrier, yet the error expected is about the passphrase:
  // the empty answer is refused before the directory matters.
  Terminal term("env -u VELT_PASSPHRASE -u VELT_PASSPHRASE_FILE " + std::string(bin) + " verify " +
                tmp.path());
  ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
  term.Type("");
  EXPECT_TRUE(term.WaitFor("error: no passphrase was given")) << term.Screen();
}

// The command line that runs velt on the terminal with no passphrase in the
// environment.
std::string OnTerminal(const std::string& args) {
  // The arguments are pasted into a shell command line as they are, so a caller quotes whatever
  // holds spaces, as in -c 'see the ledger'. VELT_BIN has to be set, since a std::string cannot be
  // made from a null pointer.
  return "env -u VELT_PASSPHRASE -u VELT_PASSPHRASE_FILE " + std::string(std::getenv("VELT_BIN")) +
         " " + args;
}

TEST(Prompt, InitAsksTwiceAndMakesNothingWhenTheAnswersDiffer) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string dir = tmp / "c";
  {
    // The inner scope ends this terminal before the second attempt starts on the same directory.
    Terminal term(OnTerminal("init " + dir + " --message m"));
    ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
    term.Type("first words");
    ASSERT_TRUE(term.WaitFor("passphrase again:")) << term.Screen();
    // Two letters are swapped, so both answers have the same length and the same letters and
    // differ in their order alone.
    term.Type("first wrods");
    ASSERT_TRUE(term.WaitFor("error: the two passphrases differ; nothing was made"))
        << term.Screen();
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
  Terminal term(OnTerminal("init " + dir + " --message m"));
  ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
  term.Type("first words");
  ASSERT_TRUE(term.WaitFor("passphrase again:")) << term.Screen();
  term.Type("first words");
  ASSERT_TRUE(term.WaitFor("branch     main")) << term.Screen();
  // The same words given without a terminal open the carrier, so the typed answer was sealed as it
  // stands, with no line ending kept in it.
  EXPECT_EQ(Velt({"verify", dir}, WithPassphrase("first words")).status, 0);
}

TEST(Prompt, AnInterruptAtThePromptGivesTheTerminalItsEchoBack) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  // In the command below, tr puts each stty setting on a line of its own and grep -x wants the
  // whole line, so -echo is not confused with settings such as -echonl. The -- keeps grep from
  // reading -echo as an option.
  TempDir tmp;
  // The shell ignores the interrupt, so that it goes on to report the
  // terminal's echo once velt has ended.
  Terminal term("trap '' INT; " + OnTerminal("verify " + tmp.path()) +
                "; echo \"ended $?\"; stty -a | tr ' ;' '\\n\\n' | grep -qx -- -echo && echo "
                "ECHO-OFF || echo ECHO-ON");
  ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
  // A signal the shell ignores is ignored in the programs it starts as well, so velt has to deal
  // with Ctrl-C itself to end here.
  term.Press("C-c");
  // This is the beginning of both possible reports, so the wait ends either way and the last check
  // tells them apart.
  ASSERT_TRUE(term.WaitFor("ECHO-")) << term.Screen();
  // By shell convention 130 is 128 plus 2, the number of SIGINT.
  EXPECT_NE(term.Screen().find("ended 130"), std::string::npos) << term.Screen();
  EXPECT_NE(term.Screen().find("ECHO-ON"), std::string::npos) << term.Screen();
}

TEST(Prompt, EndOfInputIsTheReadErrorAndTypeAheadIsKept) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  {
    Terminal term(OnTerminal("verify " + tmp.path()));
    ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
    // Ctrl-D on an empty line makes the read return nothing, which is told apart from a bare
    // Enter: that one gives "no passphrase was given".
    term.Press("C-d");
    EXPECT_TRUE(term.WaitFor("error: read /dev/tty: EOF")) << term.Screen();
  }
  std::string dir = tmp / "c";
  ASSERT_EQ(Velt({"init", dir, "--message", "m"}, WithPassphrase("early words")).status, 0);
  // Typed before velt asks: the answer is still there when it does.
  Terminal term("sleep 1; " + OnTerminal("verify " + dir));
  // There is no wait for the prompt here. The keys land in the terminal's input queue during the
  // sleep, and velt would lose them if it flushed the queue when turning echo off.
  term.Type("early words");
  EXPECT_TRUE(term.WaitFor("ok        every event on this carrier verifies")) << term.Screen();
}

TEST(Prompt, TheSurfaceOnATerminalAsksThePassphraseThenGreetsAndTakesSentences) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = tmp / "vault";
  ASSERT_EQ(
      Velt({vault, "-c", "open a new ledger named home"}, WithPassphrase("vault words")).status, 0);
  {
    Terminal term(OnTerminal(vault + " -c 'see the ledger'"));
    ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
    term.Type("vault words");
    // Opening the ledger recorded one event and nothing was written after it, hence one event and
    // one head.
    ASSERT_TRUE(term.WaitFor("1 event, 1 head, all verified.")) << term.Screen();
  }
  Terminal term(OnTerminal(vault + " -plain"));
  ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
  term.Type("vault words");
  ASSERT_TRUE(term.WaitFor("\"?\" lists the sentences. \"go\" leaves.")) << term.Screen();
  EXPECT_NE(term.Screen().find("velt — your event ledger.  vault: " + vault), std::string::npos);
  // This sentence starts a draft and records nothing; the bare "write" that follows records it.
  term.Type("write at notes: from a terminal");
  ASSERT_TRUE(term.WaitFor("nothing is recorded yet")) << term.Screen();
  term.Type("write");
  ASSERT_TRUE(term.WaitFor("written. ")) << term.Screen();
  term.Type("go");
  ASSERT_TRUE(term.WaitFor("gone. The ledger is closed, everything where it was."))
      << term.Screen();
  // Both words are searched for together, because "vault" alone also stands in the greeting.
  EXPECT_EQ(term.Screen().find("vault words"), std::string::npos);
}

TEST(Prompt, ANewPassphraseIsAskedTwiceAndTheTwoMustAgree) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string dir = tmp / "c";
  ASSERT_EQ(Velt({"init", dir, "--message", "m"}, WithPassphrase("old words")).status, 0);
  // The current passphrase comes from a file, so the first prompt on the terminal is the one for
  // the new passphrase.
  WriteFile(tmp / "old", "old words");
  {
    Terminal term(OnTerminal("passphrase " + dir + " --passphrase-file " + (tmp / "old")));
    ASSERT_TRUE(term.WaitFor("new passphrase:")) << term.Screen();
    term.Type("new words");
    ASSERT_TRUE(term.WaitFor("the new passphrase again:")) << term.Screen();
    term.Type("other words");
    ASSERT_TRUE(term.WaitFor("error: the two passphrases differ; nothing was changed"))
        << term.Screen();
  }
  EXPECT_EQ(Velt({"verify", dir}, WithPassphrase("old words")).status, 0);
  {
    Terminal term(OnTerminal("passphrase " + dir + " --passphrase-file " + (tmp / "old")));
    ASSERT_TRUE(term.WaitFor("new passphrase:")) << term.Screen();
    term.Type("new words");
    ASSERT_TRUE(term.WaitFor("the new passphrase again:")) << term.Screen();
    term.Type("new words");
    ASSERT_TRUE(term.WaitFor("passphrase changed")) << term.Screen();
    EXPECT_EQ(term.Screen().find("new words"), std::string::npos) << term.Screen();
  }
  EXPECT_EQ(Velt({"verify", dir}, WithPassphrase("new words")).status, 0);
}

// A recovery after "forgetting" the passphrase: the recovery key made
// before, typed on the terminal (one group mistyped first, which is caught),
// then a new passphrase twice; the ledger is whole under it, the recovery
// key is never echoed, and the key is never taken as an argument.
TEST(Prompt, ARecoveryKeyTypedOnTheTerminalSetsANewPassphrase) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string dir = tmp / "c";
  Options pass = WithPassphrase("words soon forgotten");
  ASSERT_EQ(Velt({"init", dir, "--message", "m"}, pass).status, 0);
  ASSERT_EQ(Velt({"write", dir, "--address", "a", "--message", "kept"}, pass).status, 0);
  // Taken before the recovery key is made, so the comparison at the end also shows that neither
  // making the key nor using it changed the log.
  const std::string log = Velt({"log", dir}, pass).out;
  Outcome made = Velt({"recovery", dir}, pass);
  ASSERT_EQ(made.status, 0) << made.err;
  std::smatch m;
  // Sixteen groups of four digits with a hyphen and one last group make 17 groups, 84 characters,
  // alone on an indented line.
  ASSERT_TRUE(std::regex_search(made.out, m, std::regex("\n  ((?:[0-9a-f]{4}-){16}[0-9a-f]{4})\n")))
      << made.out;
  const std::string key = m[1];
  std::string mistyped = key;
  // Characters 0 to 3 are the first group and 4 is the hyphen, so 5 begins the second. The new
  // digit differs from the old one and is still hexadecimal, so the group is wrong without holding
  // a bad character.
  mistyped[5] = mistyped[5] == '0' ? '1' : '0';  // the second group
  {
    Terminal term(OnTerminal("recover " + dir + " --key -"));
    ASSERT_TRUE(term.WaitFor("recovery key:")) << term.Screen();
    term.Type(mistyped);
    ASSERT_TRUE(term.WaitFor("error: recovery key: a group is mistyped")) << term.Screen();
  }
  {
    Terminal term(OnTerminal("recover " + dir + " --key -"));
    ASSERT_TRUE(term.WaitFor("recovery key:")) << term.Screen();
    term.Type(key);
    ASSERT_TRUE(term.WaitFor("new passphrase:")) << term.Screen();
    term.Type("remembered words");
    ASSERT_TRUE(term.WaitFor("the new passphrase again:")) << term.Screen();
    term.Type("remembered words");
    ASSERT_TRUE(term.WaitFor("recovered: the recovery key opened this carrier")) << term.Screen();
    // Nine characters are two groups with their hyphen, short enough to be found even if an echoed
    // key were broken across screen lines.
    EXPECT_EQ(term.Screen().find(key.substr(0, 9)), std::string::npos) << term.Screen();
  }
  EXPECT_EQ(Velt({"log", dir}, WithPassphrase("remembered words")).out, log);
  // Recovery also shuts out the forgotten passphrase.
  EXPECT_NE(Velt({"log", dir}, pass).status, 0);
  // The key opens it again; it is no argument.
  Outcome as_argument = Velt({"recover", dir, key}, {});
  EXPECT_NE(as_argument.status, 0);
}

// "make a recovery key" in a vault: one key, and it recovers every ledger.
TEST(Prompt, OneRecoveryKeyOfAVaultRecoversEveryLedger) {
  TempDir tmp;
  std::string vault = tmp / "vault";
  Options made = WithPassphrase("vault words",
                                "open a new ledger named home\nopen a new ledger named trips\n");
  ASSERT_EQ(Velt({vault}, made).status, 0);
  Outcome said = Velt({vault, "-c", "make a recovery key"}, WithPassphrase("vault words"));
  ASSERT_EQ(said.status, 0) << said.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said.out, m, std::regex("\n  ((?:[0-9a-f]{4}-){16}[0-9a-f]{4})\n")))
      << said.out;
  EXPECT_NE(said.out.find("a recovery key for 2 ledgers, shown this once"), std::string::npos);
  // The key and the new passphrase are read from files that end in a newline, so no terminal is
  // needed here.
  WriteFile(tmp / "key", m[1].str() + "\n");
  WriteFile(tmp / "next", "new vault words\n");
  for (const char* name : {"home", "trips"}) {
    std::string ledger = vault + "/ledgers/" + name;
    Outcome r =
        Velt({"recover", ledger, "--key", tmp / "key", "--new-passphrase-file", tmp / "next"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(Velt({"log", ledger}, WithPassphrase("new vault words")).status, 0) << name;
  }
  Outcome seen = Velt({vault, "-c", "see the ledgers"}, WithPassphrase("new vault words"));
  EXPECT_EQ(seen.status, 0) << seen.err;
  // A ledger that does not open is listed as "shut", so its absence means both opened with the new
  // passphrase.
  EXPECT_EQ(seen.out.find("shut"), std::string::npos) << seen.out;
  // velt slots: each way's kind, when it was made and whether it is retired,
  // nothing else.
  Outcome slots = Velt({"slots", vault + "/ledgers/home"}, WithPassphrase("new vault words"));
  EXPECT_EQ(slots.status, 0) << slots.err;
  const std::string when = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC";
  // The match has to cover the whole output, so a third line or one more field fails it.
  EXPECT_TRUE(std::regex_match(slots.out, std::regex("passphrase  made " + when +
                                                     "  in use\n"
                                                     "recovery    made " +
                                                     when + "  in use\n")))
      << slots.out;
  EXPECT_EQ(Velt({"slots", tmp / "nowhere"}, WithPassphrase("x")).status, 1);
}

}  // namespace
}  // namespace velt::e2e
