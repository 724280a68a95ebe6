#include "term/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace velt::term {
namespace {

// Each text, as Escape writes it (lines kept, an undecodable byte as
// \ufffd) and as EscapeLine does (one line, an undecodable byte as U+FFFD).
TEST(Escape, WritesEveryCharacterThatCouldMoveTheTerminalAsAnEscape) {
  struct Case {
    std::string in, lines, line;
  } cases[] = {
      {"plain text, ünïcode ✓ 日本", "plain text, ünïcode ✓ 日本", "plain text, ünïcode ✓ 日本"},
      {"two\nlines", "two\nlines", "two\\nlines"},
      {"a\tb", "a\\tb", "a\\tb"},
      {"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
      {std::string("\r\x7f\x00", 3), "\\x0d\\x7f\\x00", "\\r\\x7f\\x00"},
      {"\u202eevil", "\\u202eevil", "\\u202eevil"},
      {"\u2066\u2069\u0085", "\\u2066\\u2069\\u0085", "\\u2066\\u2069\\u0085"},
      {"bad \xff byte", "bad \\ufffd byte", "bad \xef\xbf\xbd byte"},
      {"\xef\xbf\xbd", "\\ufffd", "\xef\xbf\xbd"},
      {"\xe2\x80", "\\ufffd\\ufffd", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Escape(c.in), c.lines);
    EXPECT_EQ(EscapeLine(c.in), c.line);
  }
}

// Whether `text` holds a byte or character no terminal should receive from
// data: a C0 control (a line feed only where `lines` allows), DEL, a C1
// control as UTF-8 or as a lone byte, or a bidirectional control.
bool reachesTheTerminal(std::string_view text, bool lines) {
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && !(lines && b == '\n')) || b == 0x7F) {
      return true;
    }
  }
  if (!base::ValidUTF8(text)) {
    return true;  // a lone byte 0x80 to 0x9F among them
  }
  while (!text.empty()) {
    base::Rune r = base::DecodeRune(text);
    if (r.rune != '\n' && base::IsControl(r.rune)) {
      return true;
    }
    text.remove_prefix(static_cast<size_t>(r.size));
  }
  return false;
}

TEST(Escape, NoHostileTextReachesTheTerminal) {
  using std::string_literals::operator""s;
  const std::string hostile[] = {
      "\x1b[31mred\x1b[0m",
      "\x1b]0;title\x07",
      "\x1b]52;c;aGk=\x1b\\",
      "\xc2\x9b"
      "31m",
      "\x9b"
      "31m",
      "\x90q\x9c",
      "\xe2\x80\xae"
      "gnp.exe",
      "\xe2\x81\xa6isolated\xe2\x81\xa9",
      "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
      "nul\x00 del\x7f bell\x07 back\x08 cr\r"s,
      "\xf0\x9f\x98\x80 \xe2\x80",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(reachesTheTerminal(text, true));
    EXPECT_FALSE(reachesTheTerminal(Escape(text), true)) << Escape(text);
    EXPECT_FALSE(reachesTheTerminal(EscapeLine(text), false)) << EscapeLine(text);
  }
}

}  // namespace
}  // namespace velt::term
