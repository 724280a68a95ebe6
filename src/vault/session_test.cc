// The session over a vault's open ledgers, on real vault folders and
// carriers (sealed with one key-derivation round, so that they open quickly).
#include "vault/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/io.h"
#include "carrier/carrier.h"
#include "ledger/ledger_test_util.h"
#include "vault/vault_test_util.h"

namespace velt::vault {
namespace {

namespace lt = ledger::testing;
namespace fs = std::filesystem;
using testing::kPass;
using testing::Vault;

// One ledger for each step of the choice: root wins over device, device wins over phone, a lone
// key is taken whatever its name, and two keys that are neither root nor device leave no signer.
TEST(VaultSession, SignsWithRootThenDeviceThenTheOnlyKey) {
  Vault v;
  v.ledger("warm", {"root", "device"});
  v.ledger("device", {"phone", "device"});
  v.ledger("phone", {"phone"});
  v.ledger("cold", {"a", "b"});
  auto s = v.open();
  // Names the signer by comparing its key bytes with the keys in the carrier's keyring, and adds a
  // suffix when it acts under a grant.
  auto signerOf = [&](const std::string& name) -> std::string {
    EXPECT_FALSE(s->openByName(name));
    base::Result<session::Signer> by = s->current->signer();
    if (!by.ok()) {
      return by.error().Message();
    }
    auto keyring = s->current->s.car().SecretNames();
    for (const std::string& entry : keyring) {
      std::optional<base::Secret> key = s->current->s.car().Secret(entry);
      // The "authority:" entries are passed over because they hold a genesis id, not a key.
      if (entry != "root" && !entry.starts_with("key:")) {
        continue;
      }
      if (key->size() == by->key.size() &&
          std::equal(key->view().begin(), key->view().end(), by->key.view().begin())) {
        return entry + (by->authority ? " under a grant" : "");
      }
    }
    // Reached when the signer's key matches no entry, which makes the expectation fail.
    return "?";
  };
  EXPECT_EQ(signerOf("warm"), "root");
  EXPECT_EQ(signerOf("device"), "key:device under a grant");
  EXPECT_EQ(signerOf("phone"), "key:phone under a grant");
  EXPECT_EQ(signerOf("cold"), "no key is at hand; this ledger is cold");
}

TEST(VaultSession, KeyForTakesWholeHexKeysAndKeysAtHand) {
  Vault v;
  v.ledger("home", {"root", "friend"});
  auto s = v.open();
  ASSERT_FALSE(s->openByName("home"));
  OpenLedger& l = *s->current;
  // The 64 letters decode to 32 bytes of 0xAA, and Hex writes them back in lower case.
  EXPECT_EQ(base::Hex(l.keyFor(std::string(64, 'A')).value()), std::string(64, 'a'));
  EXPECT_EQ(l.keyFor("friend").value().size(), 32u);
  // With 63 digits the hex branch is not tried, and the keyring has no key by that name.
  EXPECT_EQ(
      l.keyFor(std::string(63, 'a')).error().Message(),
      "\"" + std::string(63, 'a') + "\" is neither a key at hand nor a well-formed public key");
}

}  // namespace
}  // namespace velt::vault
