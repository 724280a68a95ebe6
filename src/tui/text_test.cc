// Widths, cutting, padding and making text safe for one line.
#include "tui/text.h"

#include <gtest/gtest.h>

#include "tui/tui_test_util.h"

namespace velt::tui {
namespace {

TEST(Cells, ByCharacterClass) {
  struct Case {
    char32_t c;
    int cells;
  };
  for (const Case& c :
       {Case{'a', 1}, Case{0, 0}, Case{0x1B, 0}, Case{0x7F, 0}, Case{0x9F, 0},
        Case{0xAD, 1},    // soft hyphen: terminals show it
        Case{0x301, 0},   // combining acute, Mn
        Case{0x20DD, 0},  // enclosing circle, Me
        Case{0x200B, 0},  // zero width space, Cf
        Case{0x200D, 0},  // zero width joiner
        Case{0xFE0F, 0},  // emoji presentation selector
        Case{0x93F, 1},   // Devanagari vowel sign i, Mc: a cell of its own
        Case{0xE9, 1}, Case{0x1100, 2}, Case{0x303F, 1}, Case{0x3042, 2}, Case{0xAC00, 2},
        Case{0xFF01, 2}, Case{0x1F600, 2}, Case{0x20000, 2}, Case{0x2026, 1},
        // Emoji of the older symbol blocks, wide on the terminal.
        Case{0x231A, 2}, Case{0x26A1, 2}, Case{0x2705, 2}, Case{0x2B50, 2}, Case{0x1F004, 2}}) {
    EXPECT_EQ(cells(c.c), c.cells) << std::hex << static_cast<uint32_t>(c.c);
  }
  EXPECT_EQ(cells("héllo 日本"), 10u);
}

TEST(Span, ControlsBecomeVisibleEscapesCountedOneCellAByte) {
  struct Case {
    const char* in;
    const char* out;
    size_t width;
  };
  // In the second case four letters and three escapes of two bytes make 10 cells. The stray byte
  // 0xFF becomes the replacement character, three bytes long but one cell wide, so width must not
  // be taken from the byte count there.
  for (const Case& c :
       {Case{"plain", "plain", 5}, Case{"a\nb\rc\td", "a\\nb\\rc\\td", 10},
        Case{"\x1b[31m", "\\x1b[31m", 8}, Case{"\x7f", "\\x7f", 4}, Case{"\xc2\x85", "\\u0085", 6},
        Case{"\xe2\x80\xae", "\\u202e", 6}, Case{"\xe2\x81\xa6", "\\u2066", 6},
        Case{"\xff", "\xef\xbf\xbd", 1}, Case{"日本 ✓", "日本 ✓", 6}}) {
    Line l = line(c.in);
    EXPECT_EQ(l.spans[0].text, c.out) << c.in;
    EXPECT_EQ(l.width(), c.width) << c.in;
  }
}

TEST(Truncate, KeepsWhatFitsAndEndsInAnEllipsis) {
  Line thirty = line(std::string(20, 'a'), kTitle, Bold::kYes).add(std::string(10, 'b'));
  // Nine cells are left for text and the tenth is the ellipsis. The first span fills them, so the
  // second is never reached.
  Line ten = thirty.truncate(10);
  EXPECT_EQ(testing::Plain({ten})[0], "aaaaaaaaa…");
  EXPECT_EQ(ten.width(), 10u);
  EXPECT_EQ(ten.spans.front().role, kTitle);
  EXPECT_EQ(ten.spans.back().role, kQuiet);
  EXPECT_FALSE(ten.spans.back().bold);
  EXPECT_EQ(testing::Plain({thirty.truncate(1)})[0], "…");
  EXPECT_TRUE(thirty.truncate(0).spans.empty());
  // The width is exactly 30, so no room is set aside for an ellipsis and both spans stay.
  EXPECT_EQ(thirty.truncate(30).spans.size(), 2u) << "a line that fits is unchanged";
  // A two-cell character that would straddle the limit is dropped, and the
  // next span is still tried while room is left.
  EXPECT_EQ(testing::Plain({line("ab日").add("cd").truncate(4)})[0], "abc…");
  // Within one span the scan stops at the first character that does not fit, so "c" is lost and
  // the result is 3 cells wide, not 4.
  EXPECT_EQ(testing::Plain({line("ab日c").truncate(4)})[0], "ab…");
  EXPECT_EQ(line("ab").pad(5).width(), 5u);
  // pad cuts before it fills, so a line that is too long also ends up at exactly n cells.
  EXPECT_EQ(line("abcdef").pad(4).width(), 4u);
}

TEST(Fit, CutsOrFillsToTheHeight) {
  Rows three = {line("a"), line("b"), line("c")};
  EXPECT_EQ(fit(three, 2).size(), 2u);
  EXPECT_EQ(fit(three, 5).size(), 5u);
  EXPECT_TRUE(fit(three, 5)[4].spans.empty());
  // A negative height counts as zero; converted directly to an unsigned size it would be enormous.
  EXPECT_TRUE(fit(three, -1).empty());
}

}  // namespace
}  // namespace velt::tui
