// Finding a berth among the seats, and the numbered names a merge takes over.
#include "ops/unite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ops/heads.h"
#include "session/record.h"
#include "vault/vault_test_util.h"

namespace velt::ops {
namespace {

namespace fs = std::filesystem;
namespace lt = ledger::testing;
using vault::testing::Vault;

// A seat folder with the velt.json and seat.json given (none when empty).
void Seat(const std::string& dir, const std::string& anchor, const std::string& declaration) {
  // The folder is made even when both strings are empty, so a seat can exist with neither file in
  // it.
  fs::create_directories(dir);
  if (!anchor.empty()) {
    std::ofstream(dir + "/velt.json") << "{\"anchor\": \"" << anchor << "\"}";
  }
  if (!declaration.empty()) {
    // Written exactly as given, which lets a caller plant text that is not JSON.
    std::ofstream(dir + "/seat.json") << declaration;
  }
}

TEST(FindBerth, PassesOverSeatsThatAreNoBerthSayingWhyUntilOneIsMet) {
  Vault v;
  v.ledger("home");
  const std::string mount = v.dir + "/Mount";
  auto s = std::make_unique<vault::Session>(v.dir, mount, "",
                                            base::Secret(base::AsBytes(vault::testing::kPass)),
                                            [](const std::string&) {});
  vault::OpenLedger& l = *s->require().value();
  // The mount has no seat folders yet, so the search ends before it compares any anchor.
  EXPECT_TRUE(base::Is(FindBerth(*s, l).error(), kNoSeats));

  const std::string own = l.s.led().Genesis().String();
  const std::string other(64, 'e');
  // Seats are met in name order, so the letters fix the path: "a" to "d" each take a different
  // passing branch, "e" is a berth with a foreign anchor and ends the search, and "f" is not
  // reached although it matches.
  Seat(mount + "/a", own, "not json");
  Seat(mount + "/b", own, R"({"kind": "mirror"})");
  Seat(mount + "/c", own, "");
  Seat(mount + "/d", own, R"({"kind": "shelf"})");
  Seat(mount + "/e", other, R"({"kind": "berth"})");
  Seat(mount + "/f", own, R"({"kind": "berth"})");
  BerthSearch found = FindBerth(*s, l).value();
  // This must stop the test on a mismatch, since the loop below indexes the four entries of `want`
  // by position in `passed`.
  ASSERT_EQ(found.passed.size(), 4u);
  const std::pair<const char*, PassedSeat::Why> want[] = {
      {"a", PassedSeat::Why::kBadDeclaration},
      {"b", PassedSeat::Why::kMirror},
      {"c", PassedSeat::Why::kUndeclared},
      {"d", PassedSeat::Why::kUnknownKind},
  };
  for (size_t i = 0; i < found.passed.size(); ++i) {
    EXPECT_EQ(found.passed[i].name, want[i].first);
    EXPECT_EQ(found.passed[i].why, want[i].second) << want[i].first;
  }
  EXPECT_EQ(found.passed[0].declaration, "seat.json unreadable");
  EXPECT_EQ(found.other, "e") << "the first berth met is another ledger's";
  EXPECT_FALSE(found.berth);

  // With "e" gone the same walk passes "a" to "d" again and reaches "f", whose anchor equals the
  // ledger's genesis, so `berth` is set and `other` stays empty.
  fs::remove_all(mount + "/e");
  found = FindBerth(*s, l).value();
  ASSERT_TRUE(found.berth);
  EXPECT_EQ(found.berth->name, "f");
  EXPECT_FALSE(found.other);
}

TEST(JoinNumbered, MovesOnlyTheNumberedMainNamesOfTheJoinedHeads) {
  Vault v;
  lt::Key root = v.ledger("home");
  auto s = v.open();
  session::Live& live = s->require().value()->s;
  const frame::ID genesis = live.led().Genesis();
  keys::Signer by{base::Secret(root.priv), std::nullopt};
  auto record = [&](std::vector<frame::ID> parents) {
    return live.Record(by, session::Draft{"notes", "note", {}, "", std::move(parents)})
        .value()
        .event.id;
  };
  // Two siblings on the genesis, so that one can be passed as a joined head and the other left
  // out.
  const frame::ID a = record({genesis});
  const frame::ID b = record({genesis});
  // Its only parent is `a`; JoinNumbered uses just the id it is given and does not look at
  // parents.
  const frame::ID merge = record({a});
  // A user's branches that only look numbered ("main-01", "main-0") stay
  // where they are, as the naming of heads leaves them.
  for (const auto& [name, id] : {std::pair{"main-1", a},
                                 {"main-2", b},
                                 {"main-x", a},
                                 {"side-1", a},
                                 {"main-", a},
                                 {"main-01", a},
                                 {"main-0", a},
                                 {"main-3", a}}) {
    ASSERT_FALSE(live.SetRef(name, id));
  }
  // Both conditions must hold: "main-2" is numbered but names `b`, which is not in the list, while
  // "main-x" names `a` but has no number. Only "main-1" and "main-3" pass both.
  EXPECT_EQ(JoinNumbered(live, {a}, merge).value(), (std::vector<std::string>{"main-1", "main-3"}));
  // Read after the call, so these are the stored targets and not just the names returned.
  load::Refs refs = live.refs();
  EXPECT_EQ(refs.at("main-1"), merge);
  EXPECT_EQ(refs.at("main-3"), merge);
  EXPECT_EQ(refs.at("main-2"), b);
  // All of these pointed at the joined head, so only the check on the name keeps them in place.
  for (const char* kept : {"main-x", "side-1", "main-", "main-01", "main-0"}) {
    EXPECT_EQ(refs.at(kept), a) << kept;
  }
}

}  // namespace
}  // namespace velt::ops
