#include "base/ending.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velt::base {
namespace {

// A held signal is only noted while the work runs, and ends the process as
// itself once the hold goes; one the process ignores stays ignored.
TEST(HoldEndingDeathTest, NotesASignalAndEndsByItWhenTheHoldGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          {
            HoldEnding hold;
            ::raise(sig);
            if (!Is(hold.Check(), kEndAsked)) {
              ::_exit(3);
            }
            ::write(2, "undone\n", 7);
          }
          ::_exit(0);
        },
        ::testing::KilledBySignal(sig), "undone");
  }
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        {
          HoldEnding hold;
          ::raise(SIGHUP);
          if (hold.Check()) {
            ::_exit(3);
          }
        }
        ::raise(SIGHUP);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velt::base
