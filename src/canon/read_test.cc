// The JSON reader: escapes, surrogates, invalid UTF-8, syntax errors, nesting.
#include "canon/read.h"

#include <gtest/gtest.h>

#include <string>

#include "canon/canon.h"

namespace velt::canon {
namespace {

// The three UTF-8 bytes of U+FFFD. The wanted strings join it with + because a hex escape in C++
// takes in as many hex digits as follow: in "\xbdA" the A would become part of the escape.
constexpr char kFFFD[] = "\xef\xbf\xbd";

// Canon's output, or "error: " and its message.
std::string CanonOf(std::string_view text) {
  auto r = Canon(text);
  return r.ok() ? *r : "error: " + r.error().Message();
}

TEST(Read, DecodesSurrogateEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", kFFFD},
      {R"("\ud83dx")", std::string(kFFFD) + "x"},
      {R"("\ude00x")", std::string(kFFFD) + "x"},
      {R"("\ud83d\u0041")", std::string(kFFFD) + "A"},
      {R"("\ud83d\ud83d\ude00")", std::string(kFFFD) + "\xf0\x9f\x98\x80"},
      {R"("\ude00\ud83d")", std::string(kFFFD) + kFFFD},
      {R"("\ud83d\n")", std::string(kFFFD) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = Read(c.in);
    ASSERT_TRUE(v.ok()) << v.error().Message();
    ASSERT_NE(v->string_if(), nullptr);
    EXPECT_EQ(*v->string_if(), c.want);
    EXPECT_EQ(CanonOf(c.in), *Marshal(Value(c.want)));
    EXPECT_TRUE(Is(Check(c.in), kNotCanonical));
  }
}

// The count of U+FFFD equals the count of bad bytes, not of bad sequences: the cut short e2 82
// gives two, the four bytes f4 90 80 80 give four.
TEST(Read, RepairsInvalidUTF8ByteByByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       std::string("a") + kFFFD + "b"},
      {"\"\xe2\x82\"", std::string(kFFFD) + kFFFD},                          // cut short
      {"\"\xc0\xaf\"", std::string(kFFFD) + kFFFD},                          // overlong
      {"\"\xed\xa0\x80\"", std::string(kFFFD) + kFFFD + kFFFD},              // a surrogate
      {"\"\xf4\x90\x80\x80\"", std::string(kFFFD) + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\"\xe2\x82\\n\"", std::string(kFFFD) + kFFFD + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string canonical = *Marshal(Value(c.want));
    EXPECT_EQ(CanonOf(c.in), canonical);
    EXPECT_TRUE(Is(Check(c.in), kNotCanonical));
    // Errors test true, so false here means that Check accepts the repaired text.
    EXPECT_FALSE(Check(canonical));
  }
  EXPECT_EQ(CanonOf("{\"k\xff\":1}"), "{\"k" + std::string(kFFFD) + "\":1}");
  EXPECT_TRUE(Is(Check("{\"k\xff\":1}"), kNotCanonical));
}

// Canon and Check must both refuse the whole text. [01] fails since the number ends after its 0
// and a 1 cannot follow an element.
TEST(Read, RefusesBadSyntax) {
  const char* texts[] = {
      "",           "   ",
      "[",          "[1,]",
      "[,1]",       "{\"a\"}",
      "{\"a\":}",   "{1:2}",
      "{\"a\":1,}", "tru",
      "nul",        "fals",
      "-",          "-a",
      "1.",         "1.e5",
      "1e",         "1e+",
      "+1",         ".5",
      "\"abc",      "\"\\x\"",
      "\"\\u12\"",  "\"\\u12g4\"",
      "[1 2]",      "{\"a\":1 \"b\":2}",
      "'a'",        "\xef\xbb\xbf{}",
      "\"a\tb\"",   "\"a\nb\"",
      "\"\x01\"",   "\"\\",
      "{\"a\" 1}",  "NaN",
      "Infinity",   "[01]",
      "{\"a\":01}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto r = Canon(text);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), kBadJSON)) << r.error().Message();
    EXPECT_TRUE(Is(Check(text), kBadJSON));
  }
}

// Offsets count from 0 and name the byte that did not fit, after any whitespace skipped: in [1,]
// the ] is at 3, and two spaces end at 2.
TEST(Read, NamesTheOffsetAndTheFault) {
  EXPECT_EQ(CanonOf(""), "error: canon: bad JSON at offset 0: unexpected end of input");
  EXPECT_EQ(CanonOf("  "), "error: canon: bad JSON at offset 2: unexpected end of input");
  EXPECT_EQ(CanonOf("[1,]"),
            "error: canon: bad JSON at offset 3: invalid character ']' looking "
            "for beginning of value");
  EXPECT_EQ(CanonOf("\"a\x01\""),
            "error: canon: bad JSON at offset 2: invalid character byte 0x01 "
            "in string literal");
  EXPECT_EQ(CanonOf("[1 2]"),
            "error: canon: bad JSON at offset 3: invalid character '2' after "
            "array element");
  EXPECT_EQ(CanonOf("tRue"),
            "error: canon: bad JSON at offset 1: invalid character 'R' in "
            "literal true (expecting 'r')");
}

TEST(Read, StopsAfterOneValue) {
  size_t end = 0;
  auto v = Read("01", &end);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Value(Number{"0"}));
  // A number starting with 0 is complete after that digit, so the 1 is left unread and end is 1
  // without an error.
  EXPECT_EQ(end, 1u);
  v = Read(" [1,\"a\",{\"b\":null}] rest", &end);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Value(Value::List{1, "a", Value::Map{{"b", nullptr}}}));
  // The leading space counts: the closing ] is byte 18, so the offset past it is 19.
  EXPECT_EQ(end, 19u);
}

TEST(Read, LimitsTheNesting) {
  // Builds depth openings, the middle and as many closings: depth 2 with [ and ] gives [[]].
  auto nested = [](int depth, std::string_view open, std::string_view middle, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
      s += open;
    }
    s += middle;
    s.append(static_cast<size_t>(depth), close);
    return s;
  };
  std::string deepest = nested(kMaxDepth, "[", "", ']');
  EXPECT_EQ(CanonOf(deepest), deepest);
  auto r = Canon(nested(kMaxDepth + 1, "[", "", ']'));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kBadJSON));
  EXPECT_NE(r.error().Message().find("nesting deeper than 10000"), std::string::npos);
  // The innermost 1 is no list or map and adds no level, so kMaxDepth maps around it still pass.
  EXPECT_FALSE(Check(nested(kMaxDepth, "{\"k\":", "1", '}')));
  EXPECT_TRUE(Is(Check(nested(kMaxDepth + 1, "{\"k\":", "1", '}')), kBadJSON));
  // Far beyond the limit fails cleanly instead of exhausting the stack.
  EXPECT_TRUE(Is(Check(std::string(1000000, '[')), kBadJSON));
  // A million lists open but one closes, so the "b" lies inside them and is no member of the outer
  // map.
  std::string deep_member = std::string(1000000, '[');
  deep_member.insert(0, "{\"a\":");
  deep_member.append("],\"b\":\"x\"}");
  EXPECT_FALSE(Peek(deep_member, "b"));
}

}  // namespace
}  // namespace velt::canon
