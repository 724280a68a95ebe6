// Devices acting apart on one vault kept in step by real Syncthing instances
// on 127.0.0.1 (syncthing.h): two devices that each open a new ledger under
// one name, and a key dropped on one device while another grants, with a
// third device looking on. After the engines settle, every ledger opens on
// every device with every event and key, the other history moves into a
// ledger of its own on the next write (also when both devices write at
// once), and the dropped key stays dropped everywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "run.h"
#include "syncthing.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using namespace sync;

const char kPass[] = "one vault, apart and together";

class SyncthingApart : public DevicesTest {
 protected:
  static Outcome Run(const std::vector<std::string>& args) {
    return Velt(args, WithPassphrase(kPass));
  }
  static Outcome Say(const Engine& e, const std::string& sentences) {
    return Velt({e.vault()}, WithPassphrase(kPass, sentences));
  }
  // A writer tried again, as a person would, while it is refused because
  // what another device wrote is still arriving. Bounded in tries.
  static Outcome Writing(const std::function<Outcome()>& write) {
    Outcome r;
    for (int i = 0; i < 40; ++i) {
      r = write();
      if (r.status == 0) {
        break;
      }
      Pause(250);
    }
    return r;
  }
  // A ledger's events and keys as its readers show them.
  static std::string Shown(const std::string& dir) {
    Outcome log = Run({"log", dir});
    Outcome keys = Run({"keys", dir});
    EXPECT_EQ(log.status, 0) << dir << ": " << log.err;
    return log.out + keys.out;
  }
};

TEST_F(SyncthingApart, TheSameLedgerNameMadeOnTwoDevicesApartOpensAndParts) {
  Start(2);
  if (IsSkipped()) {
    return;
  }
  ASSERT_TRUE(Settled(All()));
  E(1).Stop();
  ASSERT_EQ(Say(E(0), "open a new ledger named travel\nwrite at trip/a: from a\nwrite\n").status,
            0);
  ASSERT_EQ(Say(E(1),
                "open a new ledger named travel\nwrite at trip/b: from b\nwrite\n"
                "entrust writing at trip to phone\n")
                .status,
            0);
  std::set<std::string> made = {Shown(E(0).vault() + "/ledgers/travel"),
                                Shown(E(1).vault() + "/ledgers/travel")};
  ASSERT_EQ(made.size(), 2u);
  ASSERT_TRUE(E(1).Start()) << E(1).Log();
  ASSERT_TRUE(Connected(All()));
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";

  // Together in one folder: every reader works on both devices, each with
  // one of the two ledgers, and says the other's history is here.
  for (const Engine* e : All()) {
    SCOPED_TRACE(e->name());
    std::string travel = e->vault() + "/ledgers/travel";
    Outcome v = Run({"verify", travel});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("other     another ledger's history is here"), std::string::npos) << v.out;
    EXPECT_TRUE(made.contains(Shown(travel)));
    Outcome seen = Say(*e, "see the ledgers\n");
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_EQ(seen.out.find("unreadable"), std::string::npos) << seen.out;
  }

  // Both devices write at once: each moves the other history out, and the
  // engines meet the same folder made from the same bytes.
  std::vector<Outcome> wrote(2);
  std::thread other([&] {
    wrote[1] = Writing([&] {
      return Run({"write", E(1).vault() + "/ledgers/travel", "--address", "trip/b", "--message",
                  "b again"});
    });
  });
  wrote[0] = Writing([&] {
    return Run(
        {"write", E(0).vault() + "/ledgers/travel", "--address", "trip/a", "--message", "a again"});
  });
  other.join();
  for (const Outcome& w : wrote) {
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.err.find("it is now a ledger of its own"), std::string::npos) << w.err;
  }
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  for (const Engine* e : All()) {
    SCOPED_TRACE(e->name());
    std::string travel = e->vault() + "/ledgers/travel";
    std::string beside = e->vault() + "/ledgers/travel-2";
    EXPECT_FALSE(fs::exists(e->vault() + "/ledgers/travel-3"));
    for (const std::string& dir : {travel, beside}) {
      Outcome v = Run({"verify", dir});
      EXPECT_EQ(v.status, 0) << dir << ": " << v.out << v.err;
      EXPECT_EQ(v.out.find("other "), std::string::npos) << v.out;
      EXPECT_EQ(v.out.find("left "), std::string::npos) << v.out;
    }
    // Every event and key each device made: one ledger moved, the other
    // kept with both new writes.
    std::string moved = Shown(beside);
    ASSERT_TRUE(made.contains(moved)) << moved;
    const std::string& stayed = moved == *made.begin() ? *made.rbegin() : *made.begin();
    std::string kept = Shown(travel);
    for (const char* text : {"a again", "b again"}) {
      EXPECT_NE(kept.find(text), std::string::npos) << kept;
    }
    std::istringstream lines(stayed);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(kept.find(line + "\n"), std::string::npos) << line << " is gone:\n" << kept;
    }
  }
  // The next write there joins both devices' heads, and whatever the
  // engines brought of each other's building folder goes.
  Outcome joined = Writing([&] {
    return Run(
        {"write", E(0).vault() + "/ledgers/travel", "--address", "trip/a", "--message", "joined"});
  });
  ASSERT_EQ(joined.status, 0) << joined.err;
  ASSERT_TRUE(Settled(All()));
  for (const Engine* e : All()) {
    Outcome v = Run({"verify", e->vault() + "/ledgers/travel"});
    EXPECT_TRUE(std::regex_search(v.out, std::regex("heads     [0-9a-f]{8} \n"))) << v.out;
    EXPECT_NE(v.out.find(" 6 accepted"), std::string::npos) << v.out;
    EXPECT_FALSE(fs::exists(e->vault() + "/ledgers/travel/.velt/parting")) << e->name();
  }
}

TEST_F(SyncthingApart, AKeyDroppedOnOneDeviceWhileAnotherGrantsStaysDroppedOnAllThree) {
  Start(3);
  if (IsSkipped()) {
    return;
  }
  std::string ledger = "/ledgers/home";
  ASSERT_EQ(Run({"init", E(0).vault() + ledger, "--message", "first page"}).status, 0);
  ASSERT_TRUE(Settled(All()));
  ASSERT_EQ(Run({"keys", E(2).vault() + ledger}).out, "root\n");
  // Apart: a makes its carrier cold on purpose while b grants; c looks on.
  E(1).Stop();
  std::string copy = tmp_ / "root.key";
  Outcome cold =
      Run({"keys", E(0).vault() + ledger, "--export", "root", "--out", copy, "--drop", "root"});
  ASSERT_EQ(cold.status, 0) << cold.err;
  ASSERT_TRUE(Settled({&E(0), &E(2)}));
  ASSERT_EQ(Run({"grant", E(1).vault() + ledger, "--to", "phone"}).status, 0);
  ASSERT_TRUE(E(1).Start()) << E(1).Log();
  ASSERT_TRUE(Connected(All()));
  ASSERT_TRUE(Settled(All())) << "the engines did not settle";
  auto expectCold = [&](const std::string& when, const std::string& keyring) {
    SCOPED_TRACE(when);
    for (const Engine* e : All()) {
      SCOPED_TRACE(e->name());
      std::string dir = e->vault() + ledger;
      EXPECT_EQ(Run({"keys", dir}).out, keyring);
      Outcome v = Run({"verify", dir});
      EXPECT_EQ(v.status, 0) << v.out << v.err;
      Outcome as_root = Run({"write", dir, "--address", "notes", "--message", "as root"});
      EXPECT_EQ(as_root.status, 1);
      EXPECT_NE(as_root.err.find("cold"), std::string::npos) << as_root.err;
    }
  };
  expectCold("united", "authority:phone\nkey:phone\n");
  // The devices write on, one with the new key, one granting with the copy
  // of root: root never comes back.
  Outcome phone = Writing([&] {
    return Run({"write", E(2).vault() + ledger, "--address", "notes", "--message", "from c",
                "--key", "phone"});
  });
  ASSERT_EQ(phone.status, 0) << phone.err;
  ASSERT_TRUE(Settled(All()));
  Outcome tablet = Writing([&] {
    return Run({"grant", E(1).vault() + ledger, "--to", "tablet", "--root-key", copy});
  });
  ASSERT_EQ(tablet.status, 0) << tablet.err;
  ASSERT_TRUE(Settled(All()));
  expectCold("written on", "authority:phone\nauthority:tablet\nkey:phone\nkey:tablet\n");
}

}  // namespace
}  // namespace velt::e2e
