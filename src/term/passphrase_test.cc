// The passphrase from the environment: taken out of the environment block
// at once, its bytes overwritten where they lay, and given once.
#include "term/passphrase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"

extern char** environ;

namespace velt::term {
namespace {

constexpr char kWords[] = "words nobody else knows";

// The "VELT_PASSPHRASE=..." text of the environment block, or null.
char* Entry() {
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELT_PASSPHRASE=", 16) == 0) {
      return *e;
    }
  }
  return nullptr;
}

class EnvironmentPassphrase : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("VELT_PASSPHRASE_FILE"); }
  void TearDown() override {
    forgetPassphraseFromEnvironment();
    unsetenv("VELT_PASSPHRASE");
  }
};

TEST_F(EnvironmentPassphrase, IsTakenOutOfTheEnvironmentBlockAndGivenOnce) {
  setenv("VELT_PASSPHRASE", kWords, 1);
  char* entry = Entry();
  ASSERT_NE(entry, nullptr);
  takePassphraseFromEnvironment();
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr);
  EXPECT_EQ(Entry(), nullptr);
  // The text the variable was stays where it was, overwritten.
  EXPECT_EQ(std::string(entry, 16), "VELT_PASSPHRASE=");
  EXPECT_EQ(std::string(entry + 16, sizeof kWords - 1), std::string(sizeof kWords - 1, '\0'));

  EXPECT_TRUE(passphraseFromEnvironment());
  base::Result<base::Secret> p = Passphrase();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(base::AsText(p->view()), kWords);
  EXPECT_FALSE(passphraseFromEnvironment()) << "the passphrase is given once";
}

TEST_F(EnvironmentPassphrase, AnEmptyOneIsNoneAndOneNotUsedIsForgotten) {
  setenv("VELT_PASSPHRASE", "", 1);
  EXPECT_FALSE(passphraseFromEnvironment());
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr);
  setenv("VELT_PASSPHRASE", kWords, 1);
  forgetPassphraseFromEnvironment();
  EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr);
  EXPECT_FALSE(passphraseFromEnvironment());
}

}  // namespace
}  // namespace velt::term
