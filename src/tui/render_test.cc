// Pictures of the screen at fixed sizes, in every layout and state.
#include "tui/render.h"

#include <gtest/gtest.h>

#include "tui/panels.h"
#include "tui/tui_test_util.h"

namespace velt::tui {
namespace {

// A model with a vault and nothing open.
shell::Model VaultOnly() {
  shell::Model m;
  // Only the vault is set. The ledger fields keep their defaults, and the pictures below read that
  // as "no ledger open" with zero accepted events.
  m.vault = "/v";
  return m;
}

using testing::Home;
using testing::Plain;
using Text = std::vector<std::string>;

Ui TenLineReply() {
  Ui ui;
  // Ten lines are more than the reply panel shows at the sizes tested here, so the reply is cut
  // and ends in a count: three lines and "… 7 more lines" at 96x27, two and "… 8 more lines" at
  // 80x24.
  ui.reply = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  return ui;
}

shell::Model WithDraft() {
  shell::Model m = Home();
  // The 2 is the payload's size, the two bytes of "hi", which the narrow picture prints as
  // "PAYLOAD    2 bytes". The last value is the event the draft would follow, the head of the Home
  // model.
  m.draft = shell::DraftItem{"write at notes: hi",     "notes",   "note", 2,
                             "the ledger's own owner", "911d6c7b"};
  return m;
}

// The span whose text is `text`, or null.
const Span* find(const Rows& rows, std::string_view text) {
  // The match is on a span's whole text, not on part of it, so looking for "c" does not stop at
  // some longer text with a c in it. The first match from the top wins. The pointer returned
  // points into `rows`, so it may be read only while those rows live; a temporary will do only for
  // a comparison within the same expression.
  for (const Line& l : rows) {
    for (const Span& s : l.spans) {
      if (s.text == text) {
        return &s;
      }
    }
  }
  return nullptr;
}

// 96x27 is the smallest size that gets the wide layout. The picture is 95 cells across: a ledger
// box of 63, a gap of 1 and a standing box of 31. Its height is 5 rows of header, 15 of panels, 3
// of prompt, 1 of hints and 2 empty ones between them, 26 in all, which leaves the terminal's last
// line free.
TEST(Picture, WideShowsTheChainBesideWhereYouStand) {
  EXPECT_EQ(
      Plain(Lines(96, 27, Ui{}, Home())),
      (Text{
          "╭─ VELT "
          "──────────────────────────────────────────────────────────────────────────────────────╮",
          "│ ◇ VELT  PERSONAL EVENT LEDGER  ·  ledger home  ·  anchor dfe9739b  ·  custody warm    "
          "      │",
          "│ 2 accepted events  ·  0 pending events  ·  0 rejected events  ·  1 head               "
          "      │",
          "│ ▸ 1 ledger       2 sentence       3 authority                                         "
          "      │",
          "╰───────────────────────────────────────────────────────────────────────────────────────"
          "──────╯",
          "",
          "╭─ LEDGER ────────────────────────────────────────────────────╮ ╭─ STANDING "
          "──────────────────╮",
          "│ THE CHAIN, IN CAUSAL ORDER                                  │ │ YOU ARE STANDING AT   "
          "      │",
          "│ I am standing at 911d6c7b, the only head of home.           │ │ VAULT      "
          "/home/ann/velt   │",
          "│                                                             │ │ LEDGER     home       "
          "      │",
          "│ ● ACCEPTED  911d6c7b  note at notes                         │ │ ANCHOR     dfe9739b   "
          "      │",
          "│   “hello”                                                   │ │ HEAD       911d6c7b   "
          "      │",
          "│   by the ledger's own owner  ·  after dfe9739b              │ │ CUSTODY    warm       "
          "      │",
          "│ ● ACCEPTED  dfe9739b  velt.genesis at velt                  │ │                       "
          "      │",
          "│   “open a new ledger named home”                            │ │ VERIFICATION SAYS     "
          "      │",
          "│   by the ledger's own owner  ·  genesis                     │ │ ● the stored bytes "
          "match    │",
          "│                                                             │ │ ● every signature "
          "checks    │",
          "│ No clock orders this list; parentage does.                  │ │ ● the ancestry is "
          "complete  │",
          "│ Verification checks the event, not the truth of its payloa… │ │ ● the presented "
          "authority … │",
          "│                                                             │ │ NOT THIS: payload "
          "truth     │",
          "╰─────────────────────────────────────────────────────────────╯ "
          "╰─────────────────────────────╯",
          "",
          "╭─ SAY ONE SENTENCE "
          "──────────────────────────────────────────────────────────────────────────╮",
          "│ › say a sentence, or / for the list█                                                  "
          "      │",
          "╰───────────────────────────────────────────────────────────────────────────────────────"
          "──────╯",
          "  tab or ←→ view   / sentences   1–3 jump   \"go\" leaves",
      }));
}

// The room for the reply comes out of the ledger panel. Of the 23 lines the terminal allows, the
// header, reply, prompt, hints and three empty lines take 17, so the ledger box gets 6 and its
// body 4. That holds the two heading lines but no event, since an event takes three.
TEST(Picture, MediumWithALongReplyKeepsItsHints) {
  EXPECT_EQ(Plain(Lines(80, 24, TenLineReply(), Home())),
            (Text{
                "╭─ VELT ──────────────────────────────────────────────────────────────────────╮",
                "│ ◇ VELT  PERSONAL EVENT LEDGER  ·  ledger home  ·  anchor dfe9739b  ·  cust… │",
                "│ 2 accepted events  ·  0 pending events  ·  0 rejected events  ·  1 head     │",
                "│ ▸ 1 ledger       2 sentence       3 authority                               │",
                "╰─────────────────────────────────────────────────────────────────────────────╯",
                "",
                "╭─ LEDGER ────────────────────────────────────────────────────────────────────╮",
                "│ THE CHAIN, IN CAUSAL ORDER                                                  │",
                "│ I am standing at 911d6c7b, the only head of home.                           │",
                "│                                                                             │",
                "│                                                                             │",
                "╰─────────────────────────────────────────────────────────────────────────────╯",
                "",
                "╭─ VELT SAYS ─────────────────────────────────────────────────────────────────╮",
                "│ a                                                                           │",
                "│ b                                                                           │",
                "│ … 8 more lines                                                              │",
                "╰─────────────────────────────────────────────────────────────────────────────╯",
                "",
                "╭─ SAY ONE SENTENCE ──────────────────────────────────────────────────────────╮",
                "│ › say a sentence, or / for the list█                                        │",
                "╰─────────────────────────────────────────────────────────────────────────────╯",
                "  tab or ←→ view   / sentences   1–3 jump   \"go\" leaves",
            }));
}

TEST(Picture, NarrowShowsTheWaitingSentenceWithoutItsVerb) {
  Ui ui;
  // Views count from 0 while the tabs are labelled from 1, so view 1 is the tab "2 sentence".
  ui.view = 1;
  // The narrow layout draws a bar at the left in place of boxes. At 50 columns a line may be 49
  // cells wide, which is why the hints end in "…" straight after "go".
  EXPECT_EQ(Plain(Lines(50, 20, ui, WithDraft())),
            (Text{
                "◇ VELT  ledger home  ·  head 911d6c7b",
                "2 accepted  ·  0 pending  ·  0 rejected",
                "  1 ledger     ▸ 2 sentence       3 authority",
                "",
                "│ A SENTENCE IS WAITING",
                "│ ADDRESS    notes",
                "│ AUTHORITY  the ledger's own owner",
                "│ PARENT     911d6c7b",
                "│ PAYLOAD    2 bytes",
                "│",
                "│ NOT RECORDED",
                "│ Nothing has crossed into the ledger.",
                "│ write records it; there is no undo.",
                "│",
                "",
                "› say a sentence, or / for the list█",
                "  tab or ←→ view   / sentences   1–3 jump   \"go\"…",
            }));
}

TEST(Picture, TinyShowsTheHighlightedSentenceOrNone) {
  Ui ui;
  ui.menu = true;
  ui.query = "carry";
  // The pick counts within the matches, not within the whole catalogue: "carry" finds three
  // sentences and pick 1 highlights the second of them.
  ui.pick = 1;
  EXPECT_EQ(Plain(Lines(30, 10, ui, Home())), (Text{
                                                  "VELT · 3 sentences",
                                                  "▸ carry {address} to {path}",
                                                  "puts checked content out as …",
                                                  "type to find · ↑↓ · enter",
                                              }));
  // The pick stays at 1 although nothing matches now, so this also covers a highlight left over
  // from a longer list of matches.
  ui.query = "zzz";
  EXPECT_EQ(Plain(Lines(30, 10, ui, Home())), (Text{
                                                  "VELT · sentences",
                                                  "NO SENTENCE",
                                                  "find: zzz",
                                                  "backspace · esc",
                                              }));
  EXPECT_EQ(Plain(Lines(30, 10, Ui{}, VaultOnly())), (Text{
                                                         "VELT · no ledger open",
                                                         "0 accepted events  ·  0 pend…",
                                                         "› say a sentence, or / for t…",
                                                         "/ sentences · go leaves",
                                                     }));
}

// 22 rows is the least height of the medium layout. With no ledger the header shows the vault's
// path where the event counts would be, and the body, fitted to 8 lines, is padded with empty ones
// at its end.
TEST(Picture, WithoutALedgerOnlyTheVaultAndTheWayToOpenOne) {
  EXPECT_EQ(Plain(Lines(60, 22, Ui{}, VaultOnly())),
            (Text{
                "╭─ VELT ──────────────────────────────────────────────────╮",
                "│ ◇ VELT  PERSONAL EVENT LEDGER  ·  no ledger open        │",
                "│ vault /v                                                │",
                "│ ▸ 1 ledger       2 sentence       3 authority           │",
                "╰─────────────────────────────────────────────────────────╯",
                "",
                "╭─ LEDGER ────────────────────────────────────────────────╮",
                "│ NO LEDGER IS OPEN                                       │",
                "│                                                         │",
                "│ Say open the ledger {name} to open one that exists,     │",
                "│ or open a new ledger named {name} to make one.          │",
                "│                                                         │",
                "│ \"/\" lists every sentence. Nothing is recorded until yo… │",
                "│                                                         │",
                "│                                                         │",
                "╰─────────────────────────────────────────────────────────╯",
                "",
                "╭─ SAY ONE SENTENCE ──────────────────────────────────────╮",
                "│ › say a sentence, or / for the list█                    │",
                "╰─────────────────────────────────────────────────────────╯",
                "  tab or ←→ view   / sentences   1–3 jump   \"go\" leaves",
            }));
}

TEST(Picture, TheLayoutFollowsTheSize) {
  struct Case {
    int w, h;
    const char* layout;
  };
  // After the first case, each size falls one cell or one row short of a limit: 95 and 26 miss the
  // wide layout, 57 misses the medium one, and 33 cells or 14 rows are too few for anything but
  // tiny, however large the other side is.
  for (const Case& c : {Case{96, 27, "wide"}, Case{95, 27, "medium"}, Case{96, 26, "medium"},
                        Case{57, 22, "narrow"}, Case{33, 40, "tiny"}, Case{80, 14, "tiny"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Text t = Plain(Lines(c.w, c.h, Ui{}, Home()));
    // The order of these checks matters. A tiny picture has only four lines, so its length is
    // tested before row 6 is read. Narrow is known by a first line without a box. In the two boxed
    // layouts row 6, after five header rows and an empty one, is where the panels open, and only
    // the wide one has STANDING there.
    std::string layout = t.size() == 4                                   ? "tiny"
                         : t[0].starts_with("◇ VELT")                    ? "narrow"
                         : t[6].find("╭─ STANDING") != std::string::npos ? "wide"
                                                                         : "medium";
    EXPECT_EQ(layout, c.layout);
  }
}

// Whatever the size and state, the picture leaves the terminal's last line
// free, no line is wider than the content width, and the hints stay at the
// bottom (the panels give up lines before the reply and the hints do).
TEST(Picture, EveryPictureFitsItsTerminalAndKeepsItsHints) {
  // The states differ in what competes for the rows: nothing, the open menu, a reply too long for
  // its panel, and that same reply over the view of a waiting sentence.
  Ui menu;
  menu.menu = true;
  Ui sentence = TenLineReply();
  sentence.view = 1;
  // The fullest model: a waiting draft, and a ledger past its reservation, which adds lines to the
  // standing panel and so forces it to be cut.
  shell::Model full = WithDraft();
  full.reserved = "2 GB";
  full.used = "3 GB";
  full.past_reservation = true;
  // The sizes include the smallest of the wide, medium and narrow layouts (96x27, 58x22, 34x15).
  // At 20x5 the four lines of the tiny layout exactly fill the h - 1 rows allowed. Only the first
  // element names its type; the other braces take theirs from it.
  for (auto [w, h] : {std::pair{96, 27},
                      {120, 30},
                      {200, 60},
                      {58, 22},
                      {70, 23},
                      {95, 40},
                      {34, 15},
                      {57, 21},
                      {40, 30},
                      {20, 5}}) {
    for (const Ui& ui : {Ui{}, menu, TenLineReply(), sentence}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      Rows rows = Lines(w, h, ui, full);
      Text t = Plain(rows);
      // One column stays free as well, and the content stops growing at 116 cells: a width of 96
      // allows 95, and a width of 200 allows 116, not 199.
      const size_t c = static_cast<size_t>(std::min(w - 1, 116));
      EXPECT_LE(rows.size(), static_cast<size_t>(h - 1));
      for (const Line& l : rows) {
        // The width is counted in cells, not bytes; box lines and bullets are several bytes each
        // in UTF-8, so a string's size would be too large here.
        EXPECT_LE(l.width(), c);
      }
      // The tiny layout is exactly four lines and has no such hints line, so it is left out. Only
      // the start of the hints is compared, because a narrow terminal cuts their end.
      if (t.size() > 4) {
        EXPECT_TRUE(t.back().starts_with("  t")) << t.back();
      }
      if (w >= 96 && h >= 27) {
        // The row of the line depends on the body's height, so every row is searched. The hard
        // case is 96x27 with the long reply, where the body is only 6 lines and most of the
        // standing panel must go, yet its last line may not.
        bool last = false;
        for (const std::string& s : t) {
          last = last || s.find("NOT THIS: payload truth") != std::string::npos;
        }
        EXPECT_TRUE(last) << "the standing panel lost its last line";
      }
    }
  }
}

// The standing panel is fitted to the body's height like the main panel
// beside it, however tall the terminal: it gives up its empty line first and
// keeps its last.
TEST(Picture, TheStandingPanelIsFittedToTheBody) {
  shell::Model room = Home();
  room.reserved = "2 GB";
  room.used = "1 GB";
  shell::Model past = room;
  past.used = "3 GB";
  past.past_reservation = true;
  // In the Home model the standing panel has 13 lines, one of them empty, and the body has 13
  // rows. ROOM makes 14, so giving up the empty line is enough and nothing is listed as gone. PAST
  // THE RESERVATION makes 15, so one more line goes, the one about the presented authority, while
  // the last line stays.
  struct Case {
    int width, height;
    shell::Model m;
    std::vector<std::string> shown;
    std::vector<std::string> gone;
  } cases[] = {
      {120,
       40,
       room,
       {"ROOM       1 GB of 2 GB", "VERIFICATION SAYS", "● the stored bytes match",
        "● the presented authority", "NOT THIS: payload truth"},
       {}},
      {200,
       60,
       past,
       {"ROOM       3 GB of 2 GB", "PAST THE RESERVATION", "VERIFICATION SAYS",
        "NOT THIS: payload truth"},
       {"● the presented authority"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Rows rows = Lines(c.width, c.height, Ui{}, c.m);
    Text t = Plain(rows);
    // The panels' boxes open on one row and close on one row: 13 lines
    // between.
    size_t top = 0;
    while (top < t.size() && t[top].find("╭─ STANDING") == std::string::npos) {
      ++top;
    }
    // This stops the test before the rows up to top + 14 are indexed; if the panel was not found,
    // `top` equals the number of rows.
    ASSERT_LT(top + 14, t.size());
    EXPECT_NE(t[top].find("╭─ LEDGER"), std::string::npos);
    EXPECT_TRUE(t[top + 14].starts_with("╰")) << t[top + 14];
    // The two corners with one space between them on a single row show that both boxes close
    // together. A panel taller than its neighbour would break this.
    EXPECT_NE(t[top + 14].find("╯ ╰"), std::string::npos) << t[top + 14];
    // Each row runs across both panels, so the text gathered here holds the ledger's lines too. A
    // text listed as gone must therefore be missing from both.
    std::string panel;
    for (size_t i = top; i <= top + 14; ++i) {
      panel += t[i] + "\n";
    }
    for (const std::string& want : c.shown) {
      EXPECT_NE(panel.find(want), std::string::npos) << want << "\n" << panel;
    }
    for (const std::string& gone : c.gone) {
      EXPECT_EQ(panel.find(gone), std::string::npos) << gone;
    }
  }
  Rows rows = Lines(200, 60, Ui{}, past);
  EXPECT_EQ(rows[0].width(), 116u) << "the content is 116 cells wide at most";
  // The value is a span of its own beside its label, so it is looked up without "ROOM". With 3 GB
  // used of 2 GB it takes the warning's role.
  EXPECT_EQ(find(rows, "3 GB of 2 GB")->role, kIrreversible);
  const Span* warning = find(rows, "PAST THE RESERVATION");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->role, kIrreversible);
  EXPECT_TRUE(warning->bold);
}

// A ledger of `total` events whose model holds the window of `count` after
// the `from` newest; event i (from the genesis, 1) is at notes/i.
shell::Model Ledger(size_t total, size_t from, size_t count) {
  shell::Model m = Home();
  m.accepted = total;
  m.events_total = total;
  m.events_from = from;
  m.events.clear();
  // `i` counts back from the newest event and the number counts up from the genesis, so they run
  // opposite ways. Ledger(50, 20, 30) starts at i = 20 with event 30 and ends at i = 49 with event
  // 1. The second condition stops the window at the genesis when `count` reaches past it.
  for (size_t i = from; i < from + count && i < total; ++i) {
    size_t number = total - i;
    m.events.push_back({"e" + std::to_string(number), "accepted", "note",
                        "notes/" + std::to_string(number), "event " + std::to_string(number),
                        number == 1 ? "" : "e" + std::to_string(number - 1),
                        "the ledger's own owner"});
  }
  return m;
}

// The addresses of the events a picture shows, top to bottom.
std::vector<std::string> addresses(const Text& t) {
  std::vector<std::string> out;
  for (const std::string& s : t) {
    size_t at = s.find("note at notes/");
    if (at != std::string::npos) {
      // 14 is the length of "note at notes/". What follows runs up to the first space, which drops
      // the padding, the border and the panel beside it.
      std::string rest = s.substr(at + 14);
      out.push_back(rest.substr(0, rest.find(' ')));
    }
  }
  return out;
}

TEST(Picture, TheLedgerViewShowsTheEventsItIsScrolledTo) {
  // The body at 96x27 holds two events, so a page shows the event numbered 50 - older and the one
  // before it. With older = 30 that is 20 and 19, found ten places into a window that starts at
  // 20. The largest useful value is 50 - 2 = 48; both 49 and 1000 are held to it. A ledger of one
  // event cannot scroll, so 5 becomes 0.
  const struct Case {
    size_t older;
    shell::Model m;
    std::vector<std::string> shown;
    std::string above;  // the line before the events
  } cases[] = {
      {0, Ledger(50, 0, 40), {"50", "49"}, ""},
      {2, Ledger(50, 0, 40), {"48", "47"}, "2 newer events above"},
      // From a window further down the ledger.
      {30, Ledger(50, 20, 30), {"20", "19"}, "30 newer events above"},
      // Past the genesis: the last page ends at it.
      {49, Ledger(50, 20, 30), {"2", "1"}, "48 newer events above"},
      {1000, Ledger(50, 20, 30), {"2", "1"}, "48 newer events above"},
      {5, Ledger(1, 0, 1), {"1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.older);
    Ui ui;
    ui.older = c.older;
    Text t = Plain(Lines(96, 27, ui, c.m));
    EXPECT_EQ(addresses(t), c.shown);
    std::string screen;
    for (const std::string& s : t) {
      screen += s + "\n";
    }
    // At the newest event the line must be absent altogether, not merely say 0. The search is for
    // "newer event", so it catches singular and plural alike.
    if (c.above.empty()) {
      EXPECT_EQ(screen.find("newer event"), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(c.above + "  ·  PgDn or End"), std::string::npos) << screen;
    }
  }
  // Unscrolled, the picture is the one of a model that knows only its
  // newest events.
  shell::Model unknown = Ledger(50, 0, 40);
  // A total of 0 is less than the 40 events held. The unscrolled picture must not depend on the
  // total, or such a model would draw wrongly.
  unknown.events_total = 0;
  EXPECT_EQ(Plain(Lines(96, 27, Ui{}, unknown)), Plain(Lines(96, 27, Ui{}, Ledger(50, 0, 40))));
}

TEST(Picture, TheLedgerPageIsWhatTheBodyHolds) {
  shell::Model m = Ledger(50, 0, 40);
  // An event takes three lines and the headings and the rows kept free around the events take the
  // rest, so one row can decide: 13 rows hold two events and 14 hold three. Seven rows hold none,
  // and callers must cope with a page of 0.
  EXPECT_EQ(ledgerShown(m, 13), 2u);
  EXPECT_EQ(ledgerShown(m, 14), 3u);
  EXPECT_EQ(ledgerShown(m, 7), 0u);
  EXPECT_EQ(bodyHeight(96, 27, Ui{}), 13);
  // The wide body stays at 13 rows on a taller terminal. A long reply lowers it to 6, because its
  // box costs seven rows: three lines, the count, two borders and an empty line.
  EXPECT_EQ(bodyHeight(120, 40, Ui{}), 13);
  EXPECT_EQ(bodyHeight(96, 27, TenLineReply()), 6);
  EXPECT_EQ(bodyHeight(70, 23, Ui{}), 9);
  EXPECT_EQ(bodyHeight(40, 20, Ui{}), 10);
  EXPECT_EQ(bodyHeight(20, 5, Ui{}), 0);
  // 100 is past the end: with 50 events and two to a page, the last page starts 48 below the
  // newest.
  EXPECT_EQ(ledgerOlder(m, 100, 13), 48u);
  // A waiting draft takes room from the events as well, which shows at 11 rows, where only one
  // still fits.
  m.draft = WithDraft().draft;
  EXPECT_EQ(ledgerShown(m, 13), 2u);
  EXPECT_EQ(ledgerShown(m, 11), 1u);
}

// Events the ledger names and does not have are said above the events,
// with the sentences that deal with missing ones, and take the room of
// the events they push down.
TEST(Picture, TheLedgerViewSaysWhatIsMissingAndWhatIsWaiting) {
  shell::Model m = Home();
  m.missing = 1;
  m.waiting = 2;
  Rows body = ledgerBody(m, 0, 13);
  Text t = Plain(body);
  // The slice and the index 7 below need these rows to exist, so a wrong height ends the test
  // here.
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(
      Text(t.begin() + 2, t.begin() + 7),
      (Text{"▸ 1 event missing — held here once and gone",
            "  take back the missing events from {path}", "  or go on without the missing events",
            "▸ waiting for 2 events from another device", ""}));
  EXPECT_EQ(t[7], "● ACCEPTED  911d6c7b  note at notes");
  // The span holds only the words up to "missing"; the rest of that line is a span apart. That is
  // why the shorter text is looked up, and the check for null comes before the role is read.
  ASSERT_NE(find(body, "▸ 1 event missing"), nullptr);
  EXPECT_EQ(find(body, "▸ 1 event missing")->role, kIrreversible);
  EXPECT_EQ(find(body, "▸ waiting for 2 events")->role, kWaiting);
  // Four lines less for events: one event fits where two did.
  EXPECT_EQ(ledgerShown(Home(), 13), 2u);
  EXPECT_EQ(ledgerShown(m, 13), 1u);
  m.missing = 0;
  // Without missing events their three lines go, and the waiting line moves up to row 2, directly
  // below the headings.
  EXPECT_EQ(Plain(ledgerBody(m, 0, 13))[2], "▸ waiting for 2 events from another device");
  // Nothing absent, nothing said.
  Text home = Plain(ledgerBody(Home(), 0, 13));
  EXPECT_EQ(home[2], "");
  EXPECT_EQ(home[3], "● ACCEPTED  911d6c7b  note at notes");
}

// A sentence longer than the prompt keeps its end in sight beside the
// cursor; what gives way is its start.
TEST(Picture, ALongSentenceShowsItsEnd) {
  Ui ui;
  ui.input = "write at notes: " + std::string(200, 'x') + " the end of it";
  for (int a : {40, 112}) {
    SCOPED_TRACE(a);
    Line l = promptLine(ui, a);
    std::string text = Plain({l})[0];
    // The input is 230 cells long, more than either width, and every character is one cell wide,
    // so the line can and must fill its width exactly.
    EXPECT_EQ(l.width(), static_cast<size_t>(a));
    EXPECT_TRUE(text.starts_with("› …x")) << text;
    EXPECT_TRUE(text.ends_with("xx the end of it█")) << text;
  }
  // Wide characters give way whole.
  ui.input = std::string(10, 'a') + "日本語の文";
  EXPECT_EQ(Plain({promptLine(ui, 12)})[0], "› …本語の文█");
  // In 12 cells the mark, the ellipsis and the cursor leave 8, room for four characters of two
  // cells. In 11 they leave 7, where only three fit, so the line is 10 cells wide and one stays
  // empty rather than splitting a character.
  EXPECT_EQ(Plain({promptLine(ui, 11)})[0], "› …語の文█");
  EXPECT_EQ(promptLine(ui, 11).width(), 10u);
  // The menu's search too; a sentence that fits is as it was.
  ui.menu = true;
  ui.query = std::string(50, 'q') + "end";
  EXPECT_TRUE(Plain({promptLine(ui, 30)})[0].ends_with("qqend█"));
  ui.menu = false;
  ui.input = "write at notes: hi";
  EXPECT_EQ(Plain({promptLine(ui, 30)})[0], "› write at notes: hi█");
  // The escapes of what cannot be shown count as what is shown.
  ui.input = std::string(40, 'z') + "\n\t";
  // The newline and the tab are each drawn as two visible characters, so the cut has to be
  // measured on the escaped text; measured on the raw input, the line would come out too wide.
  EXPECT_TRUE(Plain({promptLine(ui, 20)})[0].ends_with("zz\\n\\t█"));
}

TEST(Picture, AReplyLongerThanItsRoomEndsInACount) {
  Rows wide = Lines(96, 27, TenLineReply(), Home());
  const Span* more = find(wide, "… 7 more lines");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->role, kQuiet);
  EXPECT_NE(find(wide, "c"), nullptr);
  // The reply's lines are a to j. With "c" found and "d" absent, three are shown, and the count of
  // 7 makes up the ten.
  EXPECT_EQ(find(wide, "d"), nullptr);
  EXPECT_NE(find(Lines(80, 24, TenLineReply(), Home()), "… 8 more lines"), nullptr);
}

TEST(Picture, APayloadStaysOnOneLine) {
  shell::Model m = Home();
  // Written raw, the newline would break the row in two and the escape sequence would clear the
  // screen. Both must come out as visible text.
  m.events[0].payload = "two\nlines\x1b[2J";
  Text t = Plain(Lines(96, 27, Ui{}, m));
  // Row 11 is the payload of the newest event: five header rows, an empty one, the panel's top,
  // two headings, an empty line and the event's first line come before it.
  EXPECT_NE(t[11].find("“two\\nlines\\x1b[2J”"), std::string::npos) << t[11];
}

TEST(Picture, TheMenuFindsSentencesByTheirWords) {
  struct Case {
    const char* query;
    std::vector<size_t> found;
  };
  // The results are places in the catalogue, in its order, so adding or moving a sentence changes
  // these numbers. Capitals and outer spaces in the query do not matter, and an empty query finds
  // all 24.
  for (const Case& c : {Case{"carry", {13, 14, 15}}, Case{" WRITE ", {2, 3, 10}}, Case{"zzz", {}},
                        Case{"", {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                  12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
                        Case{"missing", {19, 20}}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(matching(c.query), c.found);
  }
  Ui ui;
  ui.menu = true;
  ui.query = "zzz";
  Text t = Plain(Lines(96, 27, ui, Home()));
  EXPECT_NE(t[10].find("NO SENTENCE uses those words."), std::string::npos) << t[10];
  // The title counts the verbs of the whole catalogue, so it still says 8 when the query finds
  // nothing.
  EXPECT_NE(t[6].find("╭─ SENTENCES · 8 VERBS"), std::string::npos) << t[6];
}

TEST(Picture, TheMenuWindowFollowsTheHighlight) {
  Ui ui;
  ui.menu = true;
  ui.pick = 23;  // "go", the last of all
  // Two of the 8 lines are the search and the count. The other six hold three sentences of two
  // lines each, so the window has moved down to the last three to keep the highlight in view. The
  // body is taken without a box, so its long lines are not cut.
  Text t = Plain(menuBody(ui, 8));
  EXPECT_EQ(t, (Text{"FIND  type a verb to find a sentence█", "24 of 24 sentences  ·  8 verbs",
                     "  change the passphrase",
                     "  seals every ledger of this vault to a new one; no event is rewritten",
                     "  make a recovery key",
                     "  one key that opens every ledger of this vault when the passphrase is "
                     "forgotten; shown once",
                     "▸ go", "  closes the ledger and leaves; flushes no unasked-for event"}));
  // 99 is held to 23, the last of the 24 matches, and gives the same picture.
  ui.pick = 99;  // held within the matches
  EXPECT_EQ(Plain(menuBody(ui, 8)), t);
}

TEST(Picture, ColourIsEscapesAroundTheSpansAndNothingWithout) {
  std::string on = Frame(96, 27, Colour::kOn, Ui{}, Home());
  std::string off = Frame(96, 27, Colour::kOff, Ui{}, Home());
  EXPECT_TRUE(on.starts_with("\x1b[H"));
  // Every line clears what an earlier, longer one left to its right, and the final sequence clears
  // the rows below. The carriage return is needed because a terminal that does not process its
  // output moves straight down on a newline alone.
  EXPECT_TRUE(on.ends_with("\x1b[K\r\n\x1b[J"));
  EXPECT_NE(on.find("\x1b[1;38;2;46;90;172m◇ VELT\x1b[0m"), std::string::npos);
  EXPECT_NE(on.find("\x1b[2m╭─ \x1b[0m"), std::string::npos);
  // Without colour the only escapes are the cursor home and the clearing.
  std::string rest = off;
  for (std::string_view allowed : {"\x1b[H", "\x1b[K", "\x1b[J"}) {
    // The loop has no step of its own: each pass erases one occurrence, so the string shrinks
    // until none is left. Any escape that remains afterwards is one that colour should have
    // governed.
    for (size_t at; (at = rest.find(allowed)) != std::string::npos;) {
      rest.erase(at, allowed.size());
    }
  }
  EXPECT_EQ(rest.find('\x1b'), std::string::npos);
  // One newline for each of the 26 lines, so the cursor ends on the 27th row, the last of the
  // terminal, and nothing scrolls.
  EXPECT_EQ(std::count(off.begin(), off.end(), '\n'), 26);
}

TEST(Paint, CodesByRoleAndBoldness) {
  struct Case {
    Role role;
    bool bold;
    const char* want;
  };
  // Plain text that is not bold gets no escapes even with colour on. Otherwise 1 for bold comes
  // before the role's own code, 2 for dim or 38;2 with red, green and blue, and a reset follows
  // the text so that the look does not run on into the next span.
  for (const Case& c :
       {Case{kPlain, false, "x"}, Case{kPlain, true, "\x1b[1mx\x1b[0m"},
        Case{kQuiet, false, "\x1b[2mx\x1b[0m"}, Case{kQuiet, true, "\x1b[1;2mx\x1b[0m"},
        Case{kWaiting, false, "\x1b[38;2;217;152;0mx\x1b[0m"},
        Case{kIdentifier, true, "\x1b[1;38;2;139;88;184mx\x1b[0m"}}) {
    EXPECT_EQ(paint("x", c.role, c.bold, Colour::kOn), c.want);
    EXPECT_EQ(paint("x", c.role, c.bold, Colour::kOff), "x");
  }
}

}  // namespace
}  // namespace velt::tui
