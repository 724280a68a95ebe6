/*
 * Checks the text, address and verb rules, the reserved names and the scope relations against
 * fixed tables, and the refused code points by a sweep over the whole code point range. Many
 * inputs break more than one rule, so the address, verb and text tables also fix which error is
 * reported first. Changing the order of the checks therefore fails these tests even when the same
 * inputs are still refused.
 */
#include "event/names.h"

#include <gtest/gtest.h>

#include <string>

#include "event/errors.h"

namespace velt::event {
namespace {

// The error's message, or "" when there is none.
std::string MessageOf(const base::Error& err) { return err ? err.Message() : ""; }

// The order is total length, then the text rules, then the components from left to right. Within a
// component it is empty, too long, dot names, then outer spaces. A lone space is not empty and so
// reaches the space rule, while "..." passes because only one or two dots are refused.
TEST(Address, FollowsTheComponentRulesInOrder) {
  std::string component64(64, 'a');
  // Three components of 64 bytes with their slashes make 3 * 65 = 195, and 60 more reach the limit
  // of 255. The last component is kept short so that one more byte breaks the total length and no
  // component limit.
  std::string long255 = component64 + "/" + component64 + "/" + component64 + "/" +
                        std::string(60, 'b');  // 255 bytes
  ASSERT_EQ(long255.size(), 255u);
  struct Case {
    std::string address, want;
  } cases[] = {
      {"home/kitchen", ""},
      {"home", ""},
      {"velt", ""},
      {"caf\xc3\xa9/\xe2\x80\xa8 x", ""},  // a line separator is allowed
      {"a b/c d", ""},
      {"...", ""},
      {long255, ""},
      {component64, ""},
      {"", "event: bad name: address length (0)"},
      {long255 + "b", "event: bad name: address length (256)"},
      {"/home", "event: bad name: empty address component"},
      {"home/", "event: bad name: empty address component"},
      {"home//kitchen", "event: bad name: empty address component"},
      {"/", "event: bad name: empty address component"},
      {component64 + "a", "event: bad name: address component too long (65)"},
      {"home/../x", "event: bad name: address component \"..\""},
      {"./x", "event: bad name: address component \".\""},
      {"home/ kitchen", "event: bad name: leading or trailing space in address component"},
      {"home /kitchen", "event: bad name: leading or trailing space in address component"},
      {" ", "event: bad name: leading or trailing space in address component"},
      // The text rules come before the component rules.
      {"a//\x01", "event: bad name: disallowed rune U+0001"},
      {"a//\xff", "event: bad name: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    base::Error err = ValidAddress(c.address);
    EXPECT_EQ(MessageOf(err), c.want);
    // An error converts to true when it is set, so valid rows skip the kind check.
    if (err) {
      EXPECT_TRUE(Is(err, kBadName));
    }
  }
}

TEST(Verb, FollowsTheVerbRulesInOrder) {
  // "velt.grant/x" contains a slash and is also an unknown reserved verb; the slash is reported
  // because it is tested first. "velt" and "veltx" lack the dot of the reserved prefix, and
  // "Velt.delete" differs in case, so all three are ordinary verbs.
  struct Case {
    std::string verb, want;
  } cases[] = {
      {"note", ""},
      {"velt.grant", ""},
      {"velt.genesis", ""},
      {"velt.revoke", ""},
      {"velt.merge", ""},
      {"veltx", ""},
      {"velt", ""},
      {"Velt.delete", ""},
      {std::string(64, 'v'), ""},
      {"", "event: bad name: verb length (0)"},
      {std::string(65, 'v'), "event: bad name: verb length (65)"},
      {"a/b", "event: bad name: \"/\" in verb"},
      {"velt.delete", "event: bad name: unknown reserved verb \"velt.delete\""},
      {"velt.", "event: bad name: unknown reserved verb \"velt.\""},
      {"velt.grant/x", "event: bad name: \"/\" in verb"},
      {"zero\xe2\x80\x8dwidth", "event: bad name: disallowed rune U+200D"},
      {"a\xc3", "event: bad name: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    base::Error err = ValidVerb(c.verb);
    EXPECT_EQ(MessageOf(err), c.want);
    if (err) {
      EXPECT_TRUE(Is(err, kBadName));
    }
  }
}

TEST(Text, RefusesInvalidUTF8BeforeAnyRefusedRune) {
  // Characters are written as UTF-8 bytes, so that composed and decomposed forms stay distinct in
  // the source. One literal is split before its "b" because a hex escape takes in every hex digit
  // that follows, and "\x01b" would be a single character.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"caf\xc3\xa9", ""},                         // é as one code point
      {"cafe\xcc\x81", "disallowed rune U+0301"},  // e and a combining acute
      {"\xc2\xa0", ""},                            // no-break space
      {"\xf0\x9f\x98\x80", ""},                    // an emoji
      {"\xf0\x9f\x98\x80\xef\xb8\x8f", "disallowed rune U+FE0F"},
      {"\xe2\x80\xa9", ""},  // paragraph separator
      {"\t", "disallowed rune U+0009"},
      {"\x7f", "disallowed rune U+007F"},
      {"\xc2\x9f", "disallowed rune U+009F"},
      {"\xc2\xa0\xef\xbf\xbd", "disallowed rune U+FFFD"},
      {"\xef\xbb\xbf", "disallowed rune U+FEFF"},
      {"\xf3\xa0\x80\x81", "disallowed rune U+E0001"},
      {"a\x01"
       "b\xe2\x80\x8b",
       "disallowed rune U+0001"},         // the first one counts
      {"a\x01\xff", "invalid UTF-8"},     // invalid anywhere wins
      {"\xed\xa0\x80", "invalid UTF-8"},  // a surrogate
      {"\xc0\xaf", "invalid UTF-8"},      // an overlong slash
      {"\xe2\x80", "invalid UTF-8"},      // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    base::Error err = validText(c.text);
    // The rows leave out the common prefix. It is added only to a non-empty expectation, since
    // success gives an empty message.
    EXPECT_EQ(MessageOf(err), c.want.empty() ? "" : "event: bad name: " + c.want);
  }
}

TEST(Text, RefusesExactlyTheListedRanges) {
  // A second copy of the refused set, including the two control blocks that badRune tests outside
  // its table. A change to the set has to be made in both places.
  struct Range {
    char32_t first, last;
  } refused[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0xFFFD, 0xFFFD}, {0x0300, 0x036F}, {0x0483, 0x0489},
      {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7},
      {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
      {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069},
      {0x20D0, 0x20F0}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE007F},
  };
  // A linear search needs no order, so 0xFFFD may stand before 0x0300 here, unlike in the sorted
  // table that badRune searches by halves.
  auto listed = [&](char32_t r) {
    for (const Range& range : refused) {
      if (r >= range.first && r <= range.last) {
        return true;
      }
    }
    return false;
  };
  // Going through every value up to the last code point catches ranges that are too wide as well
  // as too narrow.
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (badRune(r) != listed(r)) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(r);
      // Stops at the first mismatch, because one wrong range bound could otherwise report
      // thousands of code points.
      break;
    }
  }
}

TEST(Reserved, IsThePrefixAndOnlyFourAreKnown) {
  EXPECT_TRUE(IsReserved("velt.grant"));
  EXPECT_TRUE(IsReserved("velt.delete"));
  EXPECT_TRUE(IsReserved("velt."));
  // The reserved prefix includes its dot, so the bare word is not reserved as a verb, although it
  // is core territory as an address.
  EXPECT_FALSE(IsReserved("velt"));
  EXPECT_FALSE(IsReserved("veltx"));
  for (std::string_view v : {kVerbGenesis, kVerbGrant, kVerbRevoke, kVerbMerge}) {
    EXPECT_TRUE(knownReserved(v)) << v;
  }
  EXPECT_FALSE(knownReserved("velt.delete"));
  EXPECT_TRUE(IsCoreTerritory("velt"));
  EXPECT_TRUE(IsCoreTerritory("velt/x"));
  EXPECT_FALSE(IsCoreTerritory("veltx"));
  // Core territory is matched from the start of the address, so the same component further down
  // does not count.
  EXPECT_FALSE(IsCoreTerritory("home/velt"));
}

TEST(Scope, CoversTheScopeAndWhatLiesBelowIt) {
  // The byte after the scope must be a slash: "a" covers "a/b" but not "ab". Covering runs
  // downward only, so "a/b" does not cover its parent "a".
  struct Case {
    std::string scope, address;
    bool want;
  } cases[] = {
      {"", "a", true},     {"", "x/y/z", true},  {"a", "a", true},       {"a", "a/b", true},
      {"a", "ab", false},  {"a/b", "a/b", true}, {"a/b", "a/b/c", true}, {"a/b", "a/bc", false},
      {"a/b", "a", false}, {"a", "b/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope + " covers " + c.address);
    EXPECT_EQ(ScopeCovers(c.scope, c.address), c.want);
  }
}

TEST(Scope, WithinTreatsEmptyAsTheWholeLedger) {
  // An empty `outer` is tested first, which makes the whole ledger lie within itself; after that
  // an empty `inner` fits in nothing.
  struct Case {
    std::string inner, outer;
    bool want;
  } cases[] = {
      {"a/b", "a", true}, {"a", "a/b", false}, {"", "a", false},   {"x", "", true},
      {"", "", true},     {"a", "a", true},    {"ab", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner + " within " + c.outer);
    EXPECT_EQ(ScopeWithin(c.inner, c.outer), c.want);
  }
}

}  // namespace
}  // namespace velt::event
