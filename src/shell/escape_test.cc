/*
 * Compares escaped text with what is wanted, case by case, and checks counting at 0, 1 and 2.
 */
#include "shell/escape.h"

#include <gtest/gtest.h>

namespace velt::shell {
namespace {

TEST(EscapePayload, WritesEveryCharacterThatCouldMoveTheTerminalAsAnEscape) {
  // The case with a NUL gives its length, 3, because a plain literal would end at the NUL. A
  // sequence cut short, as in the last case, gives one escape for each byte.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, ünïcode ✓", "plain text, ünïcode ✓"},
      {"two\nlines", "two\nlines"},
      {"a\tb", "a\\tb"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("\r\x7f\x00", 3), "\\x0d\\x7f\\x00"},
      {"\u202eevil", "\\u202eevil"},
      {"\u2066\u2069\u0085", "\\u2066\\u2069\\u0085"},
      {"bad \xff byte", "bad \\ufffd byte"},
      {"\xef\xbf\xbd", "\\ufffd"},
      {"\xe2\x80", "\\ufffd\\ufffd"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(escapePayload(in), want);
  }
}

TEST(CountOf, SaysOneWithoutAndEveryOtherNumberWithThePlural) {
  EXPECT_EQ(countOf(0, "event"), "0 events");
  EXPECT_EQ(countOf(1, "event"), "1 event");
  EXPECT_EQ(countOf(2, "head"), "2 heads");
}

}  // namespace
}  // namespace velt::shell
