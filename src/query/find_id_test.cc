#include "query/find_id.h"

#include <gtest/gtest.h>

#include <map>

#include "ledger/ledger_test_util.h"

namespace velt::query {
namespace {

namespace lt = ledger::testing;

// A chain of notes long enough that two of them begin with the same four
// hex digits.
class FindIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = lt::NewKey();
    genesis_ = lt::Genesis(root_);
    led_ = std::make_unique<ledger::Ledger>(ledger::Ledger::New(genesis_.raw).value());
    std::map<std::string, frame::ID> seen{{genesis_.id.String().substr(0, 4), genesis_.id}};
    frame::ID parent = genesis_.id;
    // Past a few hundred events a repeat is all but certain; the bound keeps
    // the loop finite whatever happens.
    for (int i = 0; i < 20000 && twin_.empty(); ++i) {
      event::Signed note =
          lt::Write({&genesis_, {parent}, std::nullopt}, root_, "home/" + std::to_string(i));
      ASSERT_EQ(led_->Add(note.raw).state, ledger::State::kAccepted);
      parent = note.id;
      auto [it, fresh] = seen.emplace(note.id.String().substr(0, 4), note.id);
      if (!fresh) {
        twin_ = {it->second, note.id};
      }
    }
    ASSERT_EQ(twin_.size(), 2u);
  }
  lt::Key root_;
  event::Signed genesis_;
  std::unique_ptr<ledger::Ledger> led_;
  std::vector<frame::ID> twin_;  // two events sharing their first four digits
};

TEST_F(FindIDTest, AUniqueStartOfFourOrMoreDigitsNamesItsEventInEitherCase) {
  std::string full = genesis_.id.String();
  for (std::string text : {full, full.substr(0, 8), full.substr(0, 20)}) {
    SCOPED_TRACE(text);
    base::Result<frame::ID> found = FindID(*led_, text);
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(*found, genesis_.id);
  }
  std::string upper = twin_[1].String().substr(0, 12);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(FindID(*led_, upper).value(), twin_[1]);
}

TEST_F(FindIDTest, AnAmbiguousStartListsEveryCandidateWithDigitsEnoughToTellThemApart) {
  std::string prefix = twin_[0].String().substr(0, 4);
  base::Result<frame::ID> found = FindID(*led_, prefix);
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(base::Is(found.error(), kAmbiguousID));
  const std::string& message = found.error().Message();
  EXPECT_TRUE(message.starts_with("id: " + prefix + " begins more than one event: ")) << message;
  for (const frame::ID& id : twin_) {
    std::string shown = id.String().substr(0, 8);
    EXPECT_NE(message.find(shown), std::string::npos) << message;
    EXPECT_NE(message.find("\"note\" at \"home/"), std::string::npos) << message;
  }
  // What the list shows of each candidate names it alone.
  size_t at = message.find(": ", message.find("event")) + 2;
  std::string first = message.substr(at, message.find(' ', at) - at);
  EXPECT_EQ(FindID(*led_, first).value(), std::min(twin_[0], twin_[1]));
}

TEST_F(FindIDTest, WhatNamesNoEventIsSaidSo) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "id: bad length (0, want 64)"},
      {"abc", "id: \"abc\" is too short; give at least 4 hex digits"},
      {"xyz1", "id: \"xyz1\" is not hex digits"},
      {"12 34", "id: \"12 34\" is not hex digits"},
      {std::string(65, 'a'), "id: bad length (65, want 64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<frame::ID> found = FindID(*led_, c.text);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().Message(), c.message);
  }
  // A start no event has; a whole id is given back for the caller to judge.
  std::string absent = genesis_.id.String();
  absent[20] = absent[20] == '0' ? '1' : '0';
  base::Result<frame::ID> unknown = FindID(*led_, absent.substr(0, 21));
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(base::Is(unknown.error(), kUnknownID));
  EXPECT_EQ(unknown.error().Message(),
            "id: no event in this ledger begins with " + absent.substr(0, 21));
  EXPECT_EQ(FindID(*led_, absent).value().String(), absent);
}

}  // namespace
}  // namespace velt::query
