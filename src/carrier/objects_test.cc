/*
 * Checks a carrier's object store and its branch references against a real folder on disk. A test
 * stores data through one open Carrier, then reads it back through that carrier or a second one
 * opened over the same folder. To provoke failures, it edits, moves or swaps the files under .velt
 * directly and looks at the error kind and often the exact message. The object fixture finds an
 * object's file by comparing listings, since names on disk are hidden; the reference fixture
 * builds on it because a branch needs a stored object's ID to point at.
 */
#include <gtest/gtest.h>

#include <regex>

#include "carrier/carrier.h"
#include "carrier/carrier_test_util.h"

namespace velt::carrier {
namespace {

namespace fs = std::filesystem;
using testing::CarrierTest;
using testing::FilesBelow;
using testing::Slurp;
using testing::Spit;

// Inside this unnamed namespace, plain Objects means this fixture, so the tests write
// carrier::Objects for the class under test.
class Objects : public CarrierTest {
 protected:
  void SetUp() override {
    CarrierTest::SetUp();
    car_.emplace(Make());
  }
  Carrier& car() { return *car_; }

  // Stores `text` and returns its ID and the object's file below .velt/objects.
  std::pair<frame::ID, std::string> PutText(std::string_view text) {
    // The new file is found by listing the folder before and after, so the text must not have been
    // stored earlier in the test: storing it again adds no file and the count check below fails.
    // set_difference also needs both listings in the same sorted order.
    std::vector<std::string> before = ObjectFiles();
    carrier::Objects::Stored s = car().objects().Put(base::AsBytes(text));
    EXPECT_TRUE(s.err.ok()) << s.err.Message();
    std::vector<std::string> after = ObjectFiles();
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u);
    return {s.id, added.empty() ? "" : added[0]};
  }
  std::vector<std::string> ObjectFiles() const { return FilesBelow(dir_ + "/.velt/objects"); }
  std::string ObjectPath(const std::string& file) const { return dir_ + "/.velt/objects/" + file; }

  // Gathers the text of each object visited and checks on the way that its ID is the hash of its
  // bytes. The walk's own error is returned; an Error tests as true when it holds one, so
  // ASSERT_FALSE on the result means success.
  base::Error EachCollect(std::vector<std::string>* texts) {
    return car().objects().Each([&](const frame::ID& id, base::ByteView raw) {
      EXPECT_EQ(id, frame::Hash(raw));
      texts->emplace_back(base::AsText(raw));
      return base::Error();
    });
  }

  // Optional because the carrier can only be made in SetUp, once the base fixture has run.
  std::optional<Carrier> car_;
};

TEST_F(Objects, PutAndGetRoundTripThroughAFreshOpen) {
  auto [id, file] = PutText("the bytes of a frame");
  EXPECT_EQ(id, frame::Hash(base::AsBytes("the bytes of a frame")));
  // Two digits of folder and 30 of file name are 32 hex digits, the 16 bytes of an Objects::Key.
  EXPECT_TRUE(std::regex_match(file, std::regex("[0-9a-f]{2}/[0-9a-f]{30}"))) << file;
  EXPECT_EQ(testing::Mode(ObjectPath(file)), 0600);
  // Sealing adds 28 bytes to the 20 bytes of text, so the file takes 48.
  EXPECT_EQ(fs::file_size(ObjectPath(file)), 12 + 20 + 16u);

  Carrier again = Reopen().value();
  base::Result<base::Bytes> got = again.objects().Get(id);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(base::AsText(*got), "the bytes of a frame");
  // The empty object is put through the first carrier and read through the second, so an object
  // stored after a carrier was opened is visible to it too. Empty bytes are a valid object with an
  // ID of their own.
  base::Result<base::Bytes> empty = again.objects().Get(car().objects().Put({}).id);
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());
}

TEST_F(Objects, AFolderIsMadeWithItsFirstObjectAndOneNotThereIsEmpty) {
  // The error code keeps a missing objects folder from throwing: the iterator is then at its end
  // and the list comes out empty.
  auto folders = [this] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/.velt/objects", ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  };
  EXPECT_TRUE(folders().empty());
  auto [id, file] = PutText("the first object");
  std::string mine = file.substr(0, 2);
  EXPECT_EQ(folders(), std::vector<std::string>{mine});
  auto stamps = car().objects().Stamps();
  ASSERT_TRUE(stamps.ok()) << stamps.error().Message();
  for (size_t f = 0; f < stamps->size(); ++f) {
    std::string name = base::Hex(std::vector<uint8_t>{static_cast<uint8_t>(f)});
    SCOPED_TRACE(name);
    // Just made: its stamp is not settled yet.
    EXPECT_EQ((*stamps)[f],
              name == mine ? std::nullopt : std::optional<store::Stamp>(carrier::Objects::kAbsent));
    // Listing a folder that is not there succeeds with no entries; it is not an error.
    auto listed = car().objects().ListIn(static_cast<uint8_t>(f));
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    EXPECT_EQ(listed->size(), name == mine ? 1u : 0u);
  }
  // A carrier made before, with every folder made up front, reads the same.
  for (int f = 0; f < 256; ++f) {
    // The object's own folder is already there, and create_directories leaves it and its file as
    // they are.
    fs::create_directories(dir_ + "/.velt/objects/" +
                           base::Hex(std::vector<uint8_t>{static_cast<uint8_t>(f)}));
  }
  Carrier again = Reopen().value();
  auto listed = again.objects().List();
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, ".velt/objects/" + file);
  EXPECT_TRUE(again.objects().Get(id).ok());
  stamps = again.objects().Stamps();
  ASSERT_TRUE(stamps.ok()) << stamps.error().Message();
  // With all 256 folders present none may report kAbsent. Nothing more is asked of the stamps, as
  // a folder made a moment ago may still have no settled one.
  EXPECT_TRUE(std::none_of(stamps->begin(), stamps->end(),
                           [](const auto& s) { return s == carrier::Objects::kAbsent; }));
}

TEST_F(Objects, PuttingTheSameBytesTwiceLeavesOneUnchangedFile) {
  auto [id, file] = PutText("twice");
  std::string sealed = Slurp(ObjectPath(file));
  carrier::Objects::Stored again = car().objects().Put(base::AsBytes("twice"));
  EXPECT_TRUE(again.err.ok()) << again.err.Message();
  EXPECT_EQ(again.id, id);
  EXPECT_EQ(ObjectFiles(), std::vector<std::string>{file});
  // The sealed bytes are compared as well as the listing, so a file rewritten with other bytes
  // under the same name would be noticed.
  EXPECT_EQ(Slurp(ObjectPath(file)), sealed);
}

TEST_F(Objects, NeitherIdentifiersNorBranchNamesShowInTheFolder) {
  auto [id, file] = PutText("hidden");
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Check("feature-xyzzy").value(), id));
  std::string hex = id.String();
  // Walks the whole carrier folder, not just objects and refs, and searches both the file names
  // and their contents.
  for (const std::string& f : FilesBelow(dir_)) {
    SCOPED_TRACE(f);
    for (const std::string& needle : {hex, id.Short(), std::string("feature-xyzzy")}) {
      EXPECT_EQ(f.find(needle), std::string::npos);
      EXPECT_EQ(Slurp(dir_ + "/" + f).find(needle), std::string::npos);
    }
  }
}

TEST_F(Objects, GetOfAnIdentifierNeverStoredIsNotFound) {
  // Another object is stored first, so that the lookup fails for the missing name and not merely
  // because the store is empty.
  PutText("something else");
  base::Result<base::Bytes> got = car().objects().Get(frame::Hash(base::AsBytes("never")));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kNotFound));
  // The message gives the hidden store name, not the ID that was asked for.
  EXPECT_TRUE(std::regex_match(got.error().Message(),
                               std::regex("carrier: not found: \\.velt/objects/[0-9a-f]{2}/"
                                          "[0-9a-f]{30}")))
      << got.error().Message();
}

TEST_F(Objects, AnObjectUnderAnotherObjectsNameIsCorrupt) {
  auto [a, file_a] = PutText("first");
  auto [b, file_b] = PutText("second");
  std::string a_box = Slurp(ObjectPath(file_a));
  // The bytes put in place are a complete, undamaged object, only not the one that belongs under
  // this name.
  Spit(ObjectPath(file_a), Slurp(ObjectPath(file_b)));

  base::Result<base::Bytes> got = car().objects().Get(a);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "carrier: corrupt object: " + a.Short());
  // Putting the right bytes again does not count the damaged file as already stored: the
  // corruption is reported, and the ID still comes back beside the error.
  carrier::Objects::Stored put = car().objects().Put(base::AsBytes("first"));
  EXPECT_EQ(put.id, a);
  EXPECT_EQ(put.err.Message(), "carrier: corrupt object: " + a.Short());
  EXPECT_TRUE(base::Is(put.err, kCorrupt));
  EXPECT_TRUE(car().objects().Get(b).ok());

  // Five bytes are fewer than the 28 that sealing alone adds, so this cannot be a whole box.
  Spit(ObjectPath(file_a), a_box.substr(0, 5));
  EXPECT_EQ(car().objects().Get(a).error().Message(), "carrier: corrupt object: " + a.Short());
}

TEST_F(Objects, EachVisitsEveryObjectOnceAndStopsAtTheVisitorsError) {
  for (const char* text : {"one", "two", "three"}) {
    PutText(text);
  }
  std::vector<std::string> texts;
  ASSERT_FALSE(EachCollect(&texts));
  // Each goes by hidden name, which has nothing to do with the order of the puts, so the texts are
  // sorted before they are compared.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "three", "two"}));

  int visits = 0;
  base::Error stop = base::Error::New("visitor says stop");
  base::Error err = car().objects().Each([&](const frame::ID&, base::ByteView) {
    ++visits;
    return stop;
  });
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(err.Message(), "visitor says stop");
  // The error must be the visitor's own, still recognised by Is, and not a new one with the same
  // text.
  EXPECT_TRUE(base::Is(err, stop));
}

TEST_F(Objects, EachOnANewCarrierVisitsNothing) {
  std::vector<std::string> texts;
  EXPECT_FALSE(EachCollect(&texts));
  EXPECT_TRUE(texts.empty());
}

TEST_F(Objects, AnObjectFileMovedOrRenamedMakesEachFail) {
  auto [id, file] = PutText("moving");
  std::string dir = file.substr(0, 2);
  std::string other_dir = dir == "00" ? "01" : "00";
  // Keeps the folder and slash and replaces the 30 digits after them. file[3] is the first of
  // these, so filling with 'f', or with 'e' when that digit is 'f', gives a name sure to differ
  // from the old one.
  std::string renamed = file.substr(0, 3) + std::string(30, file[3] == 'f' ? 'e' : 'f');
  // Covers the right name in the wrong folder and a wrong name in the right folder. Both still
  // have the shape of an object's name, so Each has to fail on them and may not pass them by as
  // strays.
  for (const std::string& dest : {other_dir + file.substr(2), renamed}) {
    SCOPED_TRACE(dest);
    fs::create_directories(fs::path(ObjectPath(dest)).parent_path());
    fs::rename(ObjectPath(file), ObjectPath(dest));
    std::vector<std::string> texts;
    base::Error err = EachCollect(&texts);
    EXPECT_EQ(err.Message(), "carrier: corrupt object: .velt/objects/" + dest);
    EXPECT_TRUE(base::Is(err, kCorrupt));
    // Moved back so that the next round, and the walk after the loop, start from an intact
    // carrier.
    fs::rename(ObjectPath(dest), ObjectPath(file));
  }
  std::vector<std::string> texts;
  EXPECT_FALSE(EachCollect(&texts));
}

// Files that are not velt's (a sync engine's, a desktop's) are no objects:
// Each passes them by, as every reader does.
TEST_F(Objects, EachIgnoresTemporaryAndStrayFiles) {
  auto [id, file] = PutText("kept");
  std::string dir = file.substr(0, 2);
  Spit(ObjectPath(dir + "/.velt-tmp-123456"), "half written");
  std::vector<std::string> texts;
  ASSERT_FALSE(EachCollect(&texts));
  EXPECT_EQ(texts, std::vector<std::string>{"kept"});

  // Unlike the temporary file, this one has no special prefix; it is passed by because its name is
  // not 30 hex digits.
  Spit(ObjectPath(dir + "/stray"), "anything at all");
  texts.clear();
  ASSERT_FALSE(EachCollect(&texts));
  EXPECT_EQ(texts, std::vector<std::string>{"kept"});
}

TEST_F(Objects, StoredFilesAboveTheLimitAreOverLimit) {
  auto [id, file] = PutText("grown");
  // One byte over the limit. These bytes would not open as a box either, so getting kOverLimit and
  // not kCorrupt shows that the size is judged first.
  Spit(ObjectPath(file), std::string(kObjectLimit + 1, 'x'));
  base::Result<base::Bytes> got = car().objects().Get(id);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kOverLimit));
  std::vector<std::string> texts;
  EXPECT_TRUE(base::Is(EachCollect(&texts), kOverLimit));
}

TEST_F(Objects, PutRefusesBytesThatCouldNeverBeReadBack) {
  // The limit holds for the sealed file, so the longest text that fits is shorter by what the box
  // adds.
  std::string largest(kObjectLimit - crypto::kBoxOverhead, 'x');
  auto [id, file] = PutText(largest);
  EXPECT_EQ(base::AsText(car().objects().Get(id).value()), largest);

  std::string larger = largest + "x";
  carrier::Objects::Stored s = car().objects().Put(base::AsBytes(larger));
  EXPECT_EQ(s.id, frame::Hash(base::AsBytes(larger)));
  EXPECT_TRUE(base::Is(s.err, kOverLimit));
  // The sizes in the message are sealed ones: one byte more of text makes 8257 against the limit
  // of 8256.
  EXPECT_EQ(s.err.Message(), "carrier: over limit: " + s.id.Short() + " (8257 > 8256)");
  // Only the largest allowed object has a file; the refused one left nothing behind.
  EXPECT_EQ(ObjectFiles().size(), 1u);
}

// Inherits the object fixture for its open carrier and PutText. As with Objects, the class under
// test has to be written carrier::Refs here.
class Refs : public Objects {};

TEST_F(Refs, BranchNamesWithSlashesOrBackslashesOrNothingAreRefused) {
  // The messages are raw strings and show the name quoted and escaped: one backslash in the name
  // appears as two, and the byte 0xff as the four characters \xff.
  struct Case {
    std::string name, message;
  } cases[] = {
      {"a/b", R"(carrier: bad branch name "a/b")"},
      {"a\\b", R"(carrier: bad branch name "a\\b")"},
      {"", R"(carrier: bad branch name "")"},
      {"bad\xff", R"(carrier: bad branch name "bad\xff")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BranchName::Check(c.name).error().Message(), c.message);
  }
  // Checking a name touches no files, whether it is accepted or refused.
  EXPECT_TRUE(FilesBelow(dir_ + "/.velt/refs").empty());
}

TEST_F(Refs, NamesWhoseReferenceCouldNotBeReadBackAreRefused) {
  Carrier& car = this->car();
  frame::ID id = PutText("x").first;
  // Each '<' takes six bytes once escaped in the reference's JSON.
  std::string longest(1300, '<');
  // Grows the name until one more character is refused, so the test need not know how much the
  // rest of the reference takes. The first refused name needs 8259 bytes; at six bytes a
  // character, the longest accepted one needs 8253, within the 8256 that can be read back.
  while (BranchName::Check(longest + "<").ok()) {
    longest += "<";
  }
  // The loop also ends at once if the starting name is already too long; this tells the two cases
  // apart.
  ASSERT_TRUE(BranchName::Check(longest).ok());
  ASSERT_FALSE(car.refs().Set(BranchName::Check(longest).value(), id));
  EXPECT_EQ(car.refs().Get(longest).value(), id);
  std::string one_more = longest + "<";
  EXPECT_EQ(BranchName::Check(one_more).error().Message(),
            "carrier: bad branch name of " + std::to_string(one_more.size()) +
                " bytes: its reference would take 8259 bytes, and at most 8256 are read back");
  EXPECT_TRUE(car.refs().All().ok());
}

TEST_F(Refs, BranchesPointAtTheirLatestHead) {
  frame::ID first = PutText("first").first;
  frame::ID second = PutText("second").first;
  for (const char* name : {"main", "with spaces", "ünïcode", "<&>"}) {
    ASSERT_FALSE(car().refs().Set(carrier::BranchName::Check(name).value(), first)) << name;
  }
  // main is set a second time. Its reference is replaced, so four files remain for four branches.
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Main(), second));
  EXPECT_EQ(FilesBelow(dir_ + "/.velt/refs").size(), 4u);

  Carrier again = Reopen().value();
  EXPECT_EQ(again.refs().Get("main").value(), second);
  EXPECT_EQ(again.refs().Get("with spaces").value(), first);
  base::Result<std::map<std::string, frame::ID>> refs = again.refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_EQ(*refs,
            (std::map<std::string, frame::ID>{
                {"main", second}, {"with spaces", first}, {"ünïcode", first}, {"<&>", first}}));
}

TEST_F(Refs, ABranchNeverSetIsNotFoundWithoutError) {
  base::Result<std::optional<frame::ID>> ref = car().refs().Get("main");
  // The result holds an optional: a branch that was never set is a success without a value, which
  // keeps it apart from a reference that fails to read.
  ASSERT_TRUE(ref.ok()) << ref.error().Message();
  EXPECT_FALSE(ref->has_value());
  base::Result<std::map<std::string, frame::ID>> refs = car().refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_TRUE(refs->empty());
}

TEST_F(Refs, AReferenceCopiedOverAnotherIsCorrupt) {
  frame::ID id = PutText("head").first;
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Main(), id));
  // File names do not reveal their branch, so main's file is noted while it is the only one; after
  // dev is set, the other file is dev's.
  std::vector<std::string> only_main = FilesBelow(dir_ + "/.velt/refs");
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Check("dev").value(), id));
  std::vector<std::string> both = FilesBelow(dir_ + "/.velt/refs");
  std::string main_file = only_main[0];
  std::string dev_file = both[0] == main_file ? both[1] : both[0];
  // The copied bytes are a sound reference, but they belong to main's file name and do not open
  // under dev's.
  Spit(dir_ + "/.velt/refs/" + dev_file, Slurp(dir_ + "/.velt/refs/" + main_file));

  EXPECT_EQ(car().refs().Get("main").value(), id);
  // Asking for the damaged branch by name is an error, while the walk below still succeeds with
  // the branches it can read.
  base::Result<std::optional<frame::ID>> dev = car().refs().Get("dev");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error().Message(), "carrier: corrupt object");
  // The walk skips it and says why.
  base::Result<std::map<std::string, frame::ID>> refs = car().refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_EQ(*refs, (std::map<std::string, frame::ID>{{"main", id}}));
  ASSERT_EQ(car().refs().Unreadable().size(), 1u);
  EXPECT_EQ(car().refs().Unreadable()[0].file, ".velt/refs/" + dev_file);
  EXPECT_EQ(car().refs().Unreadable()[0].why, "does not open with this carrier's keys");
}

// A file among the references that is not one (a desktop's, a sync
// engine's, a conflict copy) is left to Strays and refs().Copies; one with a
// reference's own name that does not open is skipped and named; something
// where the folder should be fails the walk.
TEST_F(Refs, FilesThatAreNoReferencesAreSkippedByTheWalk) {
  const frame::ID head = PutText("head").first;
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Main(), head));
  // None of these names has the form of a reference's, so they are neither returned nor listed as
  // unreadable.
  for (const char* stray : {".velt-tmp-1", "stray", ".DS_Store", "Thumbs.db",
                            ".syncthing.0123456789abcdef0123456789abcdef.tmp"}) {
    Spit(dir_ + "/.velt/refs/" + stray, "not a reference");
  }
  base::Result<std::map<std::string, frame::ID>> refs = car().refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_EQ(*refs, (std::map<std::string, frame::ID>{{"main", head}}));
  EXPECT_TRUE(car().refs().Unreadable().empty());
  // 32 hex digits do have the form of a reference's name, so this empty file is reported as
  // unreadable where the strays were not.
  Spit(dir_ + "/.velt/refs/" + std::string(32, 'a'), "");
  refs = car().refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  EXPECT_EQ(*refs, (std::map<std::string, frame::ID>{{"main", head}}));
  ASSERT_EQ(car().refs().Unreadable().size(), 1u);
  EXPECT_EQ(car().refs().Unreadable()[0].file, ".velt/refs/" + std::string(32, 'a'));
  EXPECT_EQ(car().refs().Unreadable()[0].why, "does not open with this carrier's keys");
  // A file where the folder should be.
  fs::remove_all(dir_ + "/.velt/refs");
  Spit(dir_ + "/.velt/refs", "");
  refs = car().refs().All();
  ASSERT_FALSE(refs.ok());
  EXPECT_EQ(refs.error().Message(), "carrier: corrupt object: ref .velt/refs");
}

TEST_F(Refs, DamagedNamesTheFirstReferenceFileThatDoesNotReadBack) {
  frame::ID id = PutText("head").first;
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Main(), id));
  ASSERT_FALSE(car().refs().Set(carrier::BranchName::Check("dev").value(), id));
  // No damage is a success with an empty optional; an error in the result itself would mean that
  // the check could not be carried out.
  base::Result<std::optional<carrier::Refs::Damage>> none = car().refs().Damaged();
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  std::vector<std::string> files = FilesBelow(dir_ + "/.velt/refs");
  ASSERT_EQ(files.size(), 2u);
  // The second file, in name order, cut short: it is the one named.
  std::string path = dir_ + "/.velt/refs/" + files[1];
  Spit(path, Slurp(path).substr(0, 10));
  base::Result<std::optional<carrier::Refs::Damage>> found = car().refs().Damaged();
  ASSERT_TRUE(found.ok()) << found.error().Message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->file, ".velt/refs/" + files[1]);
  EXPECT_TRUE(base::Is((*found)->cause, kCorrupt));
  EXPECT_EQ((*found)->cause.Message(), "carrier: corrupt object: ref .velt/refs/" + files[1] +
                                           " does not open with this carrier's keys");
  // Only one object was stored, so the first listed file must be its own. File gives the name from
  // .velt on, while ObjectFiles lists below .velt/objects.
  EXPECT_EQ(car().objects().File(id).value(), ".velt/objects/" + ObjectFiles()[0]);
}

}  // namespace
}  // namespace velt::carrier
