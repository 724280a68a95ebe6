/*
 * Checks how conflict copies' names are traced back to their originals, and which names count as
 * files of sync engines and desktops. The functions work on the name alone, so no folder or
 * carrier is needed. Accepted forms are paired with near misses that break one rule of the grammar
 * at a time, so loosening a rule in the parser should show up here.
 */
#include "carrier/copy_name.h"

#include <gtest/gtest.h>

namespace velt::carrier {
namespace {

// 32 hex digits without an extension, the shape of a reference's file name, so that a marker may
// also end the name.
const std::string kRef = "0123456789abcdef0123456789abcdef";

TEST(CopyNames, EachEnginesFormIsACopyOfItsOriginal) {
  struct Case {
    std::string copy;
    std::string original;
  };
  // Markers are taken from the right. In the copy of a copy the 20261216 marker goes first, which
  // leaves "velt.sync-conflict-20261215-120000-ABCDEFG.json", and a second pass gives "velt.json".
  // With "(1)" inside the marker, the inner parenthesis is tried first and refused, as it lacks
  // "conflicted copy"; the outer one then matches by counting depth.
  const Case cases[] = {
      // Syncthing: before the extension, or at the end without one.
      {"velt.sync-conflict-20261215-120000-ABCDEFG.json", "velt.json"},
      {kRef + ".sync-conflict-20261215-120000-ABCDEFG", kRef},
      {"seat.sync-conflict-20260101-000000-Z2Z2Z2Z.json", "seat.json"},
      // A copy of a copy.
      {"velt.sync-conflict-20261215-120000-ABCDEFG.sync-conflict-20261216-093000-QQQQQQQ.json",
       "velt.json"},
      // Cloud clients: "(conflicted copy DATE …)", "(WHO's conflicted copy DATE)".
      {"velt (conflicted copy 2026-12-15 120000).json", "velt.json"},
      {kRef + " (conflicted copy 2026-12-15 120000)", kRef},
      {"velt (Ann's conflicted copy 2026-12-15).json", "velt.json"},
      {"velt (Ann Lee\xE2\x80\x99s conflicted copy 2026-12-15).json", "velt.json"},
      {"velt (Ann's conflicted copy 2026-12-15 (1)).json", "velt.json"},
      {kRef + " (Ann's conflicted copy 2026-12-15)", kRef},
      {"velt (conflicted copy).json", "velt.json"},
      // A name with parentheses of its own keeps them.
      {"my (old) velt (conflicted copy 2026-12-15).json", "my (old) velt.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    std::optional<std::string> of = CopyOf(c.copy);
    ASSERT_TRUE(of.has_value());
    EXPECT_EQ(*of, c.original);
    // The original must not read as a copy itself, or CopyOf would have stopped a marker too
    // early.
    EXPECT_FALSE(CopyOf(*of).has_value());
  }
}

TEST(CopyNames, NamesThatOnlyLookLikeCopiesAreNone) {
  // Among the reasons for refusal: seven date digits instead of eight, five time digits instead of
  // six, an empty device part, text after the closing parenthesis, parentheses or nothing at all
  // before "'s", and a marker at index 0, which would leave no original name before it. A path
  // with a slash is refused before any marker is looked for.
  for (const std::string& name : {
           std::string("velt.json"),
           kRef,
           std::string(".sync-conflict-20261215-120000-ABCDEFG"),
           std::string("velt.sync-conflict-2026121-120000-ABCDEFG.json"),
           std::string("velt.sync-conflict-20261215-12000-ABCDEFG.json"),
           std::string("velt.sync-conflict-20261215-120000-.json"),
           std::string("velt.sync-conflict-20261215-120000-ABC DEF.json"),
           std::string("velt.sync-conflict-20261215-120000"),
           std::string("velt (copy).json"),
           std::string("velt (conflicted copy 2026-12-15)x"),
           std::string("velt (conflicted copying).json"),
           std::string("velt (conflicted copy 2026-12-15.json"),
           std::string("velt (Bob (x)'s conflicted copy 2026).json"),
           std::string("velt ('s conflicted copy 2026).json"),
           std::string("velt(conflicted copy 2026).json"),
           std::string(" (conflicted copy 2026).json"),
           std::string("a/velt.sync-conflict-20261215-120000-ABCDEFG.json"),
           std::string(),
       }) {
    EXPECT_FALSE(CopyOf(name).has_value()) << name;
  }
}

TEST(CopyNames, EngineAndDesktopFilesAreKnownAndOthersAreNot) {
  for (const char* name : {".stfolder", ".stignore", ".stversions", ".DS_Store", "Thumbs.db",
                           "desktop.ini", ".syncthing.velt.json.tmp", "~syncthing~velt.json.tmp",
                           "._velt.json", "Icon\r", ".dropbox", ".dropbox.cache"}) {
    EXPECT_TRUE(IsEngineFile(name)) << name;
  }
  // ".syncthing.tmp.x" has the prefix of a temporary file but does not end in ".tmp", and
  // "thumbs.db.old" is no match because the fixed names are compared whole and by case.
  for (const char* name : {"velt.json", "seat.json", "ledgers", ".velt", ".syncthing.tmp.x",
                           "thumbs.db.old", "Mount"}) {
    EXPECT_FALSE(IsEngineFile(name)) << name;
    EXPECT_FALSE(IsEngineTemp(name)) << name;
  }
  // Of those, only the files being received are the engine's own.
  for (const char* name : {".syncthing.velt.json.tmp", "~syncthing~velt.json.tmp"}) {
    EXPECT_TRUE(IsEngineTemp(name)) << name;
  }
  // These pass IsEngineFile, yet they must not pass as temporary files: Strays leaves temporary
  // files out of its report but does list these.
  for (const char* name : {".DS_Store", ".stfolder", "._velt.json", "Thumbs.db"}) {
    EXPECT_FALSE(IsEngineTemp(name)) << name;
  }
}

}  // namespace
}  // namespace velt::carrier
