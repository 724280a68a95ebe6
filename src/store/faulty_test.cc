#include "store/faulty.h"

#include <gtest/gtest.h>

#include "store/store_test_util.h"

namespace velt::store {
namespace {

using testing::FilesBelow;
using testing::Slurp;

using FaultyTest = testing::StoreTest;

// Writes "a" twice, appends to "log", removes "a": four points.
base::Error Work(Faulty& s) {
  VELT_TRY(s.Write("a", base::AsBytes(std::string_view("one"))));
  VELT_TRY(s.Append("log", base::AsBytes(std::string_view("0123456789"))));
  VELT_TRY(s.Write("a", base::AsBytes(std::string_view("two"))));
  return s.Remove("a");
}

TEST_F(FaultyTest, CountsFailsAndCrashesAtTheChosenPoint) {
  {
    auto faults = std::make_shared<Faults>();
    Faulty s(dir_ + "/count", faults);
    ASSERT_FALSE(Work(s));
    EXPECT_EQ(faults->Met(),
              (std::vector<std::string>{"write a", "append log", "write a", "remove a"}));
  }
  {
    // The third point fails and changes nothing; the fourth goes on.
    auto faults = std::make_shared<Faults>(Faults::Mode::kFail, 3);
    Faulty s(dir_ + "/fail", faults);
    EXPECT_FALSE(s.Write("a", base::AsBytes(std::string_view("one"))));
    EXPECT_FALSE(s.Append("log", base::AsBytes(std::string_view("0123456789"))));
    EXPECT_TRUE(base::Is(s.Write("a", base::AsBytes(std::string_view("two"))), kInjected));
    EXPECT_EQ(Slurp(dir_ + "/fail/a"), "one");
    EXPECT_FALSE(s.Read("a", 16).error());
    EXPECT_TRUE(faults->Stopped());
  }
  {
    // A crash at the third: the write left its temporary file, and every
    // operation after it fails, reads too; the append stays.
    auto faults = std::make_shared<Faults>(Faults::Mode::kCrash, 3);
    Faulty s(dir_ + "/crash", faults);
    EXPECT_TRUE(base::Is(Work(s), kInjected));
    EXPECT_TRUE(base::Is(s.Read("a", 16).error(), kInjected));
    EXPECT_TRUE(base::Is(s.Remove("a"), kInjected));
    EXPECT_EQ(FilesBelow(dir_ + "/crash"),
              (std::vector<std::string>{std::string(base::kTempPrefix) + "crashed", "a", "log"}));
    EXPECT_EQ(Slurp(dir_ + "/crash/a"), "one");
    EXPECT_EQ(Slurp(dir_ + "/crash/log"), "0123456789");
    EXPECT_EQ(faults->Met().size(), 3u);
  }
  {
    // The same as a power cut: what was appended and never synced is torn.
    auto faults = std::make_shared<Faults>(Faults::Mode::kCrash, 3, true);
    Faulty s(dir_ + "/cut", faults);
    EXPECT_TRUE(base::Is(Work(s), kInjected));
    EXPECT_EQ(Slurp(dir_ + "/cut/log"), "01234");
  }
}

}  // namespace
}  // namespace velt::store
