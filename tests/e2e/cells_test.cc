// The cells the full screen counts for a text are the cells a real terminal
// (tmux) draws it in: emoji, East Asian characters, combining marks and
// characters of no width.
#include <gtest/gtest.h>

#include <string>

#include "terminal.h"
#include "tui/text.h"

namespace velt::e2e {
namespace {

TEST(Cells, AreThoseTheTerminalDraws) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  struct Case {
    const char* what;
    const char* text;
    int cells;
  };
  for (const Case& c : {
           Case{"watch", "⌚", 2},
           Case{"high voltage", "⚡", 2},
           Case{"check mark", "✅", 2},
           Case{"star", "⭐", 2},
           Case{"mahjong tile", "🀄", 2},
           Case{"face", "😀", 2},
           Case{"CJK ideographs", "日本語", 6},
           Case{"hangul syllables", "한국", 4},
           Case{"fullwidth letter", "Ａ", 2},
           Case{"ideographic space", "\u3000", 2},
           Case{"combining acute", "e\u0301", 1},
           Case{"enclosing circle", "a\u20DD", 1},
           Case{"Thai vowel mark", "ก\u0E31", 1},
           Case{"Devanagari spacing mark", "क\u093F", 2},
           Case{"zero width space", "a\u200Bb", 2},
           Case{"zero width joiner", "a\u200Db", 2},
           Case{"soft hyphen", "a\u00ADb", 3},
           Case{"mixed", "a⌚b日c\u0301…", 8},
       }) {
    EXPECT_EQ(tui::cells(std::string_view(c.text)), static_cast<size_t>(c.cells)) << c.what;
    EXPECT_EQ(DrawnCells(c.text), c.cells) << c.what << ": the terminal draws it so";
  }
}

}  // namespace
}  // namespace velt::e2e
