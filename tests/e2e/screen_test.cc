// The gate and the full screen on a real terminal (tmux): a vault made and
// opened, sentences said and recorded, the menu, views and sizes, and the
// terminal given back however velt ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/io.h"
#include "carrier/carrier.h"
#include "crypto/ed25519.h"
#include "event/event.h"
#include "gone.h"
#include "run.h"
#include "store/fs.h"
#include "terminal.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kPass[] = "screen words";

std::string Bin() { return std::getenv("VELT_BIN"); }

// After velt ends, the window says how it ended and whether the terminal
// echoes and reads lines again.
const std::string kAfter =
    "; echo \"ended $?\"; "
    "stty -a | tr ' ;' '\\n\\n' | grep -qx -- -echo && echo ECHO-OFF || echo ECHO-ON; "
    "stty -a | tr ' ;' '\\n\\n' | grep -qx -- -icanon && echo LINES-OFF || echo LINES-ON";

// velt with `args` on the terminal, in surroundings without a desktop and,
// unless `pass` is given, without a passphrase.
std::string Command(const std::string& args, const std::string& pass = "",
                    const std::string& env = "") {
  std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u VELT_PASSPHRASE -u VELT_PASSPHRASE_FILE -u NO_COLOR ";
  if (!pass.empty()) {
    command += "VELT_PASSPHRASE=" + Terminal::Quote(pass) + " ";
  }
  return command + env + " " + Bin() + " " + args + kAfter;
}

// A vault with one ledger "home", made by sentence.
std::string NewVault(const TempDir& tmp) {
  std::string vault = tmp / "vault";
  Outcome made = Velt({vault, "-c", "open a new ledger named home"}, WithPassphrase(kPass));
  EXPECT_EQ(made.status, 0) << made.err;
  return vault;
}

// The velt process whose arguments hold `marker`, or -1.
int FindVelt(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.starts_with(Bin() + '\0') && cmdline.find(marker) != std::string::npos) {
      return std::atoi(entry.path().filename().c_str());
    }
  }
  return -1;
}

// Waits until the screen shows `text` `n` times.
bool WaitForCount(Terminal& term, const std::string& text, size_t n) {
  for (int i = 0; i < 200; ++i) {
    std::string screen = term.Screen();
    size_t count = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) {
      ++count;
    }
    if (count >= n) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether the terminal is as it was: off the alternate screen, echoing,
// reading lines.
void ExpectGivenBack(Terminal& term, const std::string& ended) {
  ASSERT_TRUE(term.WaitFor("LINES-")) << term.Screen();
  std::string screen = term.Screen();
  EXPECT_NE(screen.find(ended), std::string::npos) << screen;
  EXPECT_NE(screen.find("ECHO-ON"), std::string::npos) << screen;
  EXPECT_NE(screen.find("LINES-ON"), std::string::npos) << screen;
  EXPECT_FALSE(term.Alternate());
}

TEST(Screen, TheGateMakesAVaultAndTheScreenRecordsWhatIsSaid) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = tmp / "new velt";
  Terminal term(Command(""));
  ASSERT_TRUE(term.WaitFor("folder:")) << term.Screen();
  EXPECT_NE(
      term.Screen().find("Choose the folder that is your Velt, or an empty one to make it in."),
      std::string::npos);
  term.Type(vault);
  ASSERT_TRUE(
      term.WaitFor("there is no folder at " + vault + ". Make it, and your Velt in it? [y/N]"))
      << term.Screen();
  term.Type(" Y ");
  ASSERT_TRUE(term.WaitFor("free here)")) << term.Screen();
  term.Type("9000T");
  ASSERT_TRUE(term.WaitFor("and you set aside 9000 TB. Nothing would hold it.")) << term.Screen();
  term.Type("lots");
  ASSERT_TRUE(term.WaitFor("\"lots\" does not begin with a number")) << term.Screen();
  term.Type("1M");
  ASSERT_TRUE(term.WaitFor("choose a passphrase — there is no recovery without it:"))
      << term.Screen();
  term.Type("new words");
  ASSERT_TRUE(term.WaitFor("the same passphrase again:")) << term.Screen();
  term.Type("new words");
  ASSERT_TRUE(term.WaitFor("the name Velt will know you by:")) << term.Screen();
  term.Type("owner");
  ASSERT_TRUE(term.WaitFor("ledger owner")) << term.Screen();
  EXPECT_TRUE(term.Alternate());
  EXPECT_NE(term.Screen().find("ROOM"), std::string::npos) << term.Screen();

  term.Type("write at notes: from the screen");
  ASSERT_TRUE(term.WaitFor("nothing is recorded yet")) << term.Screen();
  EXPECT_NE(term.Screen().find("▸ a sentence is waiting"), std::string::npos) << term.Screen();
  term.Type("write");
  ASSERT_TRUE(term.WaitFor("written. ")) << term.Screen();
  ASSERT_TRUE(term.WaitFor("“from the screen”")) << term.Screen();

  // The menu: "/" on the empty prompt, a word to find, Enter to choose.
  term.Keys("/");
  ASSERT_TRUE(term.WaitFor("SENTENCES · 8 VERBS")) << term.Screen();
  term.Keys("take");
  ASSERT_TRUE(term.WaitFor("2 of 24 sentences")) << term.Screen();
  term.Press("Enter");
  ASSERT_TRUE(term.WaitFor("› take back the grant █")) << term.Screen();
  EXPECT_NE(term.Screen().find("▸ 3 authority"), std::string::npos) << term.Screen();
  term.Press("Escape");
  ASSERT_TRUE(term.WaitFor("say a sentence, or / for the list")) << term.Screen();

  // Views by number and by tab.
  term.Keys("1");
  ASSERT_TRUE(term.WaitFor("▸ 1 ledger")) << term.Screen();
  term.Press("Tab");
  ASSERT_TRUE(term.WaitFor("NO SENTENCE IS WAITING")) << term.Screen();
  EXPECT_NE(term.Screen().find("▸ 2 sentence"), std::string::npos);

  // The screen holds the terminal: a new passphrase is not asked on it.
  term.Type("change the passphrase");
  ASSERT_TRUE(term.WaitFor("the full screen cannot ask for a new passphrase")) << term.Screen();

  // Smaller windows: the standing panel goes, then the boxes.
  term.Resize(70, 24);
  ASSERT_TRUE(term.WaitGone("STANDING", 3)) << term.Screen();
  EXPECT_NE(term.Screen().find("╭─ SAY ONE SENTENCE"), std::string::npos) << term.Screen();
  term.Resize(44, 20);
  ASSERT_TRUE(term.WaitFor("◇ VELT  ledger owner", 3)) << term.Screen();
  term.Resize(120, 30);
  ASSERT_TRUE(term.WaitFor("STANDING", 3)) << term.Screen();

  term.Type("go");
  ExpectGivenBack(term, "ended 0");
  std::string screen = term.Screen();
  EXPECT_NE(screen.find("made. Your Velt is at"), std::string::npos) << screen;
  EXPECT_NE(screen.find("gone. The ledger is closed, everything where it was."), std::string::npos)
      << screen;

  Outcome read = Velt({vault, "-c", "read velt"}, WithPassphrase("new words"));
  EXPECT_NE(read.out.find("open a new ledger named owner\nreserving 1 MB"), std::string::npos)
      << read.out << read.err;
  read = Velt({vault, "-c", "read notes"}, WithPassphrase("new words"));
  EXPECT_NE(read.out.find("from the screen"), std::string::npos) << read.out << read.err;
}

// The row of the screen holding `text`, or -1.
int RowOf(const std::string& screen, const std::string& text) {
  size_t at = screen.find(text);
  if (at == std::string::npos) {
    return -1;
  }
  return static_cast<int>(std::count(screen.begin(), screen.begin() + at, '\n'));
}

std::string Row(const std::string& screen, int row) {
  size_t at = 0;
  for (int i = 0; i < row && at != std::string::npos; ++i) {
    at = screen.find('\n', at);
    at = at == std::string::npos ? at : at + 1;
  }
  return at == std::string::npos ? "" : screen.substr(at, screen.find('\n', at) - at);
}

// A ledger longer than the screen's window of events: the ledger view pages
// to older events and back, reaches the genesis, the standing panel fits
// beside it, and a sentence longer than the prompt shows its end.
TEST(Screen, PagesThroughTheWholeLedgerAndShowsTheEndOfALongSentence) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = tmp / "vault";
  fs::create_directories(vault + "/ledgers");
  Outcome made = Velt({"init", vault + "/ledgers/home", "--message",
                       "open a new ledger named home\nreserving 1 GB"},
                      WithPassphrase(kPass));
  ASSERT_EQ(made.status, 0) << made.err;
  std::string sentences;
  for (int i = 1; i <= 44; ++i) {
    sentences +=
        "write at notes/" + std::to_string(i) + ": event number " + std::to_string(i) + "\nwrite\n";
  }
  Outcome written = Velt({vault}, WithPassphrase(kPass, sentences));
  ASSERT_EQ(written.status, 0) << written.err;

  Terminal term(Command(Terminal::Quote(vault), kPass), 120, 40);
  ASSERT_TRUE(term.WaitFor("“event number 44”")) << term.Screen();
  std::string screen = term.Screen();
  EXPECT_NE(screen.find("“event number 43”"), std::string::npos) << screen;
  // The standing panel, with its room, closes on the row the ledger's does.
  EXPECT_NE(screen.find("ROOM       "), std::string::npos) << screen;
  int last = RowOf(screen, "NOT THIS: payload truth");
  ASSERT_GT(last, 0) << screen;
  EXPECT_NE(Row(screen, last + 1).find("╯ ╰"), std::string::npos) << screen;
  EXPECT_EQ(Row(screen, last + 1).find("╰"), 0u) << screen;

  term.Press("PPage");
  ASSERT_TRUE(term.WaitFor("“event number 42”")) << term.Screen();
  screen = term.Screen();
  EXPECT_EQ(screen.find("“event number 44”"), std::string::npos) << screen;
  EXPECT_NE(screen.find("2 newer events above"), std::string::npos) << screen;
  term.Press("PPage");
  ASSERT_TRUE(term.WaitFor("“event number 40”")) << term.Screen();
  term.Press("NPage");
  ASSERT_TRUE(term.WaitFor("“event number 42”")) << term.Screen();

  // The genesis is past the newest forty events a snapshot holds.
  term.Press("Home");
  ASSERT_TRUE(term.WaitFor("velt.genesis at velt")) << term.Screen();
  screen = term.Screen();
  EXPECT_NE(screen.find("“event number 1”"), std::string::npos) << screen;
  EXPECT_NE(screen.find("43 newer events above"), std::string::npos) << screen;
  term.Press("PPage");
  term.Press("NPage");
  ASSERT_TRUE(term.WaitFor("“event number 3”")) << term.Screen();
  term.Press("End");
  ASSERT_TRUE(term.WaitFor("“event number 44”")) << term.Screen();
  EXPECT_TRUE(term.WaitGone("newer events above", 3)) << term.Screen();

  // A long sentence: its start gives way, its end stays beside the cursor.
  std::string words = "write at notes: ";
  for (int i = 0; i < 20; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  words += "and the end of it";
  term.Keys(words);
  ASSERT_TRUE(term.WaitFor("and the end of it█")) << term.Screen();
  EXPECT_NE(term.Screen().find("│ › …"), std::string::npos) << term.Screen();
  term.Press("Enter");
  ASSERT_TRUE(term.WaitFor("nothing is recorded yet")) << term.Screen();

  term.Type("go");
  ExpectGivenBack(term, "ended 0");
}

// Emoji, East Asian characters, marks and characters of no width in an
// event's text: its line is counted as the terminal draws it, so the border
// of its panel and the panel beside it stay in place.
TEST(Screen, WideAndZeroWidthCharactersStayInsideTheirPanel) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  const std::string texts[] = {"⌚⚡✅⭐🀄😀 watch and stars",
                               "日本 Ａ क\u093F e\u0301 a\u200Bb a\u00ADb and plain words"};
  std::string sentences;
  for (const std::string& text : texts) {
    sentences += "write at notes: " + text + "\nwrite\n";
  }
  ASSERT_EQ(Velt({vault}, WithPassphrase(kPass, sentences)).status, 0);

  Terminal term(Command(Terminal::Quote(vault), kPass), 120, 30);
  ASSERT_TRUE(term.WaitFor("watch and stars”")) << term.Screen();
  const std::string screen = term.Screen();
  // A row of plain text in the same two panels, as wide as each of theirs.
  const int plain = RowOf(screen, "THE CHAIN, IN CAUSAL ORDER");
  ASSERT_GT(plain, 0) << screen;
  const int width = DrawnCells(Row(screen, plain));
  for (const char* tail : {"watch and stars”", "and plain words”"}) {
    const int row = RowOf(screen, tail);
    ASSERT_GT(row, 0) << screen;
    const std::string line = Row(screen, row);
    EXPECT_TRUE(line.ends_with("│")) << "the panel beside ends in its border: " << line;
    EXPECT_EQ(DrawnCells(line), width) << "the row is as wide as the others: " << line;
    EXPECT_EQ(Row(screen, row + 1).find("│"), 0u) << "nothing spilled over: " << screen;
  }
  term.Type("go");
  ExpectGivenBack(term, "ended 0");
}

// The CPU time the process `pid` has used, in nanoseconds.
uint64_t CpuNanos(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

// Another process (here the plumbing, as a sync engine's delivery would)
// stores events while the screen is open and nobody types: the screen
// shows them by itself, the sentences count them, and leaving is no
// divergence. Idle, the screen sleeps.
TEST(Screen, ShowsWhatArrivesWithoutAKeyPressed) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  Terminal term(Command(Terminal::Quote(vault), kPass));
  ASSERT_TRUE(term.WaitFor("1 accepted event")) << term.Screen();
  int pid = FindVelt(vault);
  ASSERT_GT(pid, 0);
  const auto idle_from = std::chrono::steady_clock::now();
  const uint64_t cpu_from = CpuNanos(pid);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double cpu = static_cast<double>(CpuNanos(pid) - cpu_from) /
                     static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now() - idle_from)
                                             .count());
  EXPECT_LT(cpu, 0.01) << "an idle screen sleeps between its looks at the carrier";

  for (int i = 1; i <= 5; ++i) {
    Outcome w = Velt({"write", vault + "/ledgers/home", "--address", "arrived", "--message",
                      "arrived " + std::to_string(i)},
                     WithPassphrase(kPass));
    ASSERT_EQ(w.status, 0) << w.err;
  }
  ASSERT_TRUE(term.WaitFor("“arrived 5”", 3)) << term.Screen();
  EXPECT_NE(term.Screen().find("6 accepted events"), std::string::npos) << term.Screen();
  term.Type("see the ledger");
  ASSERT_TRUE(term.WaitFor("6 events, 1 head, all verified.")) << term.Screen();
  // The reply shows its first lines: the oldest of the five.
  term.Type("read arrived");
  ASSERT_TRUE(term.WaitFor("): arrived 1")) << term.Screen();
  term.Type("go");
  ExpectGivenBack(term, "ended 0");
  EXPECT_NE(term.Screen().find("gone. The ledger is closed, everything where it was."),
            std::string::npos)
      << term.Screen();
}

// An event whose file went is said on the ledger view, and taken back
// from a copy by the sentence, after which the view says nothing is.
TEST(Screen, SaysWhatIsMissingAndTakesItBackFromACopy) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  const std::string home = vault + "/ledgers/home";
  ASSERT_EQ(Velt({vault}, WithPassphrase(kPass, "write at notes: kept\nwrite\n")).status, 0);
  ASSERT_EQ(Velt({"log", home}, WithPassphrase(kPass)).status, 0);
  const std::string copy = tmp / "copy";
  ASSERT_EQ(std::system(("cp -a " + Terminal::Quote(home) + " " + Terminal::Quote(copy)).c_str()),
            0);
  ASSERT_FALSE(RemoveAnEvent(home, kPass).empty());
  Terminal term(Command(Terminal::Quote(vault), kPass));
  ASSERT_TRUE(term.WaitFor("▸ 1 event missing — held here once and gone")) << term.Screen();
  EXPECT_NE(term.Screen().find("take back the missing events from {path}"), std::string::npos)
      << term.Screen();
  term.Type("take back the missing events from " + copy);
  ASSERT_TRUE(term.WaitFor("taken back 1 event from " + copy)) << term.Screen();
  ASSERT_TRUE(term.WaitFor("“kept”")) << term.Screen();
  EXPECT_TRUE(term.WaitGone("event missing", 3)) << term.Screen();
  term.Type("go");
  ExpectGivenBack(term, "ended 0");
  EXPECT_EQ(Velt({"verify", home}, WithPassphrase(kPass)).status, 0);
}

TEST(Screen, CtrlCQuitsFromTheMenuAndTheTerminalComesBack) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  Terminal term(Command(Terminal::Quote(vault), kPass));
  ASSERT_TRUE(term.WaitFor("ledger home")) << term.Screen();
  EXPECT_NE(term.Screen(true).find("38;2;46;90;172"), std::string::npos) << "in colour";
  term.Type("write at a: b");
  ASSERT_TRUE(term.WaitFor("nothing is recorded yet")) << term.Screen();
  term.Keys("/");
  ASSERT_TRUE(term.WaitFor("SENTENCES · 8 VERBS")) << term.Screen();
  term.Press("C-c");
  ExpectGivenBack(term, "ended 0");
  EXPECT_NE(term.Screen().find("gone. The ledger is closed"), std::string::npos) << term.Screen();
  Outcome seen = Velt({vault, "-c", "see the ledger"}, WithPassphrase(kPass));
  EXPECT_EQ(seen.out, "1 event, 1 head, all verified.\n") << "the draft was dropped";
}

TEST(Screen, ATerminateSignalGivesTheTerminalBack) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  Terminal term(Command(Terminal::Quote(vault), kPass, "NO_COLOR=1"));
  ASSERT_TRUE(term.WaitFor("ledger home")) << term.Screen();
  EXPECT_EQ(term.Screen(true).find("38;2;"), std::string::npos) << "no colour with NO_COLOR";
  int pid = FindVelt(vault);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ExpectGivenBack(term, "ended 143");
}

// A terminal that goes away ends the screen; without it velt would read
// nothing for ever. In a session of its own velt is sent no hang-up signal,
// and learns only from reading that the terminal has gone.
TEST(Screen, ATerminalThatGoesAwayEndsTheScreen) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  Terminal term("VELT_PASSPHRASE=" + Terminal::Quote(kPass) + " setsid " + Bin() + " " +
                Terminal::Quote(vault));
  ASSERT_TRUE(term.WaitFor("ledger home")) << term.Screen();
  int pid = FindVelt(vault);
  ASSERT_GT(pid, 0);
  term.Kill();
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = kill(pid, 0) != 0 || FindVelt(vault) != pid;
  }
  EXPECT_TRUE(ended) << "velt is still running on a terminal that has gone";
  if (!ended) {
    kill(pid, SIGKILL);
  }
}

TEST(ScreenGate, TheDesktopDialogChoosesTheFolder) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  std::string bin = tmp / "bin";
  fs::create_directory(bin);
  // A stand-in for the desktop's folder chooser: it notes its arguments and
  // answers with the vault, or cancels.
  WriteFile(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + Terminal::Quote(tmp / "args") +
                                 "\n[ -f " + Terminal::Quote(tmp / "cancel") +
                                 " ] && exit 1\necho " + Terminal::Quote(vault) + "\n");
  fs::permissions(bin + "/zenity", fs::perms::owner_all);
  std::string env = "DISPLAY=:9 PATH=" + Terminal::Quote(bin) + ":\"$PATH\"";
  {
    Terminal term(Command("", kPass, env));
    ASSERT_TRUE(term.WaitFor("ledger home")) << term.Screen();
    term.Type("go");
    ExpectGivenBack(term, "ended 0");
    EXPECT_NE(term.Screen().find(vault + " — your Velt."), std::string::npos) << term.Screen();
  }
  std::ifstream args(tmp / "args");
  std::string text((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "--file-selection\n--directory\n--title=Choose the folder that is your Velt, or an "
            "empty one to make it in\n");
  WriteFile(tmp / "cancel", "");
  Terminal term(Command("", kPass, env));
  ExpectGivenBack(term, "ended 0");
  EXPECT_NE(term.Screen().find("nothing chosen; nothing opened"), std::string::npos)
      << term.Screen();
}

TEST(ScreenGate, WrongPassphrasesAndFoldersThatAreNotVaultsOpenNothing) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  {
    Terminal term(Command(Terminal::Quote(vault)));
    for (size_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(WaitForCount(term, "passphrase:", i)) << term.Screen();
      term.Type("not it");
      ASSERT_TRUE(WaitForCount(term, "that is not this Velt's passphrase.", i)) << term.Screen();
    }
    ExpectGivenBack(term, "ended 1");
    EXPECT_NE(term.Screen().find("no — three times; nothing opened"), std::string::npos)
        << term.Screen();
  }
  {
    WriteFile(tmp / "notes.txt", "x");
    Terminal term(Command(Terminal::Quote(tmp.path())));
    ExpectGivenBack(term, "ended 1");
    std::string screen = term.Screen();
    EXPECT_NE(screen.find(tmp.path() + " is not a Velt, and it is not empty."), std::string::npos)
        << screen;
    EXPECT_NE(
        screen.find("no — choose the folder that is your Velt, or an empty one to make it in"),
        std::string::npos)
        << screen;
  }
  {
    Terminal term(Command(""));
    ASSERT_TRUE(term.WaitFor("folder:")) << term.Screen();
    term.Type("");
    ExpectGivenBack(term, "ended 0");
    EXPECT_NE(term.Screen().find("nothing chosen; nothing opened"), std::string::npos);
  }
  // An interrupt at the new passphrase gives the terminal its echo back (the
  // shell ignores it, to report on the terminal once velt has ended).
  fs::create_directory(tmp / "empty");
  Terminal term("trap '' INT; " + Command(Terminal::Quote(tmp / "empty")));
  ASSERT_TRUE(term.WaitFor("is empty. Make your Velt here? [y/N]")) << term.Screen();
  term.Type("yes");
  ASSERT_TRUE(term.WaitFor("how much room")) << term.Screen();
  term.Type("");
  ASSERT_TRUE(term.WaitFor("choose a passphrase")) << term.Screen();
  term.Press("C-c");
  ExpectGivenBack(term, "ended 130");
  EXPECT_TRUE(fs::is_empty(tmp / "empty")) << "nothing was made";
}

// A ledger as a making killed before its genesis was stored leaves it: a
// velt.json sealed to `pass`, nothing stored.
void NoGenesis(const std::string& dir, const std::string& pass) {
  ASSERT_FALSE(base::MakeDirs(dir, 0700));
  event::Event first;
  first.address = "velt";
  first.verb = "velt.genesis";
  base::Result<base::Secret> root = crypto::Ed25519Generate();
  ASSERT_TRUE(root.ok());
  base::Result<event::Signed> genesis = event::SignFresh(std::move(first), root->view());
  ASSERT_TRUE(genesis.ok());
  ASSERT_TRUE(carrier::Carrier::Create(std::make_shared<store::FS>(dir),
                                       base::AsBytes(std::string_view(pass)), genesis->id, {}, 1)
                  .ok());
}

// Folders in the ledgers folder that are no ledgers, sorting before the
// real one: each is shown for what it is, none is tried for the passphrase,
// and a new ledger over what a stopped making left finishes it.
TEST(ScreenGate, FoldersThatAreNotLedgersNeverStopTheGate) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempDir tmp;
  std::string vault = NewVault(tmp);
  const std::string l = vault + "/ledgers/";
  fs::create_directories(l + "0-Thumbs");
  WriteFile(l + "0-Thumbs/Thumbs.db", "x");
  fs::create_directories(l + "a/.velt");
  NoGenesis(l + "b", kPass);
  fs::create_directory_symlink(l + "home", l + "c-link");
  // A ledger sealed to another passphrase, first of all carriers.
  ASSERT_EQ(
      Velt({"init", l + "00-foreign", "--message", "m"}, WithPassphrase("other words")).status, 0);
  Terminal term(Command(Terminal::Quote(vault) + " -plain"));
  ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
  term.Type("not it");
  ASSERT_TRUE(term.WaitFor("that is not this Velt's passphrase.")) << term.Screen();
  term.Type(kPass);
  ASSERT_TRUE(term.WaitFor("\"?\" lists the sentences.")) << term.Screen();
  std::string screen = term.Screen();
  for (const char* shown : {"(0-Thumbs: not a ledger)", "(a: not a ledger yet",
                            "(c-link: a symbolic link, never opened"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  }
  term.Type("open a new ledger named a");
  ASSERT_TRUE(term.WaitFor("made in the folder a, which a making that stopped left"))
      << term.Screen();
  term.Type("open a new ledger named b");
  ASSERT_TRUE(term.WaitFor("replaced what a making that stopped left in b")) << term.Screen();
  term.Type("open the ledger c-link");
  ASSERT_TRUE(term.WaitFor("c-link in the ledgers folder is a symbolic link")) << term.Screen();
  term.Type("go");
  ExpectGivenBack(term, "ended 0");
  for (const char* name : {"a", "b", "home"}) {
    EXPECT_EQ(Velt({"verify", l + name}, WithPassphrase(kPass)).status, 0) << name;
  }

  // A vault whose making stopped before its first ledger held anything is
  // offered for making again, and made over what is there.
  std::string begun = tmp / "begun";
  fs::create_directories(begun + "/ledgers/owner/.velt");
  Terminal again(Command(Terminal::Quote(begun) + " -plain"));
  ASSERT_TRUE(again.WaitFor("holds only the beginning of a Velt")) << again.Screen();
  again.Type("y");
  ASSERT_TRUE(again.WaitFor("how much room")) << again.Screen();
  again.Type("");
  ASSERT_TRUE(again.WaitFor("choose a passphrase")) << again.Screen();
  again.Type("begun words");
  ASSERT_TRUE(again.WaitFor("the same passphrase again:")) << again.Screen();
  again.Type("begun words");
  ASSERT_TRUE(again.WaitFor("the name Velt will know you by:")) << again.Screen();
  again.Type("owner");
  ASSERT_TRUE(again.WaitFor("made. Your Velt is at")) << again.Screen();
  again.Type("go");
  ExpectGivenBack(again, "ended 0");
  EXPECT_EQ(Velt({"verify", begun + "/ledgers/owner"}, WithPassphrase("begun words")).status, 0);

  // A name that cannot be one makes nothing.
  std::string unnamed = tmp / "unnamed";
  Terminal refused(Command(Terminal::Quote(unnamed) + " -plain"));
  ASSERT_TRUE(refused.WaitFor("Make it, and your Velt in it? [y/N]")) << refused.Screen();
  refused.Type("y");
  ASSERT_TRUE(refused.WaitFor("how much room")) << refused.Screen();
  refused.Type("");
  ASSERT_TRUE(refused.WaitFor("choose a passphrase")) << refused.Screen();
  refused.Type("some words");
  ASSERT_TRUE(refused.WaitFor("the same passphrase again:")) << refused.Screen();
  refused.Type("some words");
  ASSERT_TRUE(refused.WaitFor("the name Velt will know you by:")) << refused.Screen();
  refused.Type("a/b");
  ASSERT_TRUE(refused.WaitFor("no — \"a/b\" cannot be a name")) << refused.Screen();
  EXPECT_FALSE(fs::exists(unnamed));
}

}  // namespace
}  // namespace velt::e2e
