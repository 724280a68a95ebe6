// The session over a vault's open ledgers, on real vault folders and
// carriers (sealed with one key-derivation round, so that they open quickly).
#include "vault/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/io.h"
#include "carrier/carrier.h"
#include "ledger/ledger_test_util.h"
#include "store/fs.h"
#include "vault/vault_test_util.h"

namespace velt::vault {
namespace {

namespace lt = ledger::testing;
namespace fs = std::filesystem;
using testing::kPass;
using testing::Vault;

// Each ledger's keys end the choice of signer at another step: root beside device, device without
// root, a lone key, and two keys of which neither is root nor device, which leaves no signer.
TEST(VaultSession, SignsWithRootThenDeviceThenTheOnlyKey) {
  Vault v;
  v.ledger("warm", {"root", "device"});
  v.ledger("device", {"phone", "device"});
  v.ledger("phone", {"phone"});
  v.ledger("cold", {"a", "b"});
  auto s = v.open();
  // Opens the ledger and tells which keyring entry its signer uses by comparing the key's bytes.
  // The answer is the entry's name, marked when the signer carries an authority; the error's
  // message when there is no signer; "?" when no entry matches.
  auto signerOf = [&](const std::string& name) -> std::string {
    EXPECT_FALSE(s->openByName(name));
    base::Result<keys::Signer> by = s->current->signer();
    if (!by.ok()) {
      return by.error().Message();
    }
    auto keyring = s->current->s.car().keyring().Names();
    for (const std::string& entry : keyring) {
      std::optional<base::Secret> key = s->current->s.car().keyring().Get(entry);
      if (entry != "root" && !entry.starts_with("key:")) {
        continue;
      }
      // The sizes are compared first because this form of std::equal reads as many bytes from the
      // second key as the first one has.
      if (key->size() == by->key.size() &&
          std::equal(key->view().begin(), key->view().end(), by->key.view().begin())) {
        return entry + (by->authority ? " under a grant" : "");
      }
    }
    return "?";
  };
  EXPECT_EQ(signerOf("warm"), "root");
  // "phone" is given before "device" and sorts after it, yet neither order decides: the name
  // "device" does.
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
  // Upper-case digits are taken too: 64 of them make 32 bytes, which Hex writes back in lower
  // case.
  EXPECT_EQ(base::Hex(l.keyFor(std::string(64, 'A')).value()), std::string(64, 'a'));
  EXPECT_EQ(l.keyFor("friend").value().size(), 32u);
  // One digit short of a whole key, so it can only be the name of a key at hand, and there is none
  // by that name.
  EXPECT_TRUE(base::Is(l.keyFor(std::string(63, 'a')).error(), kNoSuchKey));
}

// Every file below `dir` and its bytes, links as where they point.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // An error in opening or advancing the walk ends it with what was gathered so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded as that file's bytes.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      // Folders are recorded too, so that making or removing an empty one changes the map.
      out[rel] = "/";
    }
  }
  return out;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each case starts from a different leftover and must end in the same state: a current ledger that
// can sign, with one accepted event and "main" on it.
TEST(VaultSession, ANewLedgerFinishesOrReplacesWhatAStoppedMakingLeft) {
  using Over = Session::Made::Over;
  Vault v;
  const std::string l = v.dir + "/ledgers/";
  fs::create_directories(l + "empty");
  fs::create_directories(l + "store-begun/.velt/objects");
  // A half-written temporary beside an empty objects folder: neither counts as sealed, so kBegun
  // is still expected.
  Write(l + "store-begun/.velt-tmp-velt.json-1", "half");
  v.stopped("no-genesis", kPass);
  frame::ID unnamed = v.stopped("genesis-unnamed", kPass, true);
  frame::ID whole = v.stopped("genesis-only", kPass, true, true);
  struct Case {
    std::string name;
    Over over;
    std::optional<frame::ID> kept;  // the anchor taken up, when one is
  };
  auto s = v.open();
  for (const Case& c :
       {Case{"nothing", Over::kNothing, {}}, Case{"empty", Over::kBegun, {}},
        Case{"store-begun", Over::kBegun, {}}, Case{"no-genesis", Over::kNoGenesis, {}},
        Case{"genesis-unnamed", Over::kGenesisOnly, unnamed},
        Case{"genesis-only", Over::kGenesisOnly, whole}}) {
    SCOPED_TRACE(c.name);
    base::Result<Session::Made> made = s->initLedger(c.name, "open a new ledger named " + c.name);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_EQ(made->over, c.over);
    ASSERT_EQ(made->ledger, s->current);
    const session::Live& live = made->ledger->s;
    // A genesis taken up keeps its ID, so the line given now does not replace its message. One
    // made anew must carry that line.
    if (c.kept) {
      EXPECT_EQ(live.led().Genesis(), *c.kept);
    } else {
      base::Result<event::Signed> genesis = live.led().Body(live.led().Genesis());
      ASSERT_TRUE(genesis.ok());
      EXPECT_EQ(base::AsText(genesis->event.payload), "open a new ledger named " + c.name);
    }
    EXPECT_EQ(live.refs().at("main"), live.led().Genesis());
    EXPECT_EQ(made->ledger->counts().accepted, 1u);
    EXPECT_TRUE(made->ledger->signer().ok());
  }
  // An error converts to false when there is none, so this asserts success. Closing first makes
  // the second session read the ledgers from disk.
  ASSERT_FALSE(s->closeAll());
  // Each is a whole ledger now, as a new one is.
  auto again = v.open();
  for (const char* name : {"nothing", "empty", "store-begun", "no-genesis", "genesis-unnamed"}) {
    EXPECT_FALSE(again->openByName(name)) << name;
    EXPECT_EQ(again->current->s.refs().at("main"), again->current->s.led().Genesis());
  }
}

// The names are refused for different reasons, and one comparison of the whole ledgers folder at
// the end covers them all.
TEST(VaultSession, ANewLedgerNeverTouchesALedgerOrAFolderThatIsNotALeftover) {
  Vault v;
  const std::string l = v.dir + "/ledgers/";
  lt::Key root = v.ledger("written");
  v.writeOutside("written", root);
  // Sealed with words other than kPass, so the session cannot open it to learn whether it holds
  // only a genesis.
  v.stopped("foreign", "other words");
  fs::create_directories(l + "Thumbs");
  Write(l + "Thumbs/Thumbs.db", "x");
  // Sealed objects whose velt.json is not here (yet): not a leftover.
  fs::create_directories(l + "arriving/.velt/objects/ab");
  Write(l + "arriving/.velt/objects/ab/" + std::string(30, 'c'), "sealed");
  fs::create_directory_symlink(l + "written", l + "link");
  Write(l + "file", "x");
  // Taken before the session exists, so a change made by opening the session would show as well.
  std::map<std::string, std::string> before = Tree(l);
  auto s = v.open();
  // Each refusal is of its kind and names the ledger asked for; the
  // sentences word it.
  struct Case {
    const char* name;
    base::Error kind;
  };
  for (const Case& c : {
           Case{"written", kTaken},
           Case{"foreign", kForeign},
           Case{"Thumbs", kFolderEntry},
           Case{"arriving", kFolderEntry},
           Case{"link", kLinkEntry},
           Case{"file", kTaken},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<Session::Made> made = s->initLedger(c.name, "open a new ledger named x");
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(base::Is(made.error(), c.kind)) << made.error().Message();
    // The message is the bare name; the kind is found through the wrapped errors.
    EXPECT_EQ(made.error().Message(), c.name);
  }
  EXPECT_EQ(Tree(l), before);
  // A refused ledger must not stay behind among the open ones either.
  EXPECT_TRUE(s->open.empty());
}

}  // namespace
}  // namespace velt::vault
