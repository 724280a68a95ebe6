#include "load/refresh.h"

#include <gtest/gtest.h>

#include "carrier/carrier_test_util.h"
#include "ledger/ledger_test_util.h"

namespace velt::load {
namespace {

namespace lt = ledger::testing;

class ReadBackTest : public carrier::testing::CarrierTest {};

// A listing is no snapshot: it may find a child stored after the folder of
// its parent was read, and hold the child as pending. A reference naming
// the child then reads the parent back, and the child settles.
TEST_F(ReadBackTest, APendingEventNamedByAReferenceHasItsParentsReadBack) {
  lt::Key root = lt::NewKey();
  event::Signed genesis = lt::Genesis(root);
  std::map<std::string, base::Secret> keyring;
  auto car = carrier::Carrier::Create(Store(), carrier::testing::Pass("read back"), genesis.id,
                                      keyring, 1);
  ASSERT_TRUE(car.ok());
  event::Signed parent = lt::Write({&genesis, {genesis.id}, std::nullopt}, root, "parent");
  event::Signed child = lt::Write({&genesis, {parent.id}, std::nullopt}, root, "child");
  for (const event::Signed* e : {&genesis, &parent, &child}) {
    ASSERT_FALSE(car->objects().Put(e->raw).err);
  }

  ledger::Ledger led = ledger::Ledger::New(genesis.raw).value();
  led.Add(child.raw);
  ASSERT_EQ(led.StateOf(child.id), ledger::State::kPending);

  std::optional<size_t> read = ReadBack(*car, led, Refs{{"main", child.id}}, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(led.StateOf(parent.id), ledger::State::kAccepted);
  EXPECT_EQ(led.StateOf(child.id), ledger::State::kAccepted);
  EXPECT_EQ(led.Heads(), std::vector<frame::ID>{child.id});
}

}  // namespace
}  // namespace velt::load
