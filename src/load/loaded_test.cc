#include "load/loaded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "carrier/carrier_test_util.h"
#include "ledger/ledger_test_util.h"

namespace velt::load {
namespace {

namespace lt = ledger::testing;

class ListChangedTest : public carrier::testing::CarrierTest {};

// A bounded listing takes at most so many changed folders, going round from
// where the last one stopped, and leaves the rest changed: listings one
// after another reach every folder and every file, none twice too early.
TEST_F(ListChangedTest, ABoundedListingGoesRoundEveryChangedFolder) {
  lt::Key root = lt::NewKey();
  event::Signed genesis = lt::Genesis(root);
  std::map<std::string, base::Secret> keyring;
  auto car =
      carrier::Carrier::Create(Store(), carrier::testing::Pass("bounded"), genesis.id, keyring, 1);
  ASSERT_TRUE(car.ok());
  std::set<carrier::Objects::Key> stored;
  ASSERT_FALSE(car->objects().Put(genesis.raw).err);
  for (int i = 0; i < 60; ++i) {
    event::Signed e = lt::Write({&genesis, {genesis.id}, std::nullopt}, root, std::to_string(i));
    ASSERT_FALSE(car->objects().Put(e.raw).err);
  }
  Changes whole = ListChanged(*car, Stamps{}).value();
  for (const Relisted& r : whole.folders) {
    for (const Filed& f : r.files) {
      stored.insert(f.key);
    }
  }
  ASSERT_EQ(stored.size(), 61u);

  constexpr size_t kMost = 5;
  Stamps stamps{};
  uint8_t from = 0;
  std::set<uint8_t> folders;
  std::set<carrier::Objects::Key> found;
  for (size_t call = 0; call < kEveryFolder / kMost + 1; ++call) {
    Changes some = ListChanged(*car, stamps, kMost, from).value();
    ASSERT_LE(some.folders.size(), kMost);
    for (size_t i = 1; i < some.folders.size(); ++i) {
      EXPECT_LT(some.folders[i - 1].folder, some.folders[i].folder);
    }
    for (const Relisted& r : some.folders) {
      folders.insert(r.folder);
      for (const Filed& f : r.files) {
        found.insert(f.key);
      }
    }
    // A changed folder left unlisted keeps the stamp it had.
    carrier::Objects::FolderStamps now = car->objects().Stamps().value();
    for (size_t f = 0; f < kEveryFolder; ++f) {
      bool listed = std::any_of(some.folders.begin(), some.folders.end(),
                                [&](const Relisted& r) { return r.folder == f; });
      if (!listed && now[f] != stamps[f]) {
        EXPECT_EQ(some.stamps[f], stamps[f]) << f;
      }
    }
    stamps = some.stamps;
    from = some.next;
  }
  EXPECT_EQ(folders.size(), kEveryFolder);
  EXPECT_EQ(found, stored);
}

}  // namespace
}  // namespace velt::load
