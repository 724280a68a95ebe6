/*
 * Pins down the exact bytes and error texts of leaves and acceptances, and how the two combine
 * into a settled bond. Leaves are built in memory, encoded, named by the hash of their bytes and
 * parsed back; acceptances point to a leaf by that hash and carry a place. The last test puts
 * acceptances into a fake ledger reader and asks which founders are missing. The JSON is spelled
 * out by hand, so a change of member order or spacing in the encoder fails here.
 */
#include "bond/bond.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace velt::bond {
namespace {

// Gives an ID whose bytes all equal `fill`, so IDs sort by their fill and IdOf(0) is the all-zero
// ID that the refusal cases use as an empty one.
frame::ID IdOf(uint8_t fill) {
  std::array<uint8_t, frame::kIDSize> b;
  b.fill(fill);
  return frame::ID(b);
}

Leaf Founding(std::vector<frame::ID> founders, std::string doing = "the garden") {
  return Leaf{std::string(kFounding), std::move(founders), std::move(doing), std::nullopt};
}

TEST(Leaf, SortsItsFoundersInTheBytesAndNameWhateverTheOrderGiven) {
  // The founders go in as bb, aa and are written as aa, bb; the two leading spaces of `doing` must
  // survive, as the text is not trimmed.
  Leaf ab = Founding({IdOf(0xbb), IdOf(0xaa)}, "  the garden");
  std::string bytes = ab.Encode().value();
  EXPECT_EQ(bytes, "{\"doing\":\"  the garden\",\"founders\":[\"" + IdOf(0xaa).String() + "\",\"" +
                       IdOf(0xbb).String() + "\"],\"kind\":\"founding\"}");
  EXPECT_EQ(ab.founders[0], IdOf(0xbb));  // the leaf itself is left as it was
  EXPECT_EQ(Founding({IdOf(0xaa), IdOf(0xbb)}, "  the garden").Encode().value(), bytes);
  // The name is the hash of the encoded bytes, so the same founders in another order give the same
  // name.
  EXPECT_EQ(ab.Name().value(), frame::Hash(base::AsBytes(bytes)));
  Leaf back = Parse(bytes).value();
  EXPECT_EQ(back.founders, (std::vector{IdOf(0xaa), IdOf(0xbb)}));
  EXPECT_EQ(back.doing, "  the garden");
  Leaf work{std::string(kWork), {IdOf(1), IdOf(2)}, "a task", IdOf(9)};
  EXPECT_EQ(Parse(work.Encode().value()).value().of, IdOf(9));
}

TEST(Leaf, RefusesWhatIsNotALeaf) {
  // The blank text is a space, a tab and a UTF-8 no-break space, so blankness goes beyond ASCII.
  // The repeated anchor in 1, 2, 1 is not adjacent as given. An all-zero `of` counts as absent for
  // a work leaf, yet a founding leaf is refused for having `of` set at all, even to zeros.
  struct Case {
    std::string what;
    Leaf leaf;
    std::string message;
  } cases[] = {
      {"kind", Leaf{"bond", {IdOf(1), IdOf(2)}, "x", {}}, "bond: bad leaf: kind \"bond\""},
      {"blank doing", Founding({IdOf(1), IdOf(2)}, " \t\xc2\xa0"),
       "bond: bad leaf: a leaf must say what is undertaken"},
      {"one founder", Founding({IdOf(1)}), "bond: a knot needs more than one owner"},
      {"empty anchor", Founding({IdOf(1), IdOf(0)}), "bond: bad leaf: an empty anchor"},
      {"repeated anchor", Founding({IdOf(1), IdOf(2), IdOf(1)}),
       "bond: each person brings their own anchor"},
      {"work without its bond", Leaf{"work", {IdOf(1), IdOf(2)}, "x", {}},
       "bond: bad leaf: a work leaf names the bond it belongs to"},
      {"work of zeros", Leaf{"work", {IdOf(1), IdOf(2)}, "x", IdOf(0)},
       "bond: bad leaf: a work leaf names the bond it belongs to"},
      {"founding with a bond", Leaf{"founding", {IdOf(1), IdOf(2)}, "x", IdOf(0)},
       "bond: bad leaf: a founding leaf belongs to no other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.leaf.Encode().error().Message(), c.message);
  }
  EXPECT_TRUE(base::Is(Founding({IdOf(1)}).Encode().error(), kKnotNeedsMore));
}

TEST(Leaf, ParsesOnlyTheCanonicalBytes) {
  std::string good = Founding({IdOf(1), IdOf(2)}).Encode().value();
  std::string a = IdOf(1).String();
  std::string b = IdOf(2).String();
  // The first four texts are valid JSON but not the bytes Encode would give: founders in the order
  // 2, 1, an extra member, `kind` moved to the front, a trailing space. The other four fail with a
  // reading error instead.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"{\"doing\":\"the garden\",\"founders\":[\"" + b + "\",\"" + a +
           "\"],\"kind\":\"founding\"}",
       "bond: bad leaf: non-canonical encoding"},
      {good.substr(0, good.size() - 1) + ",\"extra\":1}", "bond: bad leaf: non-canonical encoding"},
      {"{\"kind\":\"founding\",\"doing\":\"the garden\",\"founders\":[\"" + a + "\",\"" + b +
           "\"]}",
       "bond: bad leaf: non-canonical encoding"},
      {good + " ", "bond: bad leaf: non-canonical encoding"},
      {"{\"doing\":7}", "bond: bad leaf: json: cannot read number into the leaf's doing"},
      {"{\"founders\":[\"xyz\"]}", "bond: bad leaf: id: "},
      {"[]", "bond: bad leaf: json: cannot read array into the leaf"},
      {"{", "bond: bad leaf: canon: bad JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    base::Result<Leaf> got = Parse(c.bytes);
    ASSERT_FALSE(got.ok());
    // Only the start is compared, as a case may give just the beginning of a longer message.
    // Whatever the cause, the error must still be of kind kBadLeaf.
    EXPECT_TRUE(got.error().Message().starts_with(c.message)) << got.error().Message();
    EXPECT_TRUE(base::Is(got.error(), kBadLeaf));
  }
}

TEST(Acceptance, IsMadeForAFounderWithAPlaceAndReadBackStrictly) {
  Leaf leaf = Founding({IdOf(1), IdOf(2)});
  frame::ID name;
  std::string bytes = Accept(leaf, IdOf(2), " weeding ", &name).value();
  EXPECT_EQ(name, leaf.Name().value());
  EXPECT_EQ(bytes, "{\"leaf\":\"" + name.String() +
                       "\",\"place\":\" weeding \",\"type\":\"velt.bond.accept.v1\"}");
  Acceptance a = ReadAcceptance(bytes).value();
  EXPECT_EQ(a.leaf, name);
  EXPECT_EQ(a.place, " weeding ");

  // The name is filled in even when the place is blank and the call fails.
  frame::ID named;
  EXPECT_EQ(Accept(leaf, IdOf(2), "  ", &named).error().Message(),
            "bond: accepting a leaf means accepting a place in it");
  EXPECT_EQ(named, name);
  // Anchor 3 is not among founders 1 and 2; the message shortens its ID to the first four bytes,
  // 03030303. The name pointer may be left out.
  base::Error stranger = Accept(leaf, IdOf(3), "x").error();
  EXPECT_TRUE(base::Is(stranger, kLeafNotNamingAnchor));
  EXPECT_EQ(stranger.Message(), "bond: that leaf does not name this anchor: 03030303");
}

TEST(Acceptance, RefusesAnythingButTheOneCanonicalForm) {
  std::string leaf = fmt::format("\"{}\"", IdOf(7).String());
  // A missing `place` is refused as non-canonical and not as blank, because an acceptance written
  // again would contain that member. A place that is present but holds only a space gets the error
  // about places.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"{\"leaf\":" + leaf + ",\"place\":\"x\",\"type\":\"velt.bond.accept.v1\",\"z\":1}",
       "bond: not an acceptance: canon: not the canonical encoding"},
      {"{\"place\":\"x\",\"leaf\":" + leaf + ",\"type\":\"velt.bond.accept.v1\"}",
       "bond: not an acceptance: canon: "},
      {"{\"leaf\":" + leaf + ",\"place\":\"x\",\"type\":\"velt.bond.accept.v2\"}",
       "bond: not an acceptance: type \"velt.bond.accept.v2\""},
      {"{\"leaf\":\"" + IdOf(0).String() + "\",\"place\":\"x\",\"type\":\"velt.bond.accept.v1\"}",
       "bond: not an acceptance: it names no leaf"},
      {"{\"leaf\":" + leaf + ",\"place\":\" \",\"type\":\"velt.bond.accept.v1\"}",
       "bond: accepting a leaf means accepting a place in it"},
      {"{\"leaf\":" + leaf + ",\"type\":\"velt.bond.accept.v1\"}",
       "bond: not an acceptance: canon: not the canonical encoding"},
      {"null", "bond: not an acceptance: json: cannot read null into an acceptance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    base::Result<Acceptance> got = ReadAcceptance(c.bytes);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Message().starts_with(c.message)) << got.error().Message();
  }
}

// Acceptances as a test sees them: founder → the acceptance it holds.
class Seen : public Ledgers {
 public:
  // Ignores which leaf is asked for and returns whatever the founder holds, so the code under test
  // must compare the acceptance's own `leaf` with the name it wants.
  std::optional<Acceptance> Accepted(const frame::ID& anchor, const frame::ID&) const override {
    auto it = held.find(anchor);
    return it == held.end() ? std::nullopt : std::optional(it->second);
  }
  std::map<frame::ID, Acceptance> held;
};

TEST(Standing, IsSettledWhenEveryFoundersLedgerHoldsAnAcceptanceWithAPlace) {
  Leaf leaf = Founding({IdOf(3), IdOf(1), IdOf(2)});
  frame::ID name = leaf.Name().value();
  Seen seen;
  seen.held[IdOf(1)] = Acceptance{std::string(kAcceptType), name, "digging"};
  seen.held[IdOf(3)] = Acceptance{std::string(kAcceptType), name, "planting"};
  Missing missing = Settled(leaf, seen).value();
  EXPECT_EQ(missing.anchors, std::vector{IdOf(2)});
  EXPECT_FALSE(missing.settled);
  std::map<frame::ID, std::string> places = Places(leaf, seen).value();
  EXPECT_EQ(places,
            (std::map<frame::ID, std::string>{{IdOf(1), "digging"}, {IdOf(3), "planting"}}));

  // An acceptance that names leaf 9 does not count for founder 2, even though the reader returns
  // it.
  seen.held[IdOf(2)] = Acceptance{std::string(kAcceptType), IdOf(9), "another leaf"};
  EXPECT_FALSE(Settled(leaf, seen).value().settled);
  seen.held[IdOf(2)] = Acceptance{std::string(kAcceptType), name, "watering"};
  missing = Settled(leaf, seen).value();
  EXPECT_TRUE(missing.anchors.empty());
  EXPECT_TRUE(missing.settled);
  // Takes the anchors that have accepted instead of a reader: with only 2 in, 1 and 3 remain, in
  // sorted order although the leaf lists 3 first.
  EXPECT_EQ(Standing(leaf, {IdOf(2)}).anchors, (std::vector{IdOf(1), IdOf(3)}));
}

}  // namespace
}  // namespace velt::bond
