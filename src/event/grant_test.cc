/*
 * Pins down how grants and revokes are encoded and decoded, and what a grant permits, down to
 * exact error text and kind. Expected payloads are built with the frame field encoder, so a test
 * can compare whole byte strings or hand the decoder a payload that Encode would not produce. The
 * refusal tests are tables whose rows run under a trace label and compare the message first. Scope
 * and verb matching is tested mostly on Grant values built directly, without a trip through the
 * encoding.
 */
#include "event/grant.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event/errors.h"
#include "frame/big_endian.h"
#include "frame/errors.h"
#include "frame/fields.h"

namespace velt::event {
namespace {

using base::Bytes;

// A subject key must be exactly 32 bytes; the refusal tables use 31 bytes to miss that size by
// one. The default fill is the byte the hand-written payload below expects.
Bytes Key(uint8_t fill = 0x11) { return Bytes(32, fill); }

// Takes pairs of tag and value. A failed encoding is recorded as a non-fatal failure and gives
// empty bytes, because gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes Fields(const std::vector<frame::Field>& fields) {
  auto r = frame::EncodeFields(fields);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : Bytes{};
}

// A verb list value from length-prefixed verbs, in the order given.
Bytes VerbList(const std::vector<std::string>& verbs) {
  Bytes out;
  for (const std::string& v : verbs) {
    // One length byte goes before each verb, so "ask" becomes 3, 'a', 's', 'k'. Nothing is sorted
    // or checked here, which lets the decode tests build lists that are out of order, repeated or
    // badly named. The cast would truncate a verb of 256 bytes or more.
    out.push_back(static_cast<uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// Success gives an empty string, so a row that expects an error fails its comparison when the call
// succeeds.
template <typename T>
std::string ErrorOf(const base::Result<T>& r) {
  return r.ok() ? "" : r.error().Message();
}

TEST(Grant, OfTheWholeLedgerEncodesAsTheSubjectAlone) {
  Grant g{Key(), "", {}, false};
  auto payload = g.Encode();
  ASSERT_TRUE(payload.ok()) << payload.error().Message();
  // Tag 1 in two bytes and length 32 in four, both big-endian, then the key: 2 + 4 + 32 = 38
  // bytes. The empty scope, empty verb list and false delegate flag add no fields at all.
  Bytes want{0, 1, 0, 0, 0, 32};
  want.insert(want.end(), 32, 0x11);
  EXPECT_EQ(*payload, want);
  EXPECT_EQ(payload->size(), 38u);
}

TEST(Grant, SortsItsVerbsAndRoundTrips) {
  Grant g{Key(), "home/kitchen", {"note", "ask", "Zed"}, true};
  auto payload = g.Encode();
  ASSERT_TRUE(payload.ok()) << payload.error().Message();
  // The order is by byte value, so "Zed" comes before "ask": 'Z' is 0x5A and 'a' is 0x61.
  EXPECT_EQ(*payload, Fields({{1, Key()},
                              {2, base::ToBytes("home/kitchen")},
                              {3, VerbList({"Zed", "ask", "note"})},
                              {4, Bytes{1}}}));
  auto back = DecodeGrant(*payload);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // The decoded grant holds the sorted verbs, so it is compared with a sorted copy and not with
  // `g`, whose list was given in another order.
  EXPECT_EQ(*back, (Grant{Key(), "home/kitchen", {"Zed", "ask", "note"}, true}));
}

TEST(Grant, EncodeRefusesBadParts) {
  // The two reserved verbs fail for different reasons. "velt.merge" is a known reserved verb and
  // passes the name rules, so it is refused as a list entry with kBadShape; "velt.delete" is not
  // known and already fails the name rules with kBadName.
  struct Case {
    Grant grant;
    std::string want;
    base::Error kind;
  } cases[] = {
      {{Key(), "", {"note", "ask", "note"}, false},
       "event: bad shape: duplicate verb in grant",
       kBadShape},
      {{Key(), "", {"note", "velt.merge"}, false},
       "event: bad shape: reserved verb in grant list (velt.merge)",
       kBadShape},
      {{Key(), "", {"velt.delete"}, false},
       "event: bad name: unknown reserved verb \"velt.delete\"",
       kBadName},
      {{Key(), "", {"a/b"}, false}, "event: bad name: \"/\" in verb", kBadName},
      {{Key(), "", {""}, false}, "event: bad name: verb length (0)", kBadName},
      {{Bytes(31, 1), "", {}, false}, "event: bad shape: subject key size", kBadShape},
      {{Bytes{}, "", {}, false}, "event: bad shape: subject key size", kBadShape},
      {{Key(), "home/", {}, false}, "event: bad name: empty address component", kBadName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = c.grant.Encode();
    EXPECT_EQ(ErrorOf(r), c.want);
    // An error exists only when the call failed. If it succeeded, the message comparison above has
    // already reported the row.
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), c.kind));
    }
  }
}

// The limit of 32 verbs belongs to the decoder: a list of 33 still encodes, and the error appears
// when it is read back.
TEST(Grant, OfMoreThan32VerbsEncodesButDoesNotDecode) {
  Grant g{Key(), "", {}, false};
  for (int i = 0; i < 33; ++i) {
    // Starting at 100 keeps the names distinct and equally long, v100 to v132, so byte order
    // agrees with numeric order.
    g.verbs.push_back(fmt::format("v{}", 100 + i));
  }
  auto payload = g.Encode();
  ASSERT_TRUE(payload.ok()) << payload.error().Message();
  EXPECT_EQ(ErrorOf(DecodeGrant(*payload)), "event: bad shape: too many verbs in grant");
  // Dropping v132 leaves exactly 32 verbs, the largest list the decoder accepts.
  g.verbs.pop_back();
  payload = g.Encode();
  ASSERT_TRUE(payload.ok());
  EXPECT_TRUE(DecodeGrant(*payload).ok());
}

TEST(Grant, DecodeRefusesMalformedPayloads) {
  // The length byte promises 5 bytes, but only 3 follow.
  Bytes truncated_list{5, 'n', 'o', 't'};
  // Errors of the frame layer come through with their own text and kind: the payload {0, 1, 0, 0}
  // holds a whole tag but two of the four length bytes. A delegate field of zero is refused
  // because false is expressed by leaving the field out, and a zero verb length is reported like a
  // truncated list.
  struct Case {
    std::string name;
    Bytes payload;
    std::string want;
    base::Error kind;
  } cases[] = {
      {"delegate zero", Fields({{1, Key()}, {4, Bytes{0}}}),
       "event: bad shape: can-delegate is 0x01 or absent", kBadShape},
      {"delegate two bytes", Fields({{1, Key()}, {4, Bytes{1, 1}}}),
       "event: bad shape: can-delegate is 0x01 or absent", kBadShape},
      {"no subject", Fields({{2, base::ToBytes("home")}}),
       "event: bad shape: grant without a subject", kBadShape},
      {"empty payload", Bytes{}, "event: bad shape: grant without a subject", kBadShape},
      {"tag 5", Fields({{1, Key()}, {5, Bytes{1}}}), "event: unknown field in grant (tag=5)",
       kUnknownField},
      {"short subject", Fields({{1, Bytes(31, 1)}}), "event: bad shape: subject key size",
       kBadShape},
      {"bad scope", Fields({{1, Key()}, {2, base::ToBytes("a//b")}}),
       "event: bad name: empty address component", kBadName},
      {"truncated verb list", Fields({{1, Key()}, {3, truncated_list}}),
       "event: bad shape: truncated verb list", kBadShape},
      {"zero verb length", Fields({{1, Key()}, {3, Bytes{0}}}),
       "event: bad shape: truncated verb list", kBadShape},
      {"verbs out of order", Fields({{1, Key()}, {3, VerbList({"note", "ask"})}}),
       "event: bad shape: verbs not ordered and distinct", kBadShape},
      {"verb twice", Fields({{1, Key()}, {3, VerbList({"ask", "ask"})}}),
       "event: bad shape: verbs not ordered and distinct", kBadShape},
      {"bad verb", Fields({{1, Key()}, {3, VerbList({"a/b"})}}), "event: bad name: \"/\" in verb",
       kBadName},
      {"broken field list", Bytes{0, 1, 0, 0}, "frame: truncated field", frame::kTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeGrant(c.payload);
    EXPECT_EQ(ErrorOf(r), c.want);
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), c.kind));
    }
  }
}

TEST(Grant, DecodeKeepsReservedVerbsThatNeverAllowAnything) {
  // Encode refuses this list, so the payload is put together by hand; decoding accepts it and
  // keeps both verbs.
  auto g = DecodeGrant(Fields({{1, Key()}, {3, VerbList({"note", "velt.merge"})}}));
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ(g->verbs, (std::vector<std::string>{"note", "velt.merge"}));
  // The scope is the whole ledger and the list names this very verb, so the refusal can only come
  // from the verb being reserved.
  EXPECT_FALSE(g->Allows("velt", "velt.merge"));
  EXPECT_TRUE(g->Allows("home", "note"));
}

TEST(Grant, AllowsOnlyInsideItsScopeAndVerbs) {
  Grant listed{Key(), "home", {"note"}, false};
  Grant any_verb{Key(), "home", {}, false};
  Grant everywhere{Key(), "", {}, false};
  // The rows point at the three grants above, which live until the loop is done. "homework" begins
  // with the scope "home" but has no slash after it, so it lies outside.
  struct Case {
    const Grant* grant;
    std::string address, verb;
    bool want;
  } cases[] = {
      {&listed, "home/kitchen", "note", true},    {&listed, "home", "note", true},
      {&listed, "homework", "note", false},       {&listed, "home", "ask", false},
      {&listed, "home", "velt.merge", false},     {&any_verb, "home/x", "ask", true},
      {&any_verb, "home/x", "anything", true},    {&any_verb, "home", "velt.grant", false},
      {&any_verb, "work", "ask", false},          {&everywhere, "work", "ask", true},
      {&everywhere, "velt", "velt.grant", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grant->scope + ": " + c.address + " " + c.verb);
    EXPECT_EQ(c.grant->Allows(c.address, c.verb), c.want);
  }
}

TEST(Grant, VerbsWithinTreatsEmptyAsEveryUnreservedVerb) {
  using V = std::vector<std::string>;
  // An empty list means different things by side: as `outer` it takes in any unreserved verb,
  // while as `inner` it fits only inside another empty list, since {"note"} is narrower. Order
  // does not matter: {"note", "ask"} is within {"ask", "note"}.
  struct Case {
    V inner, outer;
    bool want;
  } cases[] = {
      {{"note"}, {}, true},
      {{}, {}, true},
      {{}, {"note"}, false},
      {{"note", "ask"}, {"note"}, false},
      {{"velt.grant"}, {}, false},
      {{"note"}, {"ask", "note"}, true},
      {{"note", "ask"}, {"ask", "note"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.inner) + " within " +
                 ::testing::PrintToString(c.outer));
    EXPECT_EQ(VerbsWithin(c.inner, c.outer), c.want);
  }
}

TEST(Revoke, RoundTripsItsTarget) {
  std::array<uint8_t, 32> bytes{};
  // One nonzero byte is enough to make this a real target; an all-zero ID is refused on decoding.
  bytes[31] = 7;
  Revoke r{frame::ID(bytes)};
  Bytes payload = r.Encode();
  EXPECT_EQ(payload, Fields({{1, Bytes(bytes.begin(), bytes.end())}}));
  auto back = DecodeRevoke(payload);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, r);
}

TEST(Revoke, DecodeRefusesMalformedPayloads) {
  // An all-zero target gets the same error as a missing one. The last payload is tag 1 with length
  // 0, and the frame layer refuses it before the target's size is looked at.
  struct Case {
    std::string name;
    Bytes payload;
    std::string want;
    base::Error kind;
  } cases[] = {
      {"zero target", Fields({{1, Bytes(32, 0)}}), "event: bad shape: revoke without a target",
       kBadShape},
      {"no target", Bytes{}, "event: bad shape: revoke without a target", kBadShape},
      {"short target", Fields({{1, Bytes(31, 1)}}), "event: bad shape: revoke target size",
       kBadShape},
      {"long target", Fields({{1, Bytes(33, 1)}}), "event: bad shape: revoke target size",
       kBadShape},
      {"tag 2", Fields({{1, Bytes(32, 1)}, {2, Bytes{1}}}),
       "event: unknown field in revoke (tag=2)", kUnknownField},
      {"empty field", Bytes{0, 1, 0, 0, 0, 0},
       "frame: empty field, a field is present or absent (tag=1)", frame::kEmptyField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeRevoke(c.payload);
    EXPECT_EQ(ErrorOf(r), c.want);
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), c.kind));
    }
  }
}

}  // namespace
}  // namespace velt::event
