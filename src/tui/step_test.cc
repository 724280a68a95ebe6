// What keys do to the screen's state.
#include "tui/step.h"

#include <gtest/gtest.h>

namespace velt::tui {
namespace {

Key Char(std::string text) { return Key{KeyKind::kChar, std::move(text)}; }
Key Press(KeyKind kind) { return Key{kind, {}}; }

// A say that records what it was given and answers as told.
struct Sayer {
  std::vector<std::string> said;
  Said answer;
  // The function keeps a pointer to this Sayer, which must outlive it. The answer is read at each
  // call, so a test may change it between steps.
  Say fn() {
    return [this](const std::string& line) {
      said.push_back(line);
      return answer;
    };
  }
};

// Carries just the Ui from key to key: quit and refresh are dropped, so tests of those call step
// directly. Paging stays at its default of no events.
Ui Steps(Ui ui, const std::vector<Key>& keys, Sayer& sayer) {
  for (const Key& k : keys) {
    ui = step(std::move(ui), k, sayer.fn()).ui;
  }
  return ui;
}

TEST(Step, CtrlCQuitsFromEveryState) {
  Ui menu;
  menu.menu = true;
  Ui typing;
  typing.input = "write at";
  Sayer sayer;
  for (const Ui& ui : {Ui{}, menu, typing}) {
    EXPECT_TRUE(step(ui, Press(KeyKind::kInterrupt), sayer.fn()).quit);
  }
  // The typed "write at" was not said on the way out either.
  EXPECT_TRUE(sayer.said.empty());
}

TEST(Step, DigitsAndSlashActOnlyOnAnEmptyPrompt) {
  Sayer sayer;
  // Digits count views from one and Ui::view from zero, so "3" gives view 2 and "1" gives view 0.
  EXPECT_EQ(Steps(Ui{}, {Char("3")}, sayer).view, 2);
  EXPECT_EQ(Steps(Ui{}, {Char("3"), Char("1")}, sayer).view, 0);
  EXPECT_TRUE(Steps(Ui{}, {Char("/")}, sayer).menu);
  EXPECT_TRUE(Steps(Ui{}, {Char("?")}, sayer).menu);
  // The leading "c" makes the prompt non-empty, which turns the three keys after it into plain
  // text.
  Ui typed = Steps(Ui{}, {Char("c"), Char("2"), Char("/"), Char("?")}, sayer);
  EXPECT_EQ(typed.input, "c2/?");
  EXPECT_EQ(typed.view, 0);
  EXPECT_FALSE(typed.menu);
}

TEST(Step, TabAndArrowsSwitchViewsOnlyOnAnEmptyPrompt) {
  Sayer sayer;
  EXPECT_EQ(Steps(Ui{}, {Press(KeyKind::kTab)}, sayer).view, 1);
  // Three steps forward through three views: 0 to 1, 1 to 2, then round to 0. Left from view 0
  // goes round the other way, to 2.
  EXPECT_EQ(
      Steps(Ui{}, {Press(KeyKind::kTab), Press(KeyKind::kRight), Press(KeyKind::kTab)}, sayer).view,
      0);
  EXPECT_EQ(Steps(Ui{}, {Press(KeyKind::kLeft)}, sayer).view, 2);
  EXPECT_EQ(Steps(Ui{}, {Char("x"), Press(KeyKind::kTab), Press(KeyKind::kLeft)}, sayer).view, 0);
  EXPECT_EQ(Steps(Ui{}, {Press(KeyKind::kUp), Press(KeyKind::kDown)}, sayer).view, 0);
}

TEST(Step, EnterSaysTheTrimmedSentenceAndShowsTheReply) {
  Sayer sayer;
  sayer.answer.reply = "one\ntwo\n\n";
  Ui ui;
  ui.input = "  see the ledger ";
  Stepped s = step(ui, Press(KeyKind::kEnter), sayer.fn());
  EXPECT_EQ(sayer.said, std::vector<std::string>{"see the ledger"});
  EXPECT_EQ(s.ui.reply, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(s.ui.reply_err);
  EXPECT_TRUE(s.ui.input.empty());
  EXPECT_TRUE(s.refresh);
  EXPECT_FALSE(s.quit);

  // An error takes the place of the reply text and is shown behind "no — ", with reply_err set.
  sayer.answer = Said{"", false, base::Error::New("there is no ledger")};
  // step works on its own copy, so this ui still has the state it was built with; each case sets
  // just the input it needs.
  ui.input = "read x";
  s = step(ui, Press(KeyKind::kEnter), sayer.fn());
  EXPECT_EQ(s.ui.reply, std::vector<std::string>{"no — there is no ledger"});
  EXPECT_TRUE(s.ui.reply_err);

  sayer.answer = Said{"gone.", true, {}};
  ui.input = "go";
  EXPECT_TRUE(step(ui, Press(KeyKind::kEnter), sayer.fn()).quit);

  // Spaces trim to an empty sentence, so the Sayer is not called and no refresh is asked for.
  ui.input = "   ";
  size_t before = sayer.said.size();
  s = step(ui, Press(KeyKind::kEnter), sayer.fn());
  EXPECT_EQ(sayer.said.size(), before) << "a blank prompt says nothing";
  EXPECT_FALSE(s.refresh);
}

TEST(Step, BackspaceRemovesWholeCharactersAndEscapeClears) {
  Sayer sayer;
  // "é" takes more than one byte in UTF-8. Removing a single byte would leave a broken character
  // behind the "a".
  Ui ui = Steps(Ui{}, {Char("a"), Char("é"), Press(KeyKind::kBackspace)}, sayer);
  EXPECT_EQ(ui.input, "a");
  ui.reply = {"old"};
  ui.reply_err = true;
  ui = Steps(ui, {Press(KeyKind::kEscape)}, sayer);
  EXPECT_TRUE(ui.input.empty());
  EXPECT_TRUE(ui.reply.empty());
  EXPECT_FALSE(ui.reply_err);
  // Backspace on an empty prompt must not reach before the start of the string.
  EXPECT_TRUE(Steps(Ui{}, {Press(KeyKind::kBackspace)}, sayer).input.empty());
}

TEST(Step, TheMenuFindsAndChoosesASentence) {
  Sayer sayer;
  // Choosing fills the prompt and moves to the sentence's view, but says nothing. The trailing
  // space in the expected input leaves the cursor ready for the rest of the sentence.
  Ui ui = Steps(Ui{}, {Char("/"), Char("t"), Char("a"), Char("k"), Char("e")}, sayer);
  EXPECT_EQ(ui.query, "take");
  ui = Steps(ui, {Press(KeyKind::kEnter)}, sayer);
  EXPECT_FALSE(ui.menu);
  EXPECT_EQ(ui.view, 2);
  EXPECT_EQ(ui.input, "take back the grant ");
  EXPECT_TRUE(ui.query.empty());

  // Up from the first wraps to the last; tab and arrows sideways do nothing.
  ui = Steps(Ui{}, {Char("/"), Press(KeyKind::kUp), Press(KeyKind::kTab), Press(KeyKind::kLeft)},
             sayer);
  // The highlight counts from zero, so 23 means a menu of 24 sentences. Adding or removing one
  // changes this number, and a new last sentence changes the "go" expected below.
  EXPECT_EQ(ui.pick, 23);
  EXPECT_EQ(Steps(ui, {Press(KeyKind::kDown)}, sayer).pick, 0);
  ui = Steps(ui, {Press(KeyKind::kEnter)}, sayer);
  EXPECT_EQ(ui.input, "go");
  EXPECT_EQ(ui.view, 0);

  // Typing resets the highlight; backspace too; escape closes and forgets.
  ui = Steps(Ui{}, {Char("/"), Press(KeyKind::kDown), Char("w")}, sayer);
  EXPECT_EQ(ui.pick, 0);
  ui = Steps(ui, {Press(KeyKind::kDown), Press(KeyKind::kBackspace)}, sayer);
  EXPECT_EQ(ui.pick, 0);
  EXPECT_EQ(ui.query, "");
  ui = Steps(ui, {Char("z"), Press(KeyKind::kEscape)}, sayer);
  EXPECT_FALSE(ui.menu);
  EXPECT_TRUE(ui.query.empty());

  // Enter with nothing found only closes the menu.
  ui.input = "kept";
  // Escape closed the menu above, so this "/" meets a prompt holding "kept" and is added to it.
  // The input is cleared afterwards so that the next "/" opens the menu.
  ui = Steps(ui, {Char("/")}, sayer);
  EXPECT_FALSE(ui.menu) << "with text typed, / is typed";
  ui.input.clear();
  ui = Steps(ui, {Char("/"), Char("z"), Char("z"), Press(KeyKind::kEnter)}, sayer);
  EXPECT_FALSE(ui.menu);
  EXPECT_TRUE(ui.input.empty());
  // Holds for the whole test: no Enter in the menu ever reached the Sayer.
  EXPECT_TRUE(sayer.said.empty());
}

// The ledger view pages by what one page shows: never before the newest,
// never past the page that ends at the genesis.
TEST(Step, PagingKeysScrollTheLedgerView) {
  Sayer sayer;
  // The furthest scroll is 7 - 2 = 5, where the page ends at the genesis. PgUp from 4 would reach
  // 6 and stops at 5; PgDn from 1 stops at 0, where an unsigned subtraction would wrap. A position
  // past the end is first brought back to 5, so PgDn from 99 gives 3.
  const Paging paging{2, 7};  // 2 events a page of 7
  const struct Case {
    size_t older;
    KeyKind key;
    size_t after;
  } cases[] = {
      {0, KeyKind::kPageUp, 2},   {2, KeyKind::kPageUp, 4},    {4, KeyKind::kPageUp, 5},
      {5, KeyKind::kPageUp, 5},   {5, KeyKind::kPageDown, 3},  {3, KeyKind::kPageDown, 1},
      {1, KeyKind::kPageDown, 0}, {0, KeyKind::kPageDown, 0},  {0, KeyKind::kHome, 5},
      {3, KeyKind::kEnd, 0},      {99, KeyKind::kPageDown, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.older) + " key " + std::to_string(static_cast<int>(c.key)));
    Ui ui;
    ui.older = c.older;
    EXPECT_EQ(step(ui, Press(c.key), sayer.fn(), paging).ui.older, c.after);
  }
  // A ledger shorter than a page does not move.
  EXPECT_EQ(step(Ui{}, Press(KeyKind::kHome), sayer.fn(), Paging{3, 2}).ui.older, 0u);
  // Typing does not stop it; the other views and the menu do not page.
  Ui typing;
  typing.input = "write at";
  EXPECT_EQ(step(typing, Press(KeyKind::kHome), sayer.fn(), paging).ui.older, 5u);
  for (Ui ui : {Ui{}, Ui{}}) {
    // On the ledger view this PgUp would give 2, so a result of 0 shows that the key did not page.
    ui.view = 2;
    EXPECT_EQ(step(ui, Press(KeyKind::kPageUp), sayer.fn(), paging).ui.older, 0u);
    ui.view = 0;
    ui.menu = true;
    EXPECT_EQ(step(ui, Press(KeyKind::kPageUp), sayer.fn(), paging).ui.older, 0u);
  }
  // Saying a sentence comes back to the newest.
  Ui scrolled;
  // Starts away from 0, so that the 0 expected below can come only from saying the sentence.
  scrolled.older = 4;
  scrolled.input = "see the ledger";
  Stepped said = step(scrolled, Press(KeyKind::kEnter), sayer.fn(), paging);
  EXPECT_TRUE(said.refresh);
  EXPECT_EQ(said.ui.older, 0u);
}

TEST(SplitReply, LinesWithoutTrailingLineFeeds) {
  // Only line feeds at the end are dropped: a reply made of nothing else has no lines, while the
  // blank line between "a" and "b" stays.
  EXPECT_TRUE(splitReply("").empty());
  EXPECT_TRUE(splitReply("\n\n").empty());
  EXPECT_EQ(splitReply("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace velt::tui
