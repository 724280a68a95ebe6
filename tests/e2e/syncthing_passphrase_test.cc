// A change of passphrase under real Syncthing on 127.0.0.1: device A
// changes the passphrase and writes; device B, apart and still on the old
// one, grants a key and writes, so its velt.json is the newer and the engine
// keeps it. Then both devices open with the new passphrase, with every key
// and event, the old one is refused saying it was changed, and once each
// has written, no copy of velt.json sealed under the old one is left. A
// vault likewise: "change the passphrase" on A, "entrust …" on B apart, and
// every ledger of both opens with the new passphrase: no split.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "run.h"
#include "syncthing.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using namespace sync;

const char kOld[] = "one ledger, two devices";
const char kNew[] = "a new passphrase for both";

class SyncthingPassphrase : public TwoDevices {
 protected:
  static Outcome Run(const std::vector<std::string>& args, const char* pass) {
    return Velt(args, WithPassphrase(pass));
  }
  // A writing command, tried again while what the other device wrote is
  // still arriving; bounded in tries.
  static Outcome Writing(const std::vector<std::string>& args, const char* pass) {
    Outcome r;
    for (int i = 0; i < 40 && (r = Run(args, pass)).status != 0; ++i) {
      Pause(250);
    }
    return r;
  }
  void Write(const Engine& e, const char* pass, const std::string& text) {
    Outcome r =
        Writing({"write", Ledger(e), "--address", "notes/" + e.name(), "--message", text}, pass);
    ASSERT_EQ(r.status, 0) << r.err;
    reported_.insert(r.out.substr(0, 8));
  }
  // Copies of velt.json a sync engine left in the ledger's folder.
  static size_t DescriptorCopies(const std::string& dir) {
    size_t n = 0;
    for (const fs::directory_entry& f : fs::directory_iterator(dir)) {
      std::string name = f.path().filename().string();
      n += name != "velt.json" && name.starts_with("velt.") && name.ends_with(".json") ? 1 : 0;
    }
    return n;
  }
  std::set<std::string> reported_;
};

TEST_F(SyncthingPassphrase, AChangeOnOneDeviceHoldsOnBothWhateverTheEngineKeeps) {
  Outcome made = Run({"init", Ledger(*a_), "--message", "first page"}, kOld);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  ASSERT_EQ(Run({"verify", Ledger(*b_)}, kOld).status, 0);

  b_->Stop();
  std::string next = tmp_ / "next";
  WriteFile(next, std::string(kNew) + "\n");
  Outcome changed = Run({"passphrase", Ledger(*a_), "--new-passphrase-file", next}, kOld);
  ASSERT_EQ(changed.status, 0) << changed.err;
  Write(*a_, kNew, "written on a after the change");
  // B, apart, on the old passphrase: a grant and a note, after A's change,
  // so its velt.json is the newer.
  Pause(1100);
  Outcome granted = Run({"grant", Ledger(*b_), "--to", "bob"}, kOld);
  ASSERT_EQ(granted.status, 0) << granted.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(granted.out, m, std::regex("grant ([0-9a-f]{8})")));
  reported_.insert(m[1]);
  Write(*b_, kOld, "written on b on the old passphrase");
  const std::string b_json = Slurp(Ledger(*b_) + "/velt.json");
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected({a_.get(), b_.get()}));
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  // The engine kept the newer velt.json, B's, sealed under the old
  // passphrase, on both devices.
  EXPECT_EQ(Slurp(Ledger(*a_) + "/velt.json"), b_json);

  const std::regex refused(
      "error: carrier: this passphrase was changed on [0-9]{4}-[0-9]{2}-[0-9]{2} "
      "[0-9]{2}:[0-9]{2} UTC and no longer opens this carrier; open it with the new "
      "passphrase\n");
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    for (const Engine* e : {a_.get(), b_.get()}) {
      SCOPED_TRACE(e->name());
      Outcome old = Run({"log", Ledger(*e)}, kOld);
      EXPECT_NE(old.status, 0);
      EXPECT_TRUE(std::regex_match(old.err, refused)) << old.err;
      Outcome log = Run({"log", Ledger(*e)}, kNew);
      ASSERT_EQ(log.status, 0) << log.err;
      for (const std::string& id : reported_) {
        EXPECT_NE(log.out.find(id + "  "), std::string::npos) << id << " is missing:\n" << log.out;
      }
      std::string keys = Run({"keys", Ledger(*e)}, kNew).out;
      EXPECT_NE(keys.find("key:bob\n"), std::string::npos) << keys;
    }
  };
  check("after the engines settled");
  // Each device writes once; the copies sealed under the old passphrase go.
  Write(*a_, kNew, "the next write on a");
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  Write(*b_, kNew, "the next write on b");
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  check("after a write on each");
  for (const Engine* e : {a_.get(), b_.get()}) {
    EXPECT_EQ(DescriptorCopies(Ledger(*e)), 0u) << e->name();
    Outcome verify = Run({"verify", Ledger(*e)}, kNew);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("left "), std::string::npos) << verify.out;
  }
}

TEST_F(SyncthingPassphrase, AVaultChangedOnOneDeviceAndEntrustedOnTheOtherDoesNotSplit) {
  Outcome made = Velt({a_->vault()}, WithPassphrase(kOld,
                                                    "open a new ledger named home\nwrite at x: "
                                                    "one\nwrite\nopen a new ledger named trips\n"));
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));
  const std::vector<std::string> names = {"home", "trips"};

  b_->Stop();
  std::string next = tmp_ / "next";
  WriteFile(next, std::string(kNew) + "\n");
  Options change = WithPassphrase(kOld);
  change.env.emplace_back("VELT_NEW_PASSPHRASE_FILE", next);
  Outcome changed = Velt({a_->vault(), "-c", "change the passphrase"}, change);
  ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
  Pause(1100);
  Outcome entrusted = Velt(
      {b_->vault()}, WithPassphrase(kOld, "open the ledger home\nentrust writing at x to bob\n"));
  ASSERT_EQ(entrusted.status, 0) << entrusted.out << entrusted.err;
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected({a_.get(), b_.get()}));
  ASSERT_TRUE(Settled({a_.get(), b_.get()}));

  for (const Engine* e : {a_.get(), b_.get()}) {
    SCOPED_TRACE(e->name());
    bool bob = false;
    for (const std::string& name : names) {
      std::string ledger = e->vault() + "/ledgers/" + name;
      Outcome old = Run({"log", ledger}, kOld);
      EXPECT_NE(old.err.find("this passphrase was changed on "), std::string::npos) << old.err;
      Outcome log = Run({"log", ledger}, kNew);
      EXPECT_EQ(log.status, 0) << name << ": " << log.err;
      bob = bob || Run({"keys", ledger}, kNew).out.find("bob") != std::string::npos;
    }
    EXPECT_TRUE(bob) << "the key entrusted on b is in no ledger";
    Outcome seen = Velt({e->vault(), "-c", "see the ledgers"}, WithPassphrase(kNew));
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_EQ(seen.out.find("shut"), std::string::npos) << seen.out;
  }
  // And the passphrase changes again from either device.
  std::string third = tmp_ / "third";
  WriteFile(third, "a third passphrase\n");
  Options again = WithPassphrase(kNew);
  again.env.emplace_back("VELT_NEW_PASSPHRASE_FILE", third);
  Outcome changed_again = Velt({b_->vault(), "-c", "change the passphrase"}, again);
  EXPECT_EQ(changed_again.status, 0) << changed_again.out << changed_again.err;
  for (const std::string& name : names) {
    EXPECT_EQ(Run({"log", b_->vault() + "/ledgers/" + name}, "a third passphrase").status, 0)
        << name;
  }
}

}  // namespace
}  // namespace velt::e2e
