/*
 * Checks the trimming and control-character helpers against literal tables, with input beyond
 * ASCII spelled as UTF-8 byte escapes so that a case shows its exact bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace velt::base {
namespace {

TEST(TrimSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},      // line separator, next line
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // a zero-width space is not white space
      {"x\xff ", "x\xff"},                 // an invalid byte stays
      {" \xc3\xa9 ", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(IsControl, TheC0AndC1ControlsDelAndTheBidirectionalControls) {
  for (char32_t c : {0x00, 0x09, 0x0A, 0x1B, 0x1F, 0x7F, 0x80, 0x85, 0x9B, 0x9F, 0x202A, 0x202E,
                     0x2066, 0x2069}) {
    EXPECT_TRUE(IsControl(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // The near neighbours of the ranges catch a bound that is off by one: 0x20 follows C0, 0x7E
  // precedes DEL, 0xA0 follows C1, 0x2029 and 0x202F enclose the embeddings, 0x2065 and 0x206A the
  // isolates.
  for (char32_t c : {0x20, 0x7E, 0xA0, 0xE9, 0x2029, 0x202F, 0x2065, 0x206A, 0xFFFD, 0x1F600}) {
    EXPECT_FALSE(IsControl(c)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_FALSE(HasControl("plain \xc3\xa9 text"));
  EXPECT_FALSE(HasControl("an invalid \xff byte"));
  // The last three show up only after decoding: U+009B, U+202E and U+2066.
  for (std::string_view s :
       {"\x1b[31m", "tab\t", "del\x7f", "\xc2\x9b", "\xe2\x80\xae", "x\xe2\x81\xa6"}) {
    EXPECT_TRUE(HasControl(s)) << s;
  }
}

}  // namespace
}  // namespace velt::base
