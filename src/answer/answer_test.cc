/*
 * Runs Check() against Sets, an in-memory ledger whose contents each test fills by hand, and
 * compares the full messages, so wording, order and number of errors are all pinned. IdOf() makes
 * IDs that are easy to recognise in those messages.
 */
#include "answer/answer.h"

#include <gtest/gtest.h>

#include <set>

namespace velt::answer {
namespace {

// Repeats one byte through the whole ID: IdOf(0xa0) prints as a0a0a0a0 in short form, and IdOf(0)
// is the zero ID.
frame::ID IdOf(uint8_t fill) {
  std::array<uint8_t, frame::kIDSize> b;
  b.fill(fill);
  return frame::ID(b);
}

// The three sets are independent: an ID put in held is neither a grant nor an opened intent until
// it is added there too.
class Sets : public Ground {
 public:
  frame::ID Anchor() const override { return IdOf(0xa0); }
  bool Grants(const frame::ID& id) const override { return grants.contains(id); }
  bool Holds(const frame::ID& id) const override { return held.contains(id); }
  bool Opened(const frame::ID& id) const override { return opened.contains(id); }
  std::set<frame::ID> grants, held, opened;
};

std::vector<std::string> Messages(const Answer& a) {
  std::vector<std::string> out;
  for (const base::Error& e : a.Check()) {
    out.push_back(e.Message());
  }
  return out;
}

TEST(Answer, WithoutGroundOnlyThatIsOwed) {
  // The anchor and the act would be faults as well, but the null ground ends the check before
  // them.
  Answer a{IdOf(1), {{"", {}}}, {{"", {}, {}}}, nullptr};
  EXPECT_EQ(Messages(a),
            std::vector<std::string>{"answer: there is no ledger to check this against"});
}

TEST(Answer, ASoundAnswerOwesNothing) {
  Sets g;
  g.held = {IdOf(1)};
  g.grants = {IdOf(2)};
  g.opened = {IdOf(3)};
  // Citing the same source twice is allowed, and an act with an empty description owes nothing if
  // both its IDs stand.
  Answer a{IdOf(0xa0), {{"it rained", {IdOf(1), IdOf(1)}}}, {{"", IdOf(2), IdOf(3)}}, &g};
  EXPECT_TRUE(a.Check().empty());
  // A zero anchor has its own message; having no claims or acts is no fault.
  Answer unnamed{{}, {}, {}, &g};
  EXPECT_EQ(Messages(unnamed),
            std::vector<std::string>{
                "answer: built on other ground than this person's: no ground named"});
}

TEST(Answer, OwesEverythingInOrderAndGoesOnAfterEachFault) {
  Sets g;
  g.held = {IdOf(1)};
  std::string fifty(50, 'w');
  // Claim 0 is blank and skipped but keeps its index, so the first claim error names claim 1. Of
  // the three sources in claim 2, only IdOf(1) is held. The grants and opened sets stay empty, so
  // act 3 fails on both counts.
  Answer a{IdOf(0xb0),
           {{"  ", {IdOf(0)}}, {fifty, {}}, {"two sources", {IdOf(9), IdOf(0), IdOf(1)}}},
           {{"nothing", {}, {}},
            {"no grant", {}, IdOf(3)},
            {"no receipt", IdOf(2), {}},
            {"both wrong", IdOf(2), IdOf(3)}},
           &g};
  EXPECT_EQ(Messages(a),
            (std::vector<std::string>{
                "answer: built on other ground than this person's: built on b0b0b0b0, asked of "
                "a0a0a0a0",
                "answer: a quotation with no address is not accepted: claim 1, \"" +
                    std::string(40, 'w') + "\xe2\x80\xa6\"",
                "answer: cited something this ledger does not hold: claim 2 cites 09090909",
                "answer: a quotation with no address is not accepted: claim 2 cites nothing",
                "answer: the guard was absent: act 0, \"nothing\", had neither authority nor "
                "receipt",
                "answer: the guard was absent: act 1, \"no grant\", names no authority",
                "answer: the guard was absent: act 2, \"no receipt\", left no receipt",
                "answer: the guard was absent: act 3 rests on 02020202, which is not a grant "
                "standing in this ledger",
                "answer: the guard was absent: act 3 shows 03030303 as its receipt, which is not "
                "an intent opened here",
            }));
  // Index 0 is the anchor's error, so index 1 is the first one from a claim.
  EXPECT_TRUE(base::Is(a.Check()[1], kUnaddressed));
}

}  // namespace
}  // namespace velt::answer
