// Real Syncthing instances on 127.0.0.1 (as in syncthing_test.cc) where
// what one device does to the ledger's files reaches the others.
//
// Three devices, each engine keeping versions of what others remove: an
// object removed on one device is removed on all, and every device that
// held it says it is missing; taken back on that device from a carried
// copy, it reaches the others, and all three verify. Another removed on a
// second device is taken back on the third from its engine's versions
// folder, and again all three verify, and the next write leaves one head.
//
// Two devices writing and granting while one engine is stopped leave
// conflict copies (of main's reference and of velt.json) once they meet
// again: `velt grant` absorbs them, and so does `velt merge`; once settled
// no copy is left on either device, both keyrings hold every key and both
// ledgers every reported event.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "base/bytes.h"
#include "carrier/carrier.h"
#include "frame/id.h"
#include "run.h"
#include "store/fs.h"
#include "syncthing.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using namespace sync;

const char kPass[] = "one vault, three devices";

class SyncthingRecover : public DevicesTest {
 protected:
  static std::string Ledger(const Engine& e) { return e.vault() + "/ledgers/home"; }
  static Outcome Run(const std::vector<std::string>& args) {
    return Velt(args, WithPassphrase(kPass));
  }
  // A writing command, tried again while it is refused because what
  // another device wrote is still arriving (refused, it stores nothing).
  // Bounded in tries.
  static Outcome Writing(const std::vector<std::string>& args) {
    Outcome r;
    for (int i = 0; i < 40; ++i) {
      r = Run(args);
      if (r.status == 0) {
        break;
      }
      Pause(250);
    }
    return r;
  }
  void Write(const Engine& e, const std::string& text, const std::string& branch = "main") {
    Outcome r = Writing({"write", Ledger(e), "--address", "notes/" + e.name(), "--message", text,
                         "--branch", branch});
    ASSERT_EQ(r.status, 0) << r.err;
    reported_.insert(r.out.substr(0, 8));
  }
  void Grant(const Engine& e, const std::string& to) {
    Outcome r = Writing({"grant", Ledger(e), "--to", to});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("grant ([0-9a-f]{8})"))) << r.out;
    reported_.insert(m[1]);
    keys_.insert(to);
  }
  // The short id on line `n` of the log on `e` (0: the genesis).
  static std::string Listed(const Engine& e, size_t n) {
    std::string log = Run({"log", Ledger(e)}).out;
    size_t at = 0;
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
      at = log.find('\n', at);
      at = at == std::string::npos ? at : at + 1;
    }
    if (at == std::string::npos || at + 8 > log.size()) {
      ADD_FAILURE() << "no line " << n << " on " << e.name() << ":\n" << log;
      return "";
    }
    return log.substr(at, 8);
  }
  // The object file of the event whose short id is `id`, on `e`.
  static std::string FileOf(const Engine& e, const std::string& id) {
    std::string long_log = Run({"log", Ledger(e), "--long"}).out;
    size_t at = long_log.find(id);
    if (at == std::string::npos) {
      ADD_FAILURE() << id << " is not listed on " << e.name() << ":\n" << long_log;
      return "";
    }
    base::Result<carrier::Carrier> car = carrier::Carrier::Open(
        std::make_shared<store::FS>(Ledger(e)), base::AsBytes(std::string_view(kPass)));
    EXPECT_TRUE(car.ok());
    return Ledger(e) + "/" +
           car->objects().File(frame::ParseID(long_log.substr(at, 64)).value()).value();
  }
  // On every device: verify passes, no conflict copy is left, every key is
  // kept and every reported event is there.
  void CheckAll(const std::string& when) {
    SCOPED_TRACE(when);
    for (const Engine* e : All()) {
      SCOPED_TRACE(e->name());
      Outcome verify = Run({"verify", Ledger(*e)});
      EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
      std::string keys = Run({"keys", Ledger(*e)}).out;
      for (const std::string& key : keys_) {
        EXPECT_NE(keys.find("key:" + key + "\n"), std::string::npos) << "lost " << key << ":\n"
                                                                     << keys;
      }
      std::string log = Run({"log", Ledger(*e)}).out;
      for (const std::string& id : reported_) {
        EXPECT_NE(log.find(id + "  "), std::string::npos) << id << " was reported and is gone";
      }
    }
  }
  // Every device says one event is missing: held there once, gone since.
  void AllSayOneMissing(const std::string& when) {
    SCOPED_TRACE(when);
    for (const Engine* e : All()) {
      Outcome verify = Run({"verify", Ledger(*e)});
      EXPECT_EQ(verify.status, 1) << e->name();
      EXPECT_TRUE(verify.err.starts_with("error: missing 1 event: held here once, gone since"))
          << e->name() << ": " << verify.out << verify.err;
      Outcome write = Run({"write", Ledger(*e), "--address", "refused", "--message", ""});
      EXPECT_EQ(write.status, 1) << e->name();
      EXPECT_NE(write.err.find("an ancestor is missing"), std::string::npos)
          << e->name() << ": " << write.err;
    }
  }
  // Copies a sync engine made, in every device's vault.
  size_t Copies() const {
    size_t n = 0;
    for (const Engine* e : All()) {
      n += ConflictCopies(e->vault());
    }
    return n;
  }

  std::set<std::string> reported_;
  std::set<std::string> keys_;
};

TEST_F(SyncthingRecover, AnObjectRemovedOnOneOfThreeDevicesIsTakenBackAndReachesAll) {
  Start(3, /*keep_versions=*/true);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  auto start = Clock::now();
  ASSERT_EQ(Run({"init", Ledger(E(0)), "--message", "first page"}).status, 0);
  for (int i = 1; i <= 4; ++i) {
    Write(E(0), fmt::format("n{}", i));
  }
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  CheckAll("after the first notes");  // and every device has held them
  // A carried copy, out of the engines' reach.
  std::string carried = tmp_ / "carried";
  Outcome carry = Run({E(0).vault(), "-c", "carry the ledger to " + carried});
  ASSERT_EQ(carry.status, 0) << carry.err;

  // Removed on a: every engine removes it (b and c keep a version).
  std::string second = Listed(E(0), 2);
  ASSERT_EQ(second.size(), 8u);
  fs::remove(FileOf(E(0), second));
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  AllSayOneMissing("after the removal on a");
  Outcome back = Run({"recover", Ledger(E(0)), "--from", carried});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out,
            "taken back 1 event from " + carried + "\nnothing named here is missing now\n");
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  CheckAll("after taking it back on a from a carried copy");

  // Removed on b, taken back on c from its engine's versions folder.
  std::string third = Listed(E(1), 3);
  ASSERT_EQ(third.size(), 8u);
  fs::remove(FileOf(E(1), third));
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  AllSayOneMissing("after the removal on b");
  std::string versions = E(2).vault() + "/.stversions";
  ASSERT_TRUE(fs::exists(versions)) << "c's engine kept no versions";
  back = Run({"recover", Ledger(E(2)), "--from", versions});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out,
            "taken back 1 event from " + versions + "\nnothing named here is missing now\n");
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  CheckAll("after taking it back on c from its versions");

  Write(E(1), "the next write");
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  for (const Engine* e : All()) {
    Outcome verify = Run({"verify", Ledger(*e)});
    EXPECT_TRUE(std::regex_search(verify.out, std::regex("\nheads     [0-9a-f]{8} \n")))
        << e->name() << ": " << verify.out;
  }
  std::printf("three devices: two removals taken back, settled in %.1f s\n", Since(start));
}

TEST_F(SyncthingRecover, ConflictCopiesAreAbsorbedByAGrantAndByAMerge) {
  Start(2, /*keep_versions=*/false);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  auto start = Clock::now();
  ASSERT_EQ(Run({"init", Ledger(E(0)), "--message", "first page"}).status, 0);
  Write(E(0), "on a branch of its own", "side");
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";

  // Apart, each device grants and writes on main (and b on side too): when
  // they meet, main's reference and velt.json each changed on both.
  auto apart = [&](const std::string& tag, bool side) {
    E(1).Stop();
    Grant(E(0), "a" + tag);
    Write(E(0), "a " + tag);
    Grant(E(1), "b" + tag);
    Write(E(1), "b " + tag);
    if (side) {
      Write(E(1), "b on side " + tag, "side");
    }
    ASSERT_TRUE(E(1).Start()) << E(1).Log();
    ASSERT_TRUE(Connected(All()));
    ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  };

  apart("1", false);
  const size_t by_grant = Copies();
  size_t made = by_grant;
  ASSERT_GT(made, 0u) << "the engines made no conflict copy";
  Grant(E(0), "after1");
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  EXPECT_EQ(Copies(), 0u) << "a grant left conflict copies";
  CheckAll("after a grant absorbed " + std::to_string(made) + " copies");

  apart("2", true);
  made = Copies();
  ASSERT_GT(made, 0u) << "the engines made no conflict copy";
  Outcome merged = Writing({"merge", Ledger(E(1)), "--branch", "main", "--from", "side"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(merged.out, m, std::regex("merged ([0-9a-f]{8})"))) << merged.out;
  reported_.insert(m[1]);
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  EXPECT_EQ(Copies(), 0u) << "a merge left conflict copies";
  CheckAll("after a merge absorbed " + std::to_string(made) + " copies");
  for (const Engine* e : All()) {
    Outcome verify = Run({"verify", Ledger(*e)});
    EXPECT_TRUE(std::regex_search(verify.out, std::regex("\nheads     [0-9a-f]{8} \n")))
        << e->name() << ": " << verify.out;
  }
  std::printf("%zu conflict copies absorbed by a grant and %zu by a merge in %.1f s\n", by_grant,
              made, Since(start));
}

}  // namespace
}  // namespace velt::e2e
