// Keys from the bytes of a terminal in raw mode.
#include "tui/keys.h"

#include <gtest/gtest.h>

namespace velt::tui {
namespace {

TEST(Decode, BytesToKeys) {
  struct Case {
    std::string bytes;
    bool expired;
    KeyKind kind;
    size_t consumed;
    std::string text;
  };
  const Case cases[] = {
      {"", true, KeyKind::kNone, 0, ""},
      {"\x03rest", false, KeyKind::kInterrupt, 1, ""},
      {"\x08", false, KeyKind::kBackspace, 1, ""},
      {"\x7f", false, KeyKind::kBackspace, 1, ""},
      {"\t", false, KeyKind::kTab, 1, ""},
      {"\r", false, KeyKind::kEnter, 1, ""},
      {"\n", false, KeyKind::kEnter, 1, ""},
      {"\x01", false, KeyKind::kNone, 1, ""},
      {"ab", false, KeyKind::kChar, 1, "a"},
      {"~", false, KeyKind::kChar, 1, "~"},
      // Arrows arrive in one read and are never an escape.
      {"\x1b[A", false, KeyKind::kUp, 3, ""},
      {"\x1b[B", true, KeyKind::kDown, 3, ""},
      {"\x1b[C", false, KeyKind::kRight, 3, ""},
      {"\x1b[Dx", false, KeyKind::kLeft, 3, ""},
      {"\x1b[1;5A", false, KeyKind::kUp, 6, ""},
      {"\x1b[3~", false, KeyKind::kNone, 4, ""},
      // Paging and the ends, in the spellings terminals send.
      {"\x1b[5~", false, KeyKind::kPageUp, 4, ""},
      {"\x1b[6~", false, KeyKind::kPageDown, 4, ""},
      {"\x1b[5;5~", false, KeyKind::kPageUp, 6, ""},
      {"\x1b[H", false, KeyKind::kHome, 3, ""},
      {"\x1b[1~", false, KeyKind::kHome, 4, ""},
      {"\x1b[7~", false, KeyKind::kHome, 4, ""},
      {"\x1b[F", false, KeyKind::kEnd, 3, ""},
      {"\x1b[4~", false, KeyKind::kEnd, 4, ""},
      {"\x1b[8~", false, KeyKind::kEnd, 4, ""},
      {"\x1b[15~", false, KeyKind::kNone, 5, ""},
      {"\x1b[~", false, KeyKind::kNone, 3, ""},
      {"\x1b[@", false, KeyKind::kNone, 3, ""},
      // A sequence broken by a control byte: the part before it is ignored,
      // the byte (here Ctrl-C) comes next on its own.
      {"\x1b[1\x03", false, KeyKind::kNone, 3, ""},
      // A lone escape waits for what may follow, then is the Escape key.
      {"\x1b", false, KeyKind::kNone, 0, ""},
      {"\x1b", true, KeyKind::kEscape, 1, ""},
      {"\x1b[", false, KeyKind::kNone, 0, ""},
      {"\x1b[12", false, KeyKind::kNone, 0, ""},
      {"\x1b[12", true, KeyKind::kEscape, 1, ""},
      {"\x1bx", false, KeyKind::kEscape, 1, ""},
      // UTF-8: whole characters, waiting for the rest, invalid bytes dropped.
      {"é", false, KeyKind::kChar, 2, "é"},
      {"日本", false, KeyKind::kChar, 3, "日"},
      {"😀", false, KeyKind::kChar, 4, "😀"},
      {"\xe6\x97", false, KeyKind::kNone, 0, ""},
      {"\xe6\x97", true, KeyKind::kNone, 1, ""},
      {"\xe6x", false, KeyKind::kNone, 1, ""},
      {"\xc0\xaf", false, KeyKind::kNone, 1, ""},
      {"\xed\xa0\x80", false, KeyKind::kNone, 1, ""},
      {"\xf4\x90\x80\x80", false, KeyKind::kNone, 1, ""},
      {"\x80", false, KeyKind::kNone, 1, ""},
      {"\xff", false, KeyKind::kNone, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.expired ? " expired" : ""));
    Decoded d = decode(c.bytes, c.expired);
    EXPECT_EQ(d.key.kind, c.kind);
    EXPECT_EQ(d.consumed, c.consumed);
    EXPECT_EQ(d.key.text, c.text);
  }
}

TEST(Decode, ACharacterSplitAcrossReadsComesWholeWithItsLastByte) {
  std::string buffer = "\xe2\x9c";  // the first two bytes of "✓"
  EXPECT_EQ(decode(buffer, false).consumed, 0u);
  buffer += "\x93";
  Decoded d = decode(buffer, false);
  EXPECT_EQ(d.key.kind, KeyKind::kChar);
  EXPECT_EQ(d.key.text, "✓");
  EXPECT_EQ(d.consumed, 3u);
}

}  // namespace
}  // namespace velt::tui
