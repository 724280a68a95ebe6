// Conflict copies of references and files that are not velt's, as sync
// engines leave them in a carrier.
#include <gtest/gtest.h>

#include "carrier/carrier.h"
#include "carrier/carrier_test_util.h"

namespace velt::carrier {
namespace {

namespace fs = std::filesystem;
using testing::CarrierTest;
using testing::FilesBelow;
using testing::Slurp;
using testing::Spit;

// It has the form withoutSyncthing accepts: eight digits, six digits, then a run of letters or
// digits. Appended to a reference's name, which has no extension, it ends the name, and
// extensionOrEnd allows that.
const std::string kSyncthing = ".sync-conflict-20261215-120000-ABCDEFG";

// Gives the tests an open carrier in dir_ and ways to fake, on plain files, what a sync engine
// does behind the carrier's back.
class Copies : public CarrierTest {
 protected:
  void SetUp() override {
    CarrierTest::SetUp();
    car_.emplace(Make());
  }
  Carrier& car() { return *car_; }

  // Stores the text as an object, so that a reference can point at its ID. The check is an EXPECT
  // because an ASSERT returns without a value, which a function returning an ID cannot do.
  frame::ID Head(std::string_view text) {
    Objects::Stored s = car().objects().Put(base::AsBytes(text));
    EXPECT_FALSE(s.err) << s.err.Message();
    return s.id;
  }
  // The file of the reference `branch`, below .velt/refs: found by making
  // the branch anew.
  std::string RefFile(const std::string& branch) {
    // The head is read before the branch is dropped, so that it can be put back below.
    base::Result<std::optional<frame::ID>> was = car().refs().Get(branch);
    EXPECT_TRUE(was.ok());
    EXPECT_FALSE(car().refs().Drop(branch));
    // Listed while the branch is gone. Conflict copies of it stay in the folder and so appear in
    // both listings, which leaves the reference itself as the one difference.
    std::vector<std::string> before = FilesBelow(dir_ + "/.velt/refs");
    // The new file gets the old name again, since refName depends on the carrier's key and the
    // branch name alone. A branch that had no reference is set to a default ID instead.
    EXPECT_FALSE(
        car().refs().Set(carrier::BranchName::Check(branch).value(), was->value_or(frame::ID())));
    std::vector<std::string> after = FilesBelow(dir_ + "/.velt/refs");
    std::vector<std::string> added;
    // std::set_difference needs sorted ranges, so this relies on FilesBelow returning its names in
    // order.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? "" : added[0];
  }
  // What a sync engine leaves when `branch` moved to `theirs` on another
  // device while it moved to `ours` here: the reference holds ours, a copy
  // named `copy_suffix` after it holds theirs.
  std::string Conflict(const std::string& branch, const frame::ID& ours, const frame::ID& theirs,
                       const std::string& copy_suffix) {
    // Theirs goes in first, because the copy must be a file the carrier itself sealed under this
    // reference's name; ours replaces it once the copy is taken.
    EXPECT_FALSE(car().refs().Set(carrier::BranchName::Check(branch).value(), theirs));
    std::string file = RefFile(branch);
    std::string copy = file + copy_suffix;
    // std::filesystem::copy_file fails when the target exists, so two conflicts on one branch need
    // different suffixes.
    fs::copy_file(dir_ + "/.velt/refs/" + file, dir_ + "/.velt/refs/" + copy);
    EXPECT_FALSE(car().refs().Set(carrier::BranchName::Check(branch).value(), ours));
    // The path from the carrier's root, the form in which copies are listed and DropCopies takes
    // them.
    return ".velt/refs/" + copy;
  }

  // Optional because the carrier can be made only in SetUp, after the base fixture's own.
  std::optional<Carrier> car_;
};

TEST_F(Copies, ACopyOfAReferenceIsAFurtherHeadOfItsBranch) {
  const frame::ID ours = Head("ours"), theirs = Head("theirs"), side = Head("side");
  std::string syncthing = Conflict("main", ours, theirs, kSyncthing);
  // This second conflict moves main to side and back to ours. The first copy stays as it was, so
  // main ends with one reference and two copies with different heads.
  std::string cloud = Conflict("main", ours, side, " (Ann's conflicted copy 2026-12-15)");
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Check("dev").value(), side));

  base::Result<std::map<std::string, frame::ID>> refs = car().refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_EQ(*refs, (std::map<std::string, frame::ID>{{"main", ours}, {"dev", side}}));
  base::Result<Refs::CopyList> copies = car().refs().Copies();
  ASSERT_TRUE(copies.ok()) << copies.error().Message();
  EXPECT_TRUE(copies->unread.empty());
  // dev has a reference but no copy, so it must not appear among the copies' heads.
  ASSERT_EQ(copies->heads.size(), 1u);
  const std::vector<Refs::HeadCopy>& main = copies->heads.at("main");
  ASSERT_EQ(main.size(), 2u);
  // Keyed by file, so that the test does not depend on the order in which the copies are listed.
  std::map<std::string, frame::ID> by_file{{main[0].file, main[0].id}, {main[1].file, main[1].id}};
  EXPECT_EQ(by_file, (std::map<std::string, frame::ID>{{syncthing, theirs}, {cloud, side}}));
  // Nothing else changed: the copies are velt's, not strays.
  EXPECT_EQ(car().Strays().value(), std::vector<std::string>{});
}

TEST_F(Copies, ACopyThatDoesNotOpenOrNamesNoBranchOfItsPlaceIsReportedAndLeftAlone) {
  const frame::ID head = Head("head");
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Main(), head));
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Check("dev").value(), head));
  std::string main_file = RefFile("main"), dev_file = RefFile("dev");
  // Damaged; sealed for another place (dev's reference under main's name).
  Spit(dir_ + "/.velt/refs/" + main_file + kSyncthing, "garbage");
  // These bytes are a sound reference, but they were sealed with dev's store name as associated
  // data. Opened with main's name they fail authentication, so the reason reported is the same as
  // for garbage.
  Spit(dir_ + "/.velt/refs/" + main_file + " (conflicted copy 2026-12-15)",
       Slurp(dir_ + "/.velt/refs/" + dev_file));
  base::Result<Refs::CopyList> copies = car().refs().Copies();
  ASSERT_TRUE(copies.ok()) << copies.error().Message();
  EXPECT_TRUE(copies->heads.empty());
  ASSERT_EQ(copies->unread.size(), 2u);
  for (const Unread& u : copies->unread) {
    EXPECT_EQ(u.why, "does not open with this carrier's keys") << u.file;
  }
  // Unreadable copies must not stop the real references from being read.
  EXPECT_TRUE(car().refs().All().ok());
}

TEST_F(Copies, FilesThatAreNotVeltsAreStraysAndNeverALockout) {
  const frame::ID head = Head("head");
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Main(), head));
  std::string main_file = RefFile("main");
  // A path such as "ab/cdef…": two hex digits, a slash and the rest. Hence substr(0, 2) for the
  // folder and substr(3) for the file name below.
  std::string object = FilesBelow(dir_ + "/.velt/objects")[0];
  // The copy of an object counts as a stray: IsVeltName accepts conflict copies in the refs, keys
  // and dropped folders, not among objects.
  const std::vector<std::string> strays = {
      ".velt/.DS_Store",
      ".velt/.stfolder/marker",
      ".velt/Thumbs.db",
      ".velt/keys/desktop.ini",
      ".velt/objects/" + object + kSyncthing,
      ".velt/objects/" + object.substr(0, 2) + "/.DS_Store",
      ".velt/refs/Thumbs.db",
  };
  // Files the engine is receiving are its own for a moment: skipped without
  // a word.
  const std::vector<std::string> receiving = {
      ".velt/refs/.syncthing." + main_file + ".tmp",
      ".velt/refs/~syncthing~" + main_file + ".tmp",
      ".velt/objects/" + object.substr(0, 2) + "/.syncthing." + object.substr(3) + ".tmp",
  };
  for (const std::vector<std::string>& files : {strays, receiving}) {
    for (const std::string& file : files) {
      Spit(dir_ + "/" + file, "not velt's");
    }
  }
  base::Result<std::vector<std::string>> found = car().Strays();
  ASSERT_TRUE(found.ok()) << found.error().Message();
  // Strays keeps the order of the store's listing, so comparing with a sorted list also expects
  // that listing to be sorted.
  std::vector<std::string> sorted = strays;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(*found, sorted);
  EXPECT_EQ(car().refs().All().value(), (std::map<std::string, frame::ID>{{"main", head}}));
  EXPECT_TRUE(car().refs().Copies()->heads.empty());
  EXPECT_TRUE(car().refs().Copies()->unread.empty());
  EXPECT_TRUE(Reopen().ok());
}

TEST_F(Copies, DropCopiesRemovesOnlyConflictCopiesOfReferences) {
  std::string copy = Conflict("main", Head("ours"), Head("theirs"), kSyncthing);
  std::string main_file = ".velt/refs/" + RefFile("main");
  // In turn: the reference itself, the descriptor, a stray in the refs folder, and a well-formed
  // conflict copy that lies outside that folder.
  for (const std::string& refused :
       {main_file, std::string("velt.json"), std::string(".velt/refs/Thumbs.db"),
        std::string("velt.sync-conflict-20261215-120000-ABCDEFG.json")}) {
    // The valid copy comes first on purpose. DropCopies checks all the names before it removes
    // any, so the copy must still exist after the four refusals.
    base::Error err = car().refs().DropCopies({copy, refused});
    EXPECT_EQ(err.Message(), "carrier: \"" + refused + "\" is no conflict copy of a reference");
  }
  EXPECT_TRUE(fs::exists(dir_ + "/" + copy));
  ASSERT_FALSE(car().refs().DropCopies({copy}));
  EXPECT_FALSE(fs::exists(dir_ + "/" + copy));
  EXPECT_TRUE(fs::exists(dir_ + "/" + main_file));
  // Gone already: no error.
  EXPECT_FALSE(car().refs().DropCopies({copy}));
  EXPECT_TRUE(car().refs().Copies()->heads.empty());
}

}  // namespace
}  // namespace velt::carrier
