// Secrets leave nothing behind: commands run in this process while every
// buffer the program frees is copied aside, and afterwards none of those
// copies, and no block of the locked arena the secrets themselves live in
// that is not in use, holds the passphrase, the passphrase key, the master
// secret, a key derived from it or a private key, in any of the forms they
// take (raw, hexadecimal, base64); nor does any file but the key files the
// user named, nor the environment. Error paths run too: a wrong passphrase,
// a damaged key file, an unknown key.
//
// The program's memory is its own to inspect because this file replaces the
// global operator new and delete of the test program: each block carries its
// size in front, and while recording, delete copies the block aside before
// giving it back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/locked.h"
#include "base/secret.h"
#include "carrier/carrier_test_util.h"
#include "cli/commands.h"
#include "keys/key_file.h"

namespace {

constexpr size_t kHead = 16;  // keeps the default new alignment

// What delete gave back while recording: a plain malloc'd buffer, so that
// recording allocates nothing through operator new.
std::mutex freed_mu;
bool recording = false;
char* freed = nullptr;
size_t freed_len = 0, freed_cap = 0;

void keep(const char* block, size_t size) {
  std::lock_guard<std::mutex> hold(freed_mu);
  if (!recording || size == 0) {
    return;
  }
  if (freed_len + size > freed_cap) {
    size_t cap = std::max(freed_cap * 2, freed_len + size + (1 << 20));
    char* grown = static_cast<char*>(std::realloc(freed, cap));
    if (grown == nullptr) {
      std::abort();
    }
    freed = grown;
    freed_cap = cap;
  }
  std::memcpy(freed + freed_len, block, size);
  freed_len += size;
}

void* allocate(size_t size) {
  auto* block = static_cast<char*>(std::malloc(size + kHead));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(block, &size, sizeof size);
  return block + kHead;
}

void release(void* p) {
  if (p == nullptr) {
    return;
  }
  char* block = static_cast<char*>(p) - kHead;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  keep(block + kHead, size);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace velt::cli {
namespace {

constexpr char kPassphrase[] = "a passphrase nobody else knows";
constexpr char kWrongPassphrase[] = "a passphrase that opens nothing";

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velt-wipe-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    unsetenv("VELT_PASSPHRASE_FILE");
  }
  void TearDown() override {
    unsetenv("VELT_PASSPHRASE");
    std::filesystem::remove_all(tmp_);
    std::free(freed);
    freed = nullptr;
    freed_len = freed_cap = 0;
  }

  // Runs a command as the executable would, with `pass_` in VELT_PASSPHRASE,
  // its standard output dropped and `input` on its standard input. The
  // command takes the passphrase out of the environment.
  int Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "velt");
    setenv("VELT_PASSPHRASE", pass_, 1);
    std::string in_path = tmp_ + "/input";
    { std::ofstream(in_path) << input; }
    std::fflush(stdout);
    int saved = dup(1);
    int saved_in = dup(0);
    int null = open("/dev/null", O_WRONLY);
    int in = open(in_path.c_str(), O_RDONLY);
    dup2(null, 1);
    dup2(in, 0);
    std::clearerr(stdin);
    int status = Main(args);
    std::fflush(stdout);
    dup2(saved, 1);
    dup2(saved_in, 0);
    std::clearerr(stdin);
    for (int fd : {null, saved, in, saved_in}) {
      close(fd);
    }
    std::filesystem::remove(in_path);
    EXPECT_EQ(std::getenv("VELT_PASSPHRASE"), nullptr)
        << "the passphrase stayed in the environment";
    return status;
  }

  void Record(bool on) {
    std::lock_guard<std::mutex> hold(freed_mu);
    recording = on;
  }

  // Every form a secret takes: its bytes, their hexadecimal and base64.
  void Forms(const std::string& what, base::ByteView bytes) {
    secrets_.push_back({what, std::string(base::AsText(bytes))});
    secrets_.push_back({what + " in hexadecimal", base::Hex(bytes)});
    secrets_.push_back({what + " in base64", base::Base64(bytes)});
  }

  // Opens a carrier's velt.json the long way and notes every secret in it
  // and every key derived from them.
  void CarrierSecrets(const std::string& dir) {
    carrier::testing::OpenedByHand opened = carrier::testing::OpenByHand(dir, kPassphrase);
    Forms(dir + " passphrase key", opened.pass_key.view());
    Forms(dir + " master", opened.block.master.view());
    Forms(dir + " velt/1/objects key", opened.objects_key.view());
    Forms(dir + " velt/1/names key", opened.names_key.view());
    for (const auto& [name, value] : opened.block.secrets) {
      if (!name.starts_with("authority:")) {  // a grant's ID is no secret
        Forms(dir + " keyring " + name, value.view());
      }
    }
  }

  // The secrets that `haystack` holds, by name.
  std::vector<std::string> Found(std::string_view haystack) const {
    std::vector<std::string> found;
    for (const auto& [what, form] : secrets_) {
      if (haystack.find(form) != std::string_view::npos) {
        found.push_back(what);
      }
    }
    return found;
  }

  std::string tmp_;
  const char* pass_ = kPassphrase;  // no buffer of the test's own to free
  std::vector<std::pair<std::string, std::string>> secrets_;
};

TEST_F(Secrets, NoFreedBufferAndNoOtherFileHoldsAPassphraseOrKey) {
  std::string c = tmp_ + "/c", cold = tmp_ + "/cold", vault = tmp_ + "/vault";
  std::string root_file = tmp_ + "/root.key", k1_file = tmp_ + "/k1.key";
  std::string bad_file = tmp_ + "/bad.key";
  std::string warm = tmp_ + "/warm", warm_root = tmp_ + "/warm-root.key";
  Record(true);
  ASSERT_EQ(Run({"init", c, "--message", "first page"}), 0);
  ASSERT_EQ(Run({"write", c, "--address", "home", "--message", "milk"}), 0);
  ASSERT_EQ(Run({"grant", c, "--to", "k1", "--delegate"}), 0);
  ASSERT_EQ(Run({"write", c, "--address", "home", "--message", "", "--key", "k1"}), 0);
  ASSERT_EQ(Run({"grant", c, "--to", "k2"}), 0);
  ASSERT_EQ(Run({"keys", c, "--export", "k1", "--out", k1_file}), 0);
  ASSERT_EQ(Run({"keys", c, "--drop", "k2"}), 0);
  ASSERT_EQ(Run({"log", c}), 0);
  ASSERT_EQ(Run({"verify", c}), 0);
  ASSERT_EQ(Run({"init", cold, "--message", "cold", "--cold", root_file}), 0);
  ASSERT_EQ(Run({"grant", cold, "--to", "k3", "--root-key", root_file}), 0);
  // A carrier made cold on purpose: its root key written, read back, dropped.
  ASSERT_EQ(Run({"init", warm, "--message", "to be cold"}), 0);
  ASSERT_EQ(Run({"keys", warm, "--export", "root", "--out", warm_root, "--drop", "root"}), 0);
  ASSERT_EQ(Run({"write", warm, "--address", "home", "--message", "", "--root-key", warm_root}), 0);
  // The sentence surface over a vault: a ledger made, notes written,
  // writing entrusted to a key it makes, the vault looked over.
  ASSERT_EQ(Run({vault, "-c", "open a new ledger named home"}), 0);
  ASSERT_EQ(Run({vault},
                "write at notes: milk\nwrite\nentrust writing at notes to friend\n"
                "see the ledgers\nsee the grants\nread notes\ngo\n"),
            0);
  EXPECT_NE(Run({vault, "-c", "open the ledger nobody"}), 0);
  // Ways that fail after a secret was read.
  EXPECT_NE(Run({"write", c, "--address", "home", "--message", "", "--key", "nobody"}), 0);
  Record(false);  // the test's own copy of a key file is not the program's
  std::string damaged = std::string(base::AsText(*base::ReadFileLimited(root_file, 4096)));
  damaged[damaged.find("\"key\": \"") + 8] = 'x';
  { std::ofstream(bad_file) << damaged; }
  Record(true);
  EXPECT_NE(Run({"grant", cold, "--to", "k4", "--root-key", bad_file}), 0);
  pass_ = kWrongPassphrase;
  EXPECT_NE(Run({"write", c, "--address", "home"}), 0);
  EXPECT_NE(Run({"keys", c}), 0);
  pass_ = kPassphrase;
  Record(false);
  // The arena's blocks given back, as they lie now: the test's own secrets
  // below are made after.
  std::string arena;
  base::locked::EachFreeBlock([&arena](std::span<const unsigned char> block) {
    arena.append(reinterpret_cast<const char*>(block.data()), block.size());
  });

  secrets_.push_back({"the passphrase", kPassphrase});
  secrets_.push_back({"the wrong passphrase", kWrongPassphrase});
  CarrierSecrets(c);
  CarrierSecrets(cold);
  CarrierSecrets(vault + "/ledgers/home");
  base::Result<base::Secret> k1 = keys::readKeyFile(k1_file);
  base::Result<base::Secret> root = keys::readKeyFile(root_file);
  base::Result<base::Secret> warm_key = keys::readKeyFile(warm_root);
  ASSERT_TRUE(k1.ok() && root.ok() && warm_key.ok());
  Forms("k1's exported key", k1->view());
  Forms("the cold root key", root->view());
  Forms("the dropped root key", warm_key->view());
  ASSERT_GT(secrets_.size(), 20u);

  ASSERT_GT(freed_len, 0u);
  for (const std::string& what : Found(std::string_view(freed, freed_len))) {
    ADD_FAILURE() << "a freed buffer still held " << what;
  }
  ASSERT_GT(arena.size(), 0u);
  for (const std::string& what : Found(arena)) {
    ADD_FAILURE() << "a block of the locked arena given back still held " << what;
  }
  // Files: only the key files the user named hold a key, each only its own.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    std::string path = entry.path().string();
    std::vector<std::string> found =
        Found(base::AsText(*base::ReadFileLimited(path, 1 << 20, base::Links::kRefuse)));
    std::set<std::string> own;
    if (path == k1_file) {
      own = {"k1's exported key in hexadecimal", c + " keyring key:k1 in hexadecimal"};
    } else if (path == root_file) {
      own = {"the cold root key in hexadecimal"};
    } else if (path == warm_root) {
      own = {"the dropped root key in hexadecimal"};
    }
    for (const std::string& what : found) {
      if (!own.contains(what)) {
        ADD_FAILURE() << path << " holds " << what;
      }
    }
  }
}

}  // namespace
}  // namespace velt::cli
