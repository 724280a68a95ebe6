// Shared by the carrier tests: a temporary folder per test, small file
// helpers, helpers that damage bytes, and carriers made with few PBKDF2
// rounds.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "carrier/carrier.h"
#include "carrier/descriptor.h"
#include "crypto/box.h"
#include "crypto/kdf.h"
#include "store/fs.h"
#include "store/store_test_util.h"

namespace velt::carrier::testing {

namespace fs = std::filesystem;
using store::testing::FilesBelow;
using store::testing::Mode;
using store::testing::Slurp;
using store::testing::Spit;

inline constexpr int64_t kTestIter = 1000;

inline base::ByteView Pass(std::string_view text) { return base::AsBytes(text); }

// A keyring of text values.
inline std::map<std::string, base::Secret> Keyring(
    std::initializer_list<std::pair<std::string, std::string>> entries) {
  std::map<std::string, base::Secret> out;
  for (const auto& [name, value] : entries) {
    out.emplace(name, base::Secret(base::AsBytes(value)));
  }
  return out;
}

// The keyring entry `name` as text, or "<absent>".
inline std::string SecretText(const Carrier& car, const std::string& name) {
  std::optional<base::Secret> s = car.keyring().Get(name);
  return s.has_value() ? std::string(base::AsText(s->view())) : "<absent>";
}

// The same text with its character at `at` replaced by another that is
// both a hexadecimal digit and a base64 letter.
inline std::string ChangeChar(std::string s, size_t at) {
  s[at] = s[at] == 'a' ? 'b' : 'a';
  return s;
}

// A store that passes everything to an FS but fails the writes it is told
// to (all of them, or those whose names begin with `fail_prefix_`), and
// calls `on_read_` before each read.
class FaultyStore : public store::Store {
 public:
  explicit FaultyStore(std::string root) : fs_(std::move(root)) {}
  base::Result<bool> Exists(std::string_view name) override { return fs_.Exists(name); }
  base::Result<std::vector<std::string>> List(std::string_view prefix) override {
    return fs_.List(prefix);
  }
  base::Result<std::vector<store::Listed>> Catalog(std::string_view prefix) override {
    return fs_.Catalog(prefix);
  }
  base::Result<std::vector<std::string>> Files(std::string_view dir) override {
    return fs_.Files(dir);
  }
  base::Error Append(std::string_view name, base::ByteView data) override {
    VELT_TRY(injected(name));
    return fs_.Append(name, data);
  }
  base::Result<base::Bytes> Read(std::string_view name, size_t limit) override {
    if (on_read_) {
      on_read_(name);
    }
    return fs_.Read(name, limit);
  }
  base::Error Write(std::string_view name, base::ByteView data) override {
    VELT_TRY(injected(name));
    return fs_.Write(name, data);
  }
  base::Error WriteNew(std::string_view name, base::ByteView data) override {
    VELT_TRY(injected(name));
    return fs_.WriteNew(name, data);
  }
  base::Error Remove(std::string_view name) override {
    VELT_TRY(injected(name));
    return fs_.Remove(name);
  }
  base::Error MakeFolders(std::string_view dir, const std::vector<std::string>& names) override {
    VELT_TRY(injected(dir));
    return fs_.MakeFolders(dir, names);
  }
  base::Error RemoveFolder(std::string_view dir) override {
    VELT_TRY(injected(dir));
    return fs_.RemoveFolder(dir);
  }
  base::Result<std::string> Identity() override { return fs_.Identity(); }
  base::Result<base::Fd> Lock(std::string_view dir) override { return fs_.Lock(dir); }

  bool fail_writes_ = false;
  std::string fail_prefix_;
  std::function<void(std::string_view)> on_read_;

 private:
  base::Error injected(std::string_view name) const {
    if (fail_writes_ && name.starts_with(fail_prefix_)) {
      return base::Errorf("injected: write {} failed", name);
    }
    return {};
  }
  store::FS fs_;
};

// The carrier in `dir`, opened with `pass`; a failure to open fails the test.
inline Carrier OpenAt(const std::string& dir, std::string_view pass = "correct horse") {
  base::Result<Carrier> car = Carrier::Open(std::make_shared<store::FS>(dir), Pass(pass));
  EXPECT_TRUE(car.ok()) << dir << ": " << car.error().Message();
  return std::move(car).value();
}

// A carrier's secrets opened the long way, from its velt.json alone, as
// another program would: the passphrase key, the sealed block and the two
// working keys derived from the master secret.
struct OpenedByHand {
  base::Secret pass_key;
  SealedBlock block;
  base::Secret objects_key;
  base::Secret names_key;
};

inline OpenedByHand OpenByHand(const std::string& dir, std::string_view pass) {
  base::Result<base::Bytes> text = base::ReadFileLimited(dir + "/velt.json", kDescriptorLimit);
  EXPECT_TRUE(text.ok()) << dir;
  Descriptor d = DecodeDescriptor(base::AsText(text.value())).value();
  OpenedByHand o;
  o.pass_key =
      crypto::Pbkdf2Sha256(base::AsBytes(pass), base::Unbase64(d.salt).value(), d.iter).value();
  base::Secret plain =
      crypto::OpenOnce(o.pass_key.view(), base::Unbase64(d.sealed).value(), base::AsBytes(d.anchor))
          .value();
  o.block = DecodeSealedBlock(plain.view()).value();
  o.objects_key =
      crypto::HkdfExpand(o.block.master.view(), base::AsBytes("velt/1/objects")).value();
  o.names_key = crypto::HkdfExpand(o.block.master.view(), base::AsBytes("velt/1/names")).value();
  return o;
}

// A temporary folder per test and carriers made in it.
class CarrierTest : public store::testing::StoreTest {
 protected:
  std::shared_ptr<store::FS> Store() const { return std::make_shared<store::FS>(dir_); }
  std::string DescriptorPath() const { return dir_ + "/velt.json"; }

  static frame::ID Anchor() { return frame::Hash(base::AsBytes("genesis")); }

  Carrier Make(std::string_view pass = "correct horse",
               const std::map<std::string, base::Secret>& secrets = {}) {
    base::Result<Carrier> car = Carrier::Create(Store(), Pass(pass), Anchor(), secrets, kTestIter);
    EXPECT_TRUE(car.ok()) << car.error().Message();
    return std::move(car).value();
  }
  base::Result<Carrier> Reopen(std::string_view pass = "correct horse") {
    return Carrier::Open(Store(), Pass(pass));
  }
};

}  // namespace velt::carrier::testing
