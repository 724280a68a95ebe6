// Entering a vault on a terminal: the answers that say yes, and a new
// vault as the screen first shows it.
#include "shell/gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/bytes.h"
#include "carrier/errors.h"
#include "shell/snapshot.h"
#include "vault/gate.h"
#include "vault/vault_test_util.h"

namespace velt::shell {
namespace {

using vault::FolderKind;
using vault::inspect;
using vault::makeVelt;
using vault::Session;
using vault::tryPass;
using vault::testing::Vault;

// The answers with blanks and a line feed show that trimming comes before the comparison; the
// second list shows that a word merely starting like a yes is refused, and so is an empty answer.
TEST(Gate, YesIsYOrYesInAnyCase) {
  for (const char* answer : {"y", "Y", " yes ", "YES\n"}) {
    EXPECT_TRUE(yes(answer)) << answer;
  }
  for (const char* answer : {"", "n", "yeah", "ye", "y y"}) {
    EXPECT_FALSE(yes(answer)) << answer;
  }
}

TEST(Gate, ANewVaultHasItsOwnersLedgerAndItsReservation) {
  Vault v;
  std::string path = v.dir + "/new/velt";
  // The reservation is 2 << 30, or 2147483648 bytes, which the screen and the first event both
  // write as "2 GB".
  base::Result<vault::MadeVelt> s = makeVelt(path, "", "", base::Secret(base::AsBytes("new words")),
                                             "owner", int64_t{2} << 30, [](const std::string&) {});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  Model m = snapshot(*s->session);
  EXPECT_EQ(m.ledger, "owner");
  EXPECT_EQ(m.reserved, "2 GB");
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].payload, "open a new ledger named owner\nreserving 2 GB");
  EXPECT_EQ(inspect(path), FolderKind::kVault);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what is left lets the owner alone in.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  s->session.reset();
  // tryPass answers with an error, so false means that the passphrase was accepted.
  EXPECT_FALSE(tryPass(path + "/ledgers/owner", base::Secret(base::AsBytes("new words"))));
  EXPECT_TRUE(base::Is(tryPass(path + "/ledgers/owner", base::Secret(base::AsBytes("old words"))),
                       carrier::kWrongPassphrase));
}

}  // namespace
}  // namespace velt::shell
