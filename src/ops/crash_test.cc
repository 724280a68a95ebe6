// Every write path stopped at each of its points in turn: each change to the
// disk it makes (a write, an append, a removal, a lock, a link, a sync) is
// counted once on a Faulty store (store/faulty.h), then the path is run
// again and again, that point failing, or the process crashing there (and,
// once more, with what was not synced lost as a power cut loses it). After
// each stop the ledger opens with the passphrase, everything acknowledged
// before is there, the act stopped is whole or absent (finished by the next
// act when it has a finisher), and the next write succeeds and leaves no
// leftover behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carrier/carrier.h"
#include "crypto/random.h"
#include "keys/entries.h"
#include "ledger/ledger_test_util.h"
#include "ops/carry.h"
#include "session/live.h"
#include "session/record.h"
#include "session/session.h"
#include "store/faulty.h"
#include "store/open.h"
#include "store/store_test_util.h"
#include "vault/rekey.h"
#include "vault/session.h"
#include "vault/vault_test_util.h"

namespace velt::ops {
namespace {

namespace fs = std::filesystem;
namespace lt = ledger::testing;
using store::Faults;
using store::testing::FilesBelow;
using store::testing::Slurp;
using store::testing::Spit;
using vault::testing::kPass;

constexpr char kNewPass[] = "new vault words";
// Points tried per path (spread over all of them when it has more), so the
// whole test stays quick.
constexpr size_t kMostPoints = 40;

// Every store opened while it lives is made by `make`; the one before comes
// back at its end.
class Opening {
 public:
  explicit Opening(store::Opener make) : was_(store::SetOpener(std::move(make))) {}
  ~Opening() { store::SetOpener(std::move(was_)); }

 private:
  store::Opener was_;
};

// Stores without syncs: a crash here is of the process, which loses nothing
// the kernel holds (the power cut is simulated by Faults).
store::Opener Plain() {
  return
      [](const std::string& root) { return std::make_shared<store::FS>(root, base::Durable::kNo); };
}

store::Opener On(std::shared_ptr<Faults> faults) {
  return [faults](const std::string& root) {
    return std::make_shared<store::Faulty>(root, faults, base::Durable::kNo);
  };
}

// One run: a vault with the ledger "book", its root key in its keyring,
// and the events recorded in it that were acknowledged.
struct World {
  vault::testing::Vault v;
  lt::Key root;
  std::string book;
  std::string pass = kPass;  // what the vault is sealed to once the act is whole
  std::vector<frame::ID> acked;
  size_t before = 0;  // accepted events when the act began: those acknowledged
  size_t later = 0;   // of which recorded after the act stopped
  std::unique_ptr<vault::Session> s;
  base::Secret recovery;  // the recovery key an act reported made

  World() {
    ::setenv("XDG_CACHE_HOME", (v.dir + "/cache").c_str(), 1);
    root = v.ledger("book");
    book = v.dir + "/ledgers/book";
  }
  keys::Signer by() const { return keys::Signer{base::Secret(root.priv), std::nullopt}; }

  // A session of the vault with "book" open, as a command opens it.
  base::Result<vault::OpenLedger*> open(std::string_view with = kPass) {
    s = std::make_unique<vault::Session>(v.dir, "", "", base::Secret(base::AsBytes(with)),
                                         [](const std::string&) {});
    VELT_TRY(s->openByName("book"));
    return s->current;
  }
  // Records a note on `branch` (parents: its head, or `parents`).
  base::Result<frame::ID> note(vault::OpenLedger& l, const std::string& branch = "main",
                               std::vector<frame::ID> parents = {}) {
    VELT_ASSIGN_OR_RETURN(session::Recorded r, l.record([&](session::Live& s) {
      return s.Record(by(), session::Draft{"notes", "note", base::ToBytes("a line"), branch,
                                           std::move(parents)});
    }));
    return r.event.id;
  }
  // Notes recorded in a session of its own, acknowledged.
  void notes(int n) {
    vault::OpenLedger* l = open().value();
    acked.push_back(l->s.led().Genesis());
    for (int i = 0; i < n; ++i) {
      acked.push_back(note(*l).value());
    }
    s.reset();
  }
};

// What a ledger holds, read afresh from its folder.
session::Live Fresh(const std::string& dir, std::string_view pass) {
  base::Result<session::Live> live = session::Live::Open(dir, base::AsBytes(pass));
  EXPECT_TRUE(live.ok()) << dir << ": " << live.error().Message();
  return std::move(live).value();
}

size_t Accepted(const std::string& dir, std::string_view pass) {
  return Fresh(dir, pass).Stored().accepted;
}

// The ledger opens, holds what was acknowledged and nothing unsound, and
// holds `before` accepted events, or `before + added` (the act whole).
void Sound(World& w, const std::string& dir, std::string_view pass,
           const std::vector<frame::ID>& acked, size_t added, bool whole) {
  // A change of passphrase stopped part-way may leave the old one.
  bool opens = session::openCarrier(dir, base::AsBytes(pass)).ok();
  session::Live l = Fresh(dir, opens ? pass : std::string_view(kPass));
  for (const frame::ID& id : acked) {
    EXPECT_EQ(l.led().StateOf(id), ledger::State::kAccepted) << id.Short();
  }
  ledger::Counts c = l.Stored();
  EXPECT_EQ(c.rejected + c.pending, 0u);
  EXPECT_TRUE(l.unsound().empty());
  EXPECT_TRUE(l.Absent().waiting.empty());
  if (whole) {
    EXPECT_EQ(c.accepted, w.before + added);
  } else {
    EXPECT_TRUE(c.accepted == w.before || c.accepted == w.before + added) << c.accepted;
  }
}

// A write after the stop: it succeeds, every event is on a branch, and no
// leftover of the stopped one is in the folder.
void NextWriteSucceeds(World& w) {
  w.s.reset();
  base::Result<vault::OpenLedger*> l = w.open(w.pass);
  ASSERT_TRUE(l.ok()) << l.error().Message();
  base::Result<frame::ID> next = w.note(**l);
  ASSERT_TRUE(next.ok()) << next.error().Message();
  w.s.reset();
  session::Live fresh = Fresh(w.book, w.pass);
  EXPECT_EQ(fresh.led().StateOf(*next), ledger::State::kAccepted);
  EXPECT_TRUE(fresh.Unnamed().empty());
  for (const std::string& f : FilesBelow(w.book)) {
    EXPECT_FALSE(fs::path(f).filename().string().starts_with(base::kTempPrefix)) << f;
  }
}

struct Path {
  std::string id;  // the test's name
  std::string name;
  // Makes what the act works on, nothing stopped.
  std::function<void(World&)> prepare;
  // The act, on the stores the opener makes.
  std::function<base::Error(World&)> act;
  // Events the act adds to "book".
  size_t added = 0;
  // After the stop, on the real stores: what is particular to the act,
  // and its finisher (`whole`: the act returned no error).
  std::function<void(World&, bool whole)> after = [](World&, bool) {};
};

struct Stop {
  Faults::Mode mode;
  bool lose;
  const char* shown;
};
constexpr Stop kStops[] = {{Faults::Mode::kFail, false, "fails"},
                           {Faults::Mode::kCrash, false, "crashes"},
                           {Faults::Mode::kCrash, true, "crashes, losing what was unsynced"}};

// The points tried: every one, or kMostPoints spread from the first to the
// last.
std::vector<size_t> Chosen(size_t points) {
  std::vector<size_t> out;
  for (size_t i = 0; i < std::min(points, kMostPoints); ++i) {
    out.push_back(points <= kMostPoints ? i + 1 : 1 + i * (points - 1) / (kMostPoints - 1));
  }
  return out;
}

// Runs `path` once to count its points, then stops it at each.
size_t RunPath(const Path& path) {
  Opening plain(Plain());
  size_t points = 0;
  {
    World w;
    path.prepare(w);
    w.before = w.acked.size();
    auto faults = std::make_shared<Faults>();
    base::Error err;
    {
      Opening on(On(faults));
      err = path.act(w);
      w.s.reset();
    }
    EXPECT_FALSE(err) << path.name << ": " << err.Message();
    points = faults->Met().size();
    Sound(w, w.book, w.pass, w.acked, path.added, true);
    path.after(w, true);
    NextWriteSucceeds(w);
  }
  EXPECT_GT(points, 0u) << path.name;
  for (size_t at : Chosen(points)) {
    for (const Stop& stop : kStops) {
      World w;
      path.prepare(w);
      w.before = w.acked.size();
      auto faults = std::make_shared<Faults>(stop.mode, at, stop.lose);
      base::Error err;
      {
        Opening on(On(faults));
        err = path.act(w);
        if (stop.mode == Faults::Mode::kCrash) {
          w.s.reset();  // the process is gone
        }
      }
      std::vector<std::string> met = faults->Met();
      SCOPED_TRACE(path.name + ": point " + std::to_string(at) + " of " + std::to_string(points) +
                   " (" + (at <= met.size() ? met[at - 1] : "not met") + ") " + stop.shown);
      if (!faults->Stopped()) {
        continue;  // this run took another way (a fold not due) and met fewer points
      }
      if (stop.mode == Faults::Mode::kFail && w.s != nullptr) {
        // The same process goes on: its next write succeeds.
        base::Result<vault::OpenLedger*> l = w.s->require();
        if (l.ok()) {
          base::Result<frame::ID> next = w.note(**l);
          EXPECT_TRUE(next.ok()) << next.error().Message();
          if (next.ok()) {
            w.acked.push_back(*next);
            w.before += 1;
            w.later += 1;
          }
        }
      }
      w.s.reset();
      Sound(w, w.book, w.pass, w.acked, path.added, !err);
      path.after(w, !err);
      NextWriteSucceeds(w);
      if (::testing::Test::HasFailure()) {
        return points;  // one stop's failures tell it; the rest would repeat them
      }
    }
  }
  return points;
}

// The reference file of `branch` in `dir`, read with the carrier's keys.
std::string RefFile(const std::string& dir, const std::string& branch) {
  carrier::Carrier car = session::openCarrier(dir, base::AsBytes(kPass)).value();
  return car.refs().File(branch).value();
}

// The act of a command that writes a note: a session opened, a note
// recorded.
base::Error Note(World& w) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, w.open());
  return w.note(*l).error();
}

// The write paths, each with its checks.
std::vector<Path> Paths() {
  std::vector<Path> paths;

  paths.push_back(Path{
      "Record",
      "record",
      [](World& w) { w.notes(2); },
      Note,
      1,
  });

  paths.push_back(Path{
      "Grant",
      "grant",
      [](World& w) { w.notes(1); },
      [](World& w) {
        VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, w.open());
        return session::Entrust(l->s, "friend", event::Grant{}, w.by(), "main").error();
      },
      1,
      [](World& w, bool whole) {
        // A grant never stands to a key nobody holds.
        session::Live l = Fresh(w.book, kPass);
        bool granted = l.Stored().accepted == w.before + 1;
        if (granted || whole) {
          EXPECT_TRUE(l.car().keyring().Get("key:friend").has_value());
        }
      },
  });

  paths.push_back(Path{
      "Merge",
      "merge",
      [](World& w) {
        w.notes(1);
        vault::OpenLedger* l = w.open().value();
        w.acked.push_back(w.note(*l, "side", {l->s.led().Genesis()}).value());
        w.s.reset();
      },
      [](World& w) {
        VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, w.open());
        return session::Merge(l->s, w.by(), "main", "side").error();
      },
      1,
      [](World& w, bool whole) {
        session::Live l = Fresh(w.book, kPass);
        if (whole) {
          const frame::ID& main = l.refs().at("main");
          EXPECT_TRUE(l.led().Reaches(std::span(&main, 1), l.refs().at("side")));
        }
      },
  });

  paths.push_back(Path{
      "AbsorbingCopies",
      "absorbing a sync engine's copies of a reference and of velt.json",
      [](World& w) {
        w.notes(1);
        // Two devices recorded apart; the engine kept one reference and a
        // conflict copy of the other's.
        vault::OpenLedger* l = w.open().value();
        frame::ID theirs = w.note(*l, "main").value();
        std::string ref = RefFile(w.book, "main");
        std::string copy = Slurp(w.book + "/" + ref);
        frame::ID ours = w.note(*l, "main", {l->s.led().Genesis()}).value();
        w.acked.push_back(theirs);
        w.acked.push_back(ours);
        w.s.reset();
        Spit(w.book + "/" + ref + ".sync-conflict-20270103-101010-ABCDEFG", copy);
        // And a key the other device made, in its velt.json only: the
        // engine kept this one's and a conflict copy of the other's.
        std::string mine = Slurp(w.book + "/velt.json");
        std::vector<std::string> keys = FilesBelow(w.book + "/.velt/keys");
        carrier::Carrier car = session::openCarrier(w.book, base::AsBytes(kPass)).value();
        std::map<std::string, base::Secret> tablet;
        tablet.emplace("key:tablet", crypto::RandomSecret(32).value());
        ASSERT_FALSE(car.keyring().Set(tablet));
        car.Close();
        for (const std::string& f : FilesBelow(w.book + "/.velt/keys")) {
          if (std::find(keys.begin(), keys.end(), f) == keys.end()) {
            fs::remove(w.book + "/.velt/keys/" + f);
          }
        }
        fs::rename(w.book + "/velt.json",
                   w.book + "/velt.sync-conflict-20270103-101010-ABCDEFG.json");
        Spit(w.book + "/velt.json", mine);
      },
      Note,
      1,
      [](World& w, bool) {
        // The key is in the keyring all along; once the next write is
        // through, the copies are joined and gone.
        EXPECT_TRUE(
            session::openCarrier(w.book, base::AsBytes(kPass))->keyring().Get("key:tablet"));
        NextWriteSucceeds(w);
        session::Live l = Fresh(w.book, kPass);
        const frame::ID& main = l.refs().at("main");
        for (const frame::ID& id : w.acked) {
          EXPECT_TRUE(l.led().Reaches(std::span(&main, 1), id)) << id.Short();
        }
        EXPECT_TRUE(l.car().refs().Copies()->heads.empty());
        EXPECT_TRUE(l.car().keyring().Get("key:tablet").has_value());
        EXPECT_FALSE(fs::exists(w.book + "/velt.sync-conflict-20270103-101010-ABCDEFG.json"));
      },
  });

  paths.push_back(Path{
      "CheckpointFold",
      "the checkpoint's fold",
      [](World& w) {
        w.notes(3);
        fs::remove_all(w.v.dir + "/cache");  // the next opening loads whole and folds
      },
      Note,
      1,
      [](World& w, bool) {
        // What the cache says never outweighs the folder: a second opening
        // (through the checkpoint, if one was left) holds the same.
        size_t first = Accepted(w.book, kPass);
        EXPECT_EQ(Accepted(w.book, kPass), first);
      },
  });

  paths.push_back(Path{
      "DropMark",
      "dropping a key (keys --drop)",
      [](World& w) {
        w.notes(1);
        carrier::Carrier car = session::openCarrier(w.book, base::AsBytes(kPass)).value();
        std::map<std::string, base::Secret> entries;
        entries.emplace("key:old", crypto::RandomSecret(32).value());
        entries.emplace("authority:old", base::Secret(base::AsBytes(w.acked[0].String())));
        ASSERT_FALSE(car.keyring().Set(entries));
      },
      [](World& w) {
        VELT_ASSIGN_OR_RETURN(carrier::Carrier car,
                              session::openCarrier(w.book, base::AsBytes(kPass)));
        return keys::DropKey(car, "old").error();
      },
      0,
      [](World& w, bool whole) {
        carrier::Carrier car = session::openCarrier(w.book, base::AsBytes(kPass)).value();
        EXPECT_TRUE(car.keyring().Get("root").has_value());
        bool held = car.keyring().Get("key:old").has_value();
        EXPECT_EQ(car.keyring().Get("authority:old").has_value(), held);
        if (whole) {
          EXPECT_FALSE(held);
        }
        if (held) {
          ASSERT_FALSE(keys::DropKey(car, "old").error());  // said again, it is done
        }
        car.Close();
        carrier::Carrier again = session::openCarrier(w.book, base::AsBytes(kPass)).value();
        EXPECT_FALSE(again.keyring().Get("key:old").has_value());
        EXPECT_FALSE(again.keyring().Get("authority:old").has_value());
        EXPECT_TRUE(again.keyring().Get("root").has_value());
      },
  });

  paths.push_back(Path{
      "Carry",
      "carrying a ledger out",
      [](World& w) { w.notes(1); },
      [](World& w) {
        VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, w.open());
        return ops::CarryLedger(*w.s, *l, w.v.dir + "/out/copy", "keeps").error();
      },
      0,
      [](World& w, bool whole) {
        std::string dest = w.v.dir + "/out/copy";
        if (whole) {
          EXPECT_TRUE(fs::exists(dest + "/seat.json"));
        }
        size_t held = w.before - w.later;  // what the ledger held when carried
        if (!fs::exists(dest)) {
          held = w.before;
          // Carried again, it is made whole.
          Opening plain(Plain());
          vault::OpenLedger* l = w.open().value();
          base::Result<Copied> again = ops::CarryLedger(*w.s, *l, dest, "keeps");
          ASSERT_TRUE(again.ok()) << again.error().Message();
          w.s.reset();
        }
        EXPECT_TRUE(fs::exists(dest + "/seat.json"));
        EXPECT_EQ(Accepted(dest, kPass), held);
      },
  });

  paths.push_back(Path{
      "PassphraseChange",
      "changing the passphrase",
      [](World& w) {
        w.v.ledger("diary");
        w.notes(1);
        w.pass = kNewPass;
      },
      [](World& w) {
        VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, w.open());
        static_cast<void>(l);
        return vault::ChangePassphrase(
                   *w.s,
                   [] { return base::Result<base::Secret>(base::Secret(base::AsBytes(kNewPass))); })
            .error();
      },
      0,
      [](World& w, bool whole) {
        // Each ledger opens with the old passphrase or the new one (both
        // once the new one's slot is written and before the old one is
        // retired); said again, the change finishes, to the new one.
        for (const char* name : {"book", "diary"}) {
          std::string dir = w.v.dir + "/ledgers/" + name;
          bool old = session::openCarrier(dir, base::AsBytes(kPass)).ok();
          bool now = session::openCarrier(dir, base::AsBytes(kNewPass)).ok();
          EXPECT_TRUE(old || now) << name;
          if (whole) {
            EXPECT_TRUE(now && !old) << name;
          }
        }
        if (!whole) {
          Opening plain(Plain());
          ASSERT_TRUE(w.open(kPass).ok());
          base::Result<vault::Changed> again = vault::ChangePassphrase(*w.s, [] {
            return base::Result<base::Secret>(base::Secret(base::AsBytes(kNewPass)));
          });
          ASSERT_TRUE(again.ok()) << again.error().Message();
          w.s.reset();
        }
        for (const char* name : {"book", "diary"}) {
          std::string dir = w.v.dir + "/ledgers/" + name;
          EXPECT_TRUE(session::openCarrier(dir, base::AsBytes(kNewPass)).ok()) << name;
          EXPECT_FALSE(session::openCarrier(dir, base::AsBytes(kPass)).ok()) << name;
        }
        EXPECT_FALSE(fs::exists(w.v.dir + "/" + std::string(vault::kChangeNote)));
      },
  });

  paths.push_back(Path{
      "SeparatingLedgers",
      "separating two ledgers made apart under one name",
      [](World& w) {
        w.notes(1);
        // Another device made its own "book" with the same passphrase; a
        // sync engine put both in one folder.
        vault::testing::Vault other;
        lt::Key theirs = other.ledger("book");
        other.writeOutside("book", theirs);
        std::string from = other.dir + "/ledgers/book";
        for (const std::string& f : FilesBelow(from)) {
          std::string as = f == "velt.json" ? "velt.sync-conflict-20270103-101010-ABCDEFG.json" : f;
          Spit(w.book + "/" + as, Slurp(from + "/" + f));
        }
      },
      Note,
      1,
      [](World& w, bool) {
        // Moved whole, or not begun: once the next write is through it is
        // a ledger of its own, and nothing of it is left here.
        std::string moved = w.v.dir + "/ledgers/book-2";
        if (fs::exists(moved + "/velt.json")) {
          EXPECT_EQ(Accepted(moved, kPass), 2u);
        }
        NextWriteSucceeds(w);
        EXPECT_EQ(Accepted(moved, kPass), 2u);
        carrier::Carrier car = session::openCarrier(w.book, base::AsBytes(kPass)).value();
        EXPECT_TRUE(car.Others().empty());
        EXPECT_FALSE(fs::exists(w.book + "/.velt/parting"));
      },
  });
  paths.push_back(Path{
      "RecoveryKey",
      "making a recovery key for every ledger",
      [](World& w) {
        w.v.ledger("diary");
        w.notes(1);
      },
      [](World& w) {
        VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, w.open());
        static_cast<void>(l);
        VELT_ASSIGN_OR_RETURN(vault::MadeRecovery made, vault::MakeRecoveryKey(*w.s));
        w.recovery = made.key.Copy();
        return base::Error();
      },
      0,
      [](World& w, bool whole) {
        // Each ledger opens with the passphrase whatever the stop; a key
        // reported opens every one; said again, a new key opens them all.
        auto opensAll = [&w](const base::Secret& key) {
          for (const char* name : {"book", "diary"}) {
            EXPECT_TRUE(session::openCarrier(w.v.dir + "/ledgers/" + name, key.view()).ok())
                << name;
          }
        };
        if (whole) {
          opensAll(w.recovery);
        }
        for (const char* name : {"book", "diary"}) {
          EXPECT_TRUE(session::openCarrier(w.v.dir + "/ledgers/" + name, base::AsBytes(kPass)).ok())
              << name;
        }
        Opening plain(Plain());
        ASSERT_TRUE(w.open(kPass).ok());
        base::Result<vault::MadeRecovery> again = vault::MakeRecoveryKey(*w.s);
        ASSERT_TRUE(again.ok()) << again.error().Message();
        opensAll(again->key);
        w.s.reset();
      },
  });
  return paths;
}

class CrashPoints : public ::testing::TestWithParam<size_t> {};

TEST_P(CrashPoints, StoppedAtEachPointTheWritePathLosesNothing) {
  // Each run makes and removes a few carriers' folders: on a memory-backed
  // folder, when there is one, a path takes seconds, not tens of them.
  if (::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK | X_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  Path path = Paths()[GetParam()];
  size_t points = RunPath(path);
  std::printf("%s: %zu points\n", path.name.c_str(), points);
}

INSTANTIATE_TEST_SUITE_P(WritePaths, CrashPoints, ::testing::Range(size_t{0}, Paths().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return Paths()[info.param].id;
                         });

}  // namespace
}  // namespace velt::ops
