/*
 * Tests of Check against real ledgers built from signed events. The fixture grows one ledger
 * through Note and records its heads with Announce, while Holding builds other ledgers on the same
 * genesis to stand for copies that lost or replaced events. The counts expected here include the
 * genesis, so a ledger with one note counts 2. Most tests compare Describe's whole sentence along
 * with the outcome.
 */
#include "announce/check.h"

#include <gtest/gtest.h>

#include "ledger/ledger_test_util.h"

namespace velt::announce {
namespace {

using ledger::testing::Act;
using ledger::testing::Key;
using ledger::testing::NewKey;

// A ledger grown one event at a time, with what it would announce at any
// point.
class CheckTest : public ::testing::Test {
 protected:
  CheckTest() : root_(NewKey()), genesis_(ledger::testing::Genesis(root_)) {
    led_ = std::make_unique<ledger::Ledger>(ledger::Ledger::New(genesis_.raw).value());
  }

  // A note on `parent` (the genesis when none), added to the ledger.
  frame::ID Note(std::optional<frame::ID> parent = std::nullopt) {
    event::Signed e =
        ledger::testing::Write(Act{&genesis_, {parent.value_or(genesis_.id)}, {}}, root_, "notes");
    EXPECT_EQ(led_->Add(e.raw).state, ledger::State::kAccepted);
    return e.id;
  }

  // One announcement for each head, all with the same count, taken at the moment of the call.
  // Later notes do not change the result.
  std::vector<Announcement> Announce() const {
    std::vector<Announcement> out;
    for (const frame::ID& head : led_->Heads()) {
      out.push_back(New(led_->Genesis(), head, static_cast<int64_t>(led_->Tally().accepted), ""));
    }
    return out;
  }

  // A fresh ledger of the same genesis holding only the events given, in order.
  std::unique_ptr<ledger::Ledger> Holding(const std::vector<event::Signed>& events) const {
    // The same genesis gives the same ledger identifier, so Check gets past the ledger comparison
    // and judges heads and count. Every event must be accepted as it is added, so callers list a
    // parent before its child.
    auto led = std::make_unique<ledger::Ledger>(ledger::Ledger::New(genesis_.raw).value());
    for (const event::Signed& e : events) {
      EXPECT_EQ(led->Add(e.raw).state, ledger::State::kAccepted);
    }
    return led;
  }

  // Declared before genesis_, because members are built in the order of declaration and the
  // genesis is made with this key.
  Key root_;
  event::Signed genesis_;
  std::unique_ptr<ledger::Ledger> led_;
};

TEST_F(CheckTest, GrowingPastTheAnnouncementHolds) {
  frame::ID a = Note();
  // One head, a, with a count of 2: the genesis and a.
  std::vector<Announcement> then = Announce();
  // After this a is no longer a head, but it is still an accepted event, which is what Check asks
  // for.
  Note(a);
  Note();  // a second branch
  Verdict v = Check(*led_, then);
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(v.announced, 2u);
  EXPECT_EQ(v.count, 4u);
  EXPECT_EQ(v.Describe(), "the announced head " + then[0].head.String() +
                              " is here; the announcement counted 2 events; the ledger holds 4");
}

TEST_F(CheckTest, EachWayOfLosingHistoryHasItsOutcome) {
  // The history announced: the genesis, a, b on a; then c on a beside b.
  event::Signed a = ledger::testing::Write(Act{&genesis_, {genesis_.id}, {}}, root_, "x");
  event::Signed b = ledger::testing::Write(Act{&genesis_, {a.id}, {}}, root_, "x");
  event::Signed c = ledger::testing::Write(Act{&genesis_, {a.id}, {}}, root_, "x");
  // Four events in one chain from the same genesis, without a, b or c. With the genesis they make
  // 5, no fewer than the 4 announced, so the missing heads mean a different history and not a
  // rollback.
  event::Signed other1 = ledger::testing::Write(Act{&genesis_, {genesis_.id}, {}}, root_, "y");
  event::Signed other2 = ledger::testing::Write(Act{&genesis_, {other1.id}, {}}, root_, "y");
  event::Signed other3 = ledger::testing::Write(Act{&genesis_, {other2.id}, {}}, root_, "y");
  event::Signed other4 = ledger::testing::Write(Act{&genesis_, {other3.id}, {}}, root_, "y");
  std::unique_ptr<ledger::Ledger> announced = Holding({a, b, c});
  std::vector<Announcement> then;
  for (const frame::ID& head : announced->Heads()) {
    // The 4 is the genesis, a, b and c.
    then.push_back(New(announced->Genesis(), head, 4, ""));
  }
  // Sixteen hexadecimal digits are the eight bytes that a Short keeps.
  auto hex = [](const frame::ID& id) { return id.String().substr(0, 16); };
  // The message lists heads in the order announced, which is the order of Heads(). The expected
  // text takes that to be the lower identifier first.
  std::string bc = b.id < c.id ? hex(b.id) + ", " + hex(c.id) : hex(c.id) + ", " + hex(b.id);
  // An empty said means that only the outcome is compared.
  struct Case {
    const char* name;
    std::vector<event::Signed> now;
    Outcome outcome;
    std::string said;
  } cases[] = {
      {"as it was", {a, b, c}, Outcome::kHolds, ""},
      {"rolled back to an older copy",
       {a},
       Outcome::kRolledBack,
       "rolled back or cut since the announcement: heads " + bc +
           " are not here; the announcement counted 4 events; the ledger holds 2"},
      {"one branch cut at its tail",
       {a, b},
       Outcome::kRolledBack,
       "rolled back or cut since the announcement: head " + hex(c.id) +
           " is not here; the announcement counted 4 events; the ledger holds 3"},
      {"another history of as many events",
       {other1, other2, other3, other4},
       Outcome::kDifferentHistory,
       "a different history since the announcement: heads " + bc +
           " are not here, though the ledger holds 5 where the announcement counted 4 events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ledger is a temporary that is gone after this statement. The Verdict holds its own
    // copies, so it can still be described below.
    Verdict v = Check(*Holding(c.now), then);
    EXPECT_EQ(v.outcome, c.outcome);
    if (!c.said.empty()) {
      EXPECT_EQ(v.Describe(), c.said);
    }
  }
  // Only b's line kept, and the branch of c cut: b is here, yet fewer events.
  std::vector<Announcement> only_b = {New(genesis_.id, b.id, 4, "")};
  // The genesis, a and b make 3 against 4 announced. No head is missing, so the count alone
  // decides, and the sentence names no head.
  Verdict fewer = Check(*Holding({a, b}), only_b);
  EXPECT_EQ(fewer.outcome, Outcome::kRolledBack);
  EXPECT_EQ(fewer.Describe(),
            "rolled back or cut since the announcement: the announcement counted 4 events; the "
            "ledger holds 3");
}

TEST_F(CheckTest, AnotherLedgersAnnouncementIsNamedAsSuch) {
  Note();
  std::vector<Announcement> then = Announce();
  Key stranger = NewKey();
  // Another key and another genesis give a ledger identifier that the announcement does not name.
  event::Signed elsewhere = ledger::testing::Genesis(stranger, "another");
  ledger::Ledger other = ledger::Ledger::New(elsewhere.raw).value();
  // The roles are swapped here: the announcement is of led_, and the ledger checked is the
  // stranger's. So the sentence names genesis_ first and elsewhere second.
  Verdict v = Check(other, then);
  EXPECT_EQ(v.outcome, Outcome::kOtherLedger);
  EXPECT_EQ(v.Describe(), "the announcement is of another ledger: it names " +
                              genesis_.id.String().substr(0, 16) + ", and this one is " +
                              elsewhere.id.String().substr(0, 16));
  EXPECT_EQ(String(v.outcome), "another ledger");
}

TEST_F(CheckTest, WithoutACountOnlyTheHeadsAreChecked) {
  frame::ID a = Note();
  // A count of 0 stands for not given.
  std::vector<Announcement> then = {New(led_->Genesis(), a, 0, "")};
  EXPECT_TRUE(Check(*led_, then).ok());
  // A ledger of the genesis alone has lost a. Without a count there is no sign of as many events,
  // so the outcome is rolled back, and the sentence ends after the head.
  Verdict gone = Check(*Holding({}), then);
  EXPECT_EQ(gone.outcome, Outcome::kRolledBack);
  EXPECT_EQ(gone.Describe(), "rolled back or cut since the announcement: head " +
                                 a.String().substr(0, 16) + " is not here");
}

}  // namespace
}  // namespace velt::announce
