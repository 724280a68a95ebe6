// Canon, Check, Marshal, Strict and Peek on the cases that pin their behaviour.
#include "canon/canon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace velt::canon {
namespace {

using nlohmann::json;

// Canon's output, or "error: " and its message.
std::string CanonOf(std::string_view text) {
  // Folding both outcomes into one string lets a single EXPECT_EQ cover success and failure, and
  // an unexpected error shows its message in the test output.
  auto r = Canon(text);
  return r.ok() ? *r : "error: " + r.error().Message();
}

// ------------------------------------------------------- the pinned cases

TEST(Canon, DropsWhitespaceAndSortsKeys) {
  std::string spaced = R"( { "b" : 1 , "a" : [ true , null , "x" ] } )";
  EXPECT_EQ(CanonOf(spaced), R"({"a":[true,null,"x"],"b":1})");
  EXPECT_TRUE(Is(Check(spaced), kNotCanonical));
  EXPECT_EQ(Check(spaced).Message(), "canon: not the canonical encoding");
  // An Error tests true when it holds a failure, so EXPECT_FALSE is how these tests say that Check
  // accepted the text.
  EXPECT_FALSE(Check(R"({"a":[true,null,"x"],"b":1})"));
}

TEST(Canon, RefusesFloatsAndKeepsIntegersWhole) {
  // The spelling decides, not the value: 1e3 equals 1000 and is refused all the same. Each number
  // is tried bare, in a list and as a member, and the message ends in the number exactly as it was
  // typed, so 0.10 keeps its last zero.
  for (std::string number : {"1.5", "1e3", "1E3", "1e+3", "-0.0", "0.10"}) {
    SCOPED_TRACE(number);
    for (std::string text : {number, "[1," + number + "]", R"({"x":)" + number + "}"}) {
      auto r = Canon(text);
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(Is(r.error(), kFloat));
      EXPECT_EQ(r.error().Message(),
                "canon: a float has no agreed spelling; use an integer: " + number);
    }
  }
  // Thirty digits are far beyond 64 bits. They survive because a Number holds the digits as text
  // and nothing on this path converts them.
  std::string thirty = "123456789012345678901234567890";
  EXPECT_EQ(CanonOf(thirty), thirty);
  EXPECT_EQ(CanonOf("-" + thirty), "-" + thirty);
  EXPECT_FALSE(Check(thirty));
  // Minus zero is an integer by its spelling, so it keeps its sign and is already canonical,
  // unlike -0.0 above. The last number in the list below is one more than the largest uint64.
  EXPECT_EQ(CanonOf("-0"), "-0");
  EXPECT_FALSE(Check("-0"));
  EXPECT_EQ(CanonOf("[0,-1,18446744073709551616]"), "[0,-1,18446744073709551616]");
}

TEST(Canon, WritesStringsWithOnlyTheNeededEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("a/b")", R"("a/b")"},
      {R"("a\/b")", R"("a/b")"},
      {"\"\\u0001\"", "\"\\u0001\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"\"\\u001F\"", "\"\\u001f\""},
      {"\"\\t\"", "\"\\t\""},
      {"\"\\u0009\"", "\"\\t\""},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {"\"\x7f\"", "\"\x7f\""},
      {"\"\\u007f\"", "\"\x7f\""},
      {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
      {R"("caf\u00e9")", "\"caf\xc3\xa9\""},
      {R"("caf\u00E9")", "\"caf\xc3\xa9\""},
      {R"("\u2028<&>")", "\"\xe2\x80\xa8<&>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonOf(c.in), c.want);
    // The wanted text must pass Check itself, which shows that a second pass would change nothing.
    EXPECT_FALSE(Check(c.want));
    // Rows whose two columns are equal are canonical already, so only the others may be expected
    // to fail Check.
    if (c.in != c.want) {
      EXPECT_TRUE(Is(Check(c.in), kNotCanonical));
    }
  }
}

// Bytes must compare as unsigned: the key \xc3\xa9 starts with 0xC3, above z at 0x7A, but as a
// signed char it would be negative and sort first. B (0x42) comes before a (0x61), a prefix before
// the longer key, and the empty key before everything.
TEST(Canon, SortsKeysByUnsignedBytes) {
  EXPECT_EQ(CanonOf(R"({"a":1,"B":2,"aa":3})"), R"({"B":2,"a":1,"aa":3})");
  EXPECT_EQ(CanonOf("{\"\xc3\xa9\":1,\"z\":2,\"\":3}"), "{\"\":3,\"z\":2,\"\xc3\xa9\":1}");
  EXPECT_TRUE(Is(Check(R"({"a":1,"B":2})"), kNotCanonical));
}

TEST(Canon, KeepsTheLastOfRepeatedKeys) {
  std::string twice = R"({"a":1,"b":0,"a":[2]})";
  EXPECT_EQ(CanonOf(twice), R"({"a":[2],"b":0})");
  EXPECT_TRUE(Is(Check(twice), kNotCanonical));
  // The later value replaces the earlier one whole. The two inner maps are not merged, so x
  // disappears.
  EXPECT_EQ(CanonOf(R"({"k":{"x":1},"k":{"y":2}})"), R"({"k":{"y":2}})");
}

TEST(Canon, TrailingWhitespaceIsRepairedButOtherBytesAreRefused) {
  EXPECT_EQ(CanonOf("{} \n\t\r"), "{}");
  EXPECT_TRUE(Is(Check("{} "), kNotCanonical));
  EXPECT_EQ(CanonOf(" \t\n\r1"), "1");
  EXPECT_TRUE(Is(Check(" 1"), kNotCanonical));
  // The reader stops as soon as one value is complete, and what follows is the trailing part: 01
  // is the value 0 and then a stray 1, and truex is true and then x. Check reports the same error
  // as Canon here, not kNotCanonical, because there is no canonical form to compare with.
  for (std::string text :
       {"{}}", "[]]", "1x", "{} 1", "01", "truex", "null,", "\"a\"\"b\"", "[] x"}) {
    SCOPED_TRACE(text);
    auto r = Canon(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "canon: trailing bytes after the value");
    EXPECT_EQ(Check(text).Message(), "canon: trailing bytes after the value");
  }
}

TEST(Marshal, RefusesNestingTheReaderWouldRefuse) {
  // Wraps the float 1.5 in `depth` lists. The float is a probe: a kFloat error for 10000 lists
  // means that the nesting was accepted and the innermost value reached, while with 10001 lists
  // the nesting error must come instead.
  auto deep = [](int depth) {
    Value v = Value(Number{"1.5"});
    for (int i = 0; i < depth; ++i) {
      Value::List list;
      list.push_back(std::move(v));
      v = Value(std::move(list));
    }
    return v;
  };
  auto ok = Marshal(deep(kMaxDepth));
  ASSERT_FALSE(ok.ok());
  EXPECT_TRUE(Is(ok.error(), kFloat));  // deep enough, but a float inside
  auto r = Marshal(deep(kMaxDepth + 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "canon: nesting deeper than 10000 levels");

  // The outer array counts as a level, so 10000 pushes make 10001 levels, one too many. Each array
  // receives just one element, so no later push moves the array that `inner` points to.
  json j = json::array();
  json* inner = &j;
  for (int i = 0; i < kMaxDepth; ++i) {
    inner->push_back(json::array());
    inner = &inner->back();
  }
  EXPECT_EQ(Marshal(j).error().Message(), "canon: nesting deeper than 10000 levels");
}

// ---------------------------------------------------------------- Marshal

TEST(Marshal, WritesValues) {
  // The members are given as b, a, n to show the sorting, and the Number's text -0 is written as
  // it stands.
  Value v = Value::Map{{"b", 1}, {"a", Value::List{true, nullptr, "x\ty"}}, {"n", Number{"-0"}}};
  auto out = Marshal(v);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"a":[true,null,"x\ty"],"b":1,"n":-0})");
  EXPECT_EQ(*Marshal(Value()), "null");
  EXPECT_EQ(*Marshal(Value(int64_t{-42})), "-42");
}

TEST(Marshal, ValidatesStringsBeforeAnythingElse) {
  EXPECT_TRUE(Is(Marshal(Value("a\xff")).error(), kBadUTF8));
  EXPECT_TRUE(Is(Marshal(Value(Value::Map{{"k\xff", 1}})).error(), kBadUTF8));
  // The float stands before the bad string, yet the UTF-8 error is the one returned. Strings must
  // therefore be checked throughout the value before any number is judged.
  EXPECT_EQ(Marshal(Value(Value::List{Number{"1.5"}, "\xc3"})).error().Message(),
            "canon: a string must be valid UTF-8");
  auto r = Marshal(Value(Value::List{Number{"1.5"}}));
  EXPECT_EQ(r.error().Message(), "canon: a float has no agreed spelling; use an integer: 1.5");
  // None of these texts is a JSON number. The valid float 1.5 comes first in each list, so an
  // error other than kFloat shows that a malformed number outranks a float, wherever it stands.
  for (std::string bad : {"", "abc", "01", "1.", "--1", "0x10", " 1"}) {
    SCOPED_TRACE(bad);
    auto b = Marshal(Value(Value::List{Number{"1.5"}, Number{bad}}));
    ASSERT_FALSE(b.ok());
    EXPECT_FALSE(Is(b.error(), kFloat)) << b.error().Message();
  }
}

TEST(Marshal, WritesNlohmannValues) {
  // The largest uint64 and the smallest int64 are the two ends of what nlohmann's integers hold.
  // Reading the first as a signed number would turn it into -1.
  json j = {{"b", 1},
            {"a", -2},
            {"u", std::numeric_limits<uint64_t>::max()},
            {"i", std::numeric_limits<int64_t>::min()},
            {"s", "x/\"y\""},
            {"l", json::array({true, nullptr, json::object()})}};
  EXPECT_EQ(*Marshal(j), R"({"a":-2,"b":1,"i":-9223372036854775808,"l":[true,null,{}],)"
                         R"("s":"x/\"y\"","u":18446744073709551615})");
  base::Json ordered = {{"z", 1}, {"B", 2}, {"a", 3}};
  EXPECT_EQ(*Marshal(ordered), R"({"B":2,"a":3,"z":1})");

  // These floats are refused even when their value is whole, as 1000.0 is. The text in the message
  // is the one made for the double, so 1e21 shows as 1e+21, and the values that JSON cannot spell
  // show as NaN and -Inf.
  struct Case {
    double d;
    std::string text;
  } floats[] = {{1.5, "1.5"},          {1000.0, "1000.0"},
                {-0.0, "-0.0"},        {1e21, "1e+21"},
                {std::nan(""), "NaN"}, {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& f : floats) {
    SCOPED_TRACE(f.text);
    auto r = Marshal(json::array({1, f.d}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), kFloat));
    EXPECT_EQ(r.error().Message(),
              "canon: a float has no agreed spelling; use an integer: " + f.text);
  }
  EXPECT_TRUE(Is(Marshal(json{{"k", "\xff"}}).error(), kBadUTF8));
  EXPECT_TRUE(Is(Marshal(base::Json{{"k\xff", 1}}).error(), kBadUTF8));
  // As with Value above, the bad string wins although the float comes first.
  EXPECT_TRUE(Is(Marshal(json::array({1.5, "\xff"})).error(), kBadUTF8));
  EXPECT_EQ(Marshal(json::binary({1, 2})).error().Message(), "canon: cannot write binary");
}

// A record described by the nlohmann value it gives, read leniently: member
// names without regard to letter case, unknown members ignored.
struct Leaf {
  std::string type;
  int64_t n = 0;

  // Writes type before n, so the sorted output expected of Marshal cannot come from the order used
  // here.
  base::Json ToJSON() const {
    base::Json j;
    j["type"] = type;
    j["n"] = n;
    return j;
  }

  // A member that is absent leaves its field as it was, so reading {"type":"t"} into a new Leaf
  // succeeds with n at 0. It is this leniency that gives Strict something to catch.
  base::Error FromJSON(const json& j) {
    if (!j.is_object()) {
      return base::Errorf("leaf: not an object");
    }
    for (const auto& [key, value] : j.items()) {
      std::string lower = key;
      // The lambda takes an unsigned char because std::tolower is undefined for the negative
      // values a plain char can have beyond ASCII.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower == "type") {
        if (!value.is_string()) {
          return base::Errorf("leaf: type is not a string");
        }
        type = value.get<std::string>();
      } else if (lower == "n") {
        // A number too large for int64 does not throw but is converted: 18446744073709551615
        // becomes -1.
        n = value.get<int64_t>();  // throws for a string
      }
    }
    return {};
  }
};

// A record that supplies its own JSON text.
struct Own {
  base::Result<std::string> text;
  base::Result<std::string> MarshalJSON() const { return text; }
  // A decoy: if Marshal preferred this method to MarshalJSON, the word never would turn up in the
  // output and the tests of Own would fail.
  base::Json ToJSON() const { return {{"never", "used"}}; }
};

// A record described by a plain (sorted) nlohmann value.
struct Plain {
  json ToJSON() const { return {{"b", 2}, {"a", "x"}}; }
};
struct NotARecord {
  // Returns text and not a nlohmann value, so having a method of the right name is not enough to
  // be a Record.
  std::string ToJSON() const { return "{}"; }
};
static_assert(Record<Plain> && Record<Own> && Record<Leaf>);
// Plain can be written but has no FromJSON, which is why it is a Record and not a ReadableRecord.
static_assert(!Record<NotARecord> && !ReadableRecord<Plain>);

TEST(Marshal, WritesRecords) {
  EXPECT_EQ(*Marshal(Plain{}), R"({"a":"x","b":2})");
  EXPECT_EQ(*Marshal(Leaf{"tree", 7}), R"({"n":7,"type":"tree"})");
  EXPECT_EQ(*Marshal(Own{std::string(" { \"b\" : 1, \"a\" : \"\\u00e9\" } ")}),
            "{\"a\":\"\xc3\xa9\",\"b\":1}");
  base::Error own = base::Errorf("own: broken");
  // The record's own error must still be recognisable with Is after passing through Marshal.
  EXPECT_TRUE(Is(Marshal(Own{own}).error(), own));
  EXPECT_TRUE(Is(Marshal(Own{std::string("\"\xff\"")}).error(), kBadUTF8));
  EXPECT_TRUE(Is(Marshal(Own{std::string("[1.0]")}).error(), kFloat));
  EXPECT_EQ(Marshal(Own{std::string("1 2")}).error().Message(),
            "canon: trailing bytes after the value");
  // A null pointer to a record is written as null, and any other pointer as the record it points
  // to.
  const Leaf* none = nullptr;
  EXPECT_EQ(*Marshal(none), "null");
  Leaf leaf{"x", 1};
  EXPECT_EQ(*Marshal(&leaf), R"({"n":1,"type":"x"})");
}

// ---------------------------------------------------------------- Strict

TEST(Strict, ReadsExactlyTheCanonicalForm) {
  Leaf leaf;
  EXPECT_FALSE(Strict(R"({"n":-3,"type":"tree"})", &leaf));
  EXPECT_EQ(leaf.type, "tree");
  EXPECT_EQ(leaf.n, -3);

  // Leaf's FromJSON takes every one of these texts without an error. They are refused because the
  // record, written again, gives other bytes: -0 is read as 0 and comes back as 0,
  // 18446744073709551615 comes back as -1, and a missing n comes back as "n":0.
  struct Case {
    std::string text;
    std::string why;
  } refused[] = {
      {R"({"extra":1,"n":1,"type":"t"})", "a member the record does not have"},
      {R"({"N":1,"type":"t"})", "a member in the wrong letter case"},
      {R"({"type":"t"})", "a missing member the record writes"},
      {R"({"n":-0,"type":"t"})", "minus zero"},
      {R"({"n":18446744073709551615,"type":"t"})", "a value the record cannot hold"},
      {R"({ "n":1,"type":"t"})", "whitespace"},
      {R"({"type":"t","n":1})", "keys out of order"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    // A new target for each row, since a field left over from an earlier row could hide a missing
    // member.
    Leaf target;
    EXPECT_TRUE(Is(Strict(c.text, &target), kNotCanonical));
  }
}

TEST(Strict, PassesOtherErrorsThrough) {
  Leaf leaf;
  // Thirty digits do not fit the 64-bit integers handed to a record, so the conversion fails
  // before FromJSON runs. The error must name the number and must not pass for a mere difference
  // in spelling.
  base::Error big = Strict(R"({"n":123456789012345678901234567890,"type":"t"})", &leaf);
  ASSERT_TRUE(big);
  EXPECT_FALSE(Is(big, kNotCanonical));
  EXPECT_NE(big.Message().find("123456789012345678901234567890"), std::string::npos);
  EXPECT_TRUE(Is(Strict(R"({"n":1.5,"type":"t"})", &leaf), kFloat));
  EXPECT_TRUE(Is(Strict(R"({"n":1,)", &leaf), kBadJSON));
  EXPECT_EQ(Strict(R"({"n":1,"type":"t"})", static_cast<Leaf*>(nullptr)).Message(),
            "canon: nowhere to read into");
  // Errors that FromJSON returns arrive with their message unchanged.
  EXPECT_EQ(Strict(R"({"n":1,"type":2})", &leaf).Message(), "leaf: type is not a string");
  EXPECT_EQ(Strict("[]", &leaf).Message(), "leaf: not an object");
  // Here nlohmann throws inside FromJSON, as n is a string. Strict must turn the exception into an
  // ordinary error and not let it escape.
  base::Error thrown = Strict(R"({"n":"one","type":"t"})", &leaf);
  ASSERT_TRUE(thrown);
  EXPECT_NE(thrown.Message().find("canon: cannot read into the record"), std::string::npos);
}

// ---------------------------------------------------------------- Peek

TEST(Peek, ReadsOneTopLevelStringMember) {
  std::string text = R"({"type":"velt.bond.leaf","n":3})";
  EXPECT_EQ(Peek(text, "type"), "velt.bond.leaf");
  // A member that is there but not a string gives the same nullopt as one that is missing, so a
  // caller cannot tell the two apart.
  EXPECT_EQ(Peek(text, "n"), std::nullopt);
  EXPECT_EQ(Peek(text, "missing"), std::nullopt);
  EXPECT_EQ(Peek(R"(["type","x"])", "type"), std::nullopt);

  // Peek returns at the first match, so it takes the first of repeated keys where Canon keeps the
  // last, and broken text after the match does no harm. Broken text before the match ends the
  // search with nullopt. Keys are compared after their escapes are decoded, nested members do not
  // count, and a float on the way is simply skipped.
  struct Case {
    std::string text, key;
    std::optional<std::string> want;
  } cases[] = {
      {R"( { "a" : {"type":"inner"} , "type" : "outer" } )", "type", "outer"},
      {R"({"type":"first","type":"second"})", "type", "first"},
      {R"({"type":"x", this is never read)", "type", "x"},
      {R"({"type":"x"} trailing)", "type", "x"},
      {R"({"t\u0079pe":"esc\u00e9"})", "type", "esc\xc3\xa9"},
      {R"({"type":null})", "type", std::nullopt},
      {R"({"type":["x"]})", "type", std::nullopt},
      {R"({"a":[1,2,{"b":"c"}],"type":"late"})", "type", "late"},
      {R"({"a":1.5e3,"type":"after a float"})", "type", "after a float"},
      {R"({"a":[1,],"type":"x"})", "type", std::nullopt},
      {R"({"a" 1,"type":"x"})", "type", std::nullopt},
      {R"({"a":1 "type":"x"})", "type", std::nullopt},
      {R"({"type":"unterminated)", "type", std::nullopt},
      {R"({})", "type", std::nullopt},
      {R"({)", "type", std::nullopt},
      {"", "type", std::nullopt},
      {"\"type\"", "type", std::nullopt},
      {R"({"":"empty"})", "", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Peek(c.text, c.key), c.want);
  }
}

}  // namespace
}  // namespace velt::canon
