// A vault on a temporary folder with ledgers sealed with one key-derivation
// round, so that they open quickly, for the tests of the vault and of the
// sentences.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "carrier/carrier.h"
#include "ledger/ledger_test_util.h"
#include "session/live.h"
#include "session/record.h"
#include "store/fs.h"
#include "vault/session.h"

namespace velt::vault::testing {

namespace lt = ledger::testing;
namespace fs = std::filesystem;

inline constexpr char kPass[] = "vault words";

struct Vault {
  std::string dir;
  std::string notes;

  Vault() {
    std::string tmpl = (fs::temp_directory_path() / "velt-vault-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~Vault() { fs::remove_all(dir); }

  // A ledger in the vault whose keyring holds the given keys ("root" for
  // its root key, "key:NAME" with "authority:NAME" for others).
  // Its genesis message is `page`.
  lt::Key ledger(const std::string& name, const std::vector<std::string>& keys = {"root"},
                 const std::string& page = "first page") {
    lt::Key root = lt::NewKey();
    event::Signed genesis = lt::Genesis(root, page);
    std::map<std::string, base::Secret> keyring;
    for (const std::string& k : keys) {
      if (k == "root") {
        keyring.emplace("root", base::Secret(root.priv));
      } else {
        keyring.emplace("key:" + k, base::Secret(lt::NewKey().priv));
        keyring.emplace("authority:" + k, base::Secret(base::AsBytes(genesis.id.String())));
      }
    }
    std::string at = dir + "/ledgers/" + name;
    EXPECT_FALSE(base::MakeDirs(at, 0700));
    auto store = std::make_shared<store::FS>(at, base::Durable::kNo);
    carrier::Carrier car =
        carrier::Carrier::Create(store, base::AsBytes(kPass), genesis.id, keyring, 1).value();
    EXPECT_FALSE(car.objects().Put(genesis.raw).err);
    EXPECT_FALSE(car.refs().Set(carrier::BranchName::Main(), genesis.id));
    return root;
  }

  // A ledger as a making that stopped leaves it: a velt.json sealed to
  // `pass` with the root key in its keyring, and, with `stored`, the genesis
  // stored and, with `named`, "main" pointing at it. Gives the genesis.
  frame::ID stopped(const std::string& name, std::string_view pass, bool stored = false,
                    bool named = false) {
    lt::Key root = lt::NewKey();
    event::Signed genesis = lt::Genesis(root, "open a new ledger named " + name);
    std::string at = dir + "/ledgers/" + name;
    EXPECT_FALSE(base::MakeDirs(at, 0700));
    auto store = std::make_shared<store::FS>(at, base::Durable::kNo);
    std::map<std::string, base::Secret> keyring;
    keyring.emplace("root", base::Secret(root.priv));
    carrier::Carrier car =
        carrier::Carrier::Create(store, base::AsBytes(pass), genesis.id, keyring, 1).value();
    if (stored) {
      EXPECT_FALSE(car.objects().Put(genesis.raw).err);
    }
    if (named) {
      EXPECT_FALSE(car.refs().Set(carrier::BranchName::Main(), genesis.id));
    }
    return genesis.id;
  }

  std::unique_ptr<Session> open() {
    return std::make_unique<Session>(dir, "", "", base::Secret(base::AsBytes(kPass)),
                                     [this](const std::string& n) { notes += n; });
  }

  // Another process writing a note on the ledger's carrier.
  void writeOutside(const std::string& name, const lt::Key& root) {
    auto s = session::Live::Open(dir + "/ledgers/" + name, base::AsBytes(kPass)).value();
    keys::Signer by{base::Secret(root.priv), std::nullopt};
    ASSERT_TRUE(s.Record(by, session::Draft{"outside", "note", {}, "main", {}}).ok());
  }
};

}  // namespace velt::vault::testing
