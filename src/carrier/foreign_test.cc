// Two carriers made apart under one folder name and merged by a sync engine:
// each walk here skips the other's history, never taking it for damage, and
// the next writer moves it, whole, into a folder of its own beside this one,
// however often it is stopped on the way.
#include <gtest/gtest.h>

#include "carrier/carrier.h"
#include "carrier/carrier_test_util.h"

namespace velt::carrier {
namespace {

namespace fs = std::filesystem;
using testing::CarrierTest;
using testing::FilesBelow;
using testing::Keyring;
using testing::OpenAt;
using testing::Pass;
using testing::Slurp;
using testing::Spit;

const std::string kPass = "correct horse";
const std::string kCopy = "velt.sync-conflict-20270103-101010-ABCDEFG.json";

using Tree = std::map<std::string, std::string>;

class Apart : public CarrierTest {
 protected:
  // A carrier made in `dir` on its own: three events, main and side on
  // them, its root and a grantee's key.
  struct Made {
    std::string dir;
    frame::ID anchor;
    std::vector<frame::ID> events;
  };
  static Made MakeAt(const std::string& dir, const std::string& tag,
                     std::string_view pass = kPass) {
    Made m{dir, frame::Hash(base::AsBytes("genesis of " + tag)), {}};
    base::Result<Carrier> car =
        Carrier::Create(std::make_shared<store::FS>(dir), Pass(pass), m.anchor,
                        Keyring({{"root", "root of " + tag}}), testing::kTestIter);
    EXPECT_TRUE(car.ok()) << car.error().Message();
    for (int i = 0; i < 3; ++i) {
      m.events.push_back(car->objects().Put(base::AsBytes(tag + " event " + std::to_string(i))).id);
    }
    EXPECT_FALSE(car->refs().Set(carrier::BranchName::Main(), m.events[2]));
    EXPECT_FALSE(car->refs().Set(carrier::BranchName::Check("side").value(), m.events[1]));
    EXPECT_FALSE(car->keyring().Set(
        Keyring({{"key:phone", "phone of " + tag}, {"authority:phone", "grant of " + tag}})));
    return m;
  }
  // Every file below `dir` and its bytes, the machine's cache left out.
  static Tree TreeOf(const std::string& dir) {
    Tree out;
    for (const std::string& f : FilesBelow(dir)) {
      if (!f.starts_with(".velt/cache/")) {
        out[f] = Slurp(dir + "/" + f);
      }
    }
    return out;
  }
  // What a sync engine leaves in `into` when `from` was made under the same
  // folder name on another device: its files beside this one's (hidden
  // with its own keys, none collide), its velt.json as a conflict copy.
  static void Merge(const Made& from, const std::string& into) {
    for (const auto& [name, bytes] : TreeOf(from.dir)) {
      Spit(into + "/" + (name == "velt.json" ? kCopy : name), bytes);
    }
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // The two carriers, made apart, merged here; and what each held alone.
  void SetUpApart(std::string_view other_pass = kPass) {
    a_ = MakeAt(dir_, "a");
    b_ = MakeAt(tmp_ + "/elsewhere/c", "b", other_pass);
    a_tree_ = TreeOf(dir_);
    b_tree_ = TreeOf(b_.dir);
    Merge(b_, dir_);
  }
  // `dir` holds the carrier made as `m`, whole, and opens as it.
  static void ExpectWhole(const std::string& dir, const Made& m, const Tree& alone) {
    Tree now = TreeOf(dir);
    for (const auto& [name, bytes] : alone) {
      EXPECT_EQ(now[name], bytes) << dir << ": " << name;
    }
    Carrier car = OpenAt(dir);
    EXPECT_EQ(car.Anchor(), m.anchor);
    EXPECT_EQ(car.refs().All().value(),
              (std::map<std::string, frame::ID>{{"main", m.events[2]}, {"side", m.events[1]}}));
    EXPECT_TRUE(car.refs().Unreadable().empty());
    EXPECT_EQ(car.objects().List()->size(), m.events.size());
    EXPECT_EQ(Sorted(car.keyring().Names()),
              (std::vector<std::string>{"authority:phone", "key:phone", "root"}));
    EXPECT_TRUE(car.keyring().Findings().unread.empty());
    EXPECT_TRUE(car.Others().empty());
  }
  // After the move: this folder holds this carrier alone, the one beside
  // it the other, both whole.
  void ExpectParted() {
    Tree here = TreeOf(dir_);
    for (const auto& [name, bytes] : here) {
      EXPECT_TRUE(a_tree_.contains(name)) << name << " was left here";
    }
    ExpectWhole(dir_, a_, a_tree_);
    // Its velt.json the copy's very bytes.
    ExpectWhole(dir_ + "-2", b_, b_tree_);
  }

  Made a_, b_;
  Tree a_tree_, b_tree_;
};

TEST_F(Apart, AnotherCarriersHistoryIsSkippedByEveryWalkAndNamed) {
  SetUpApart();
  Tree merged = TreeOf(dir_);
  Carrier car = OpenAt(dir_);
  EXPECT_EQ(car.refs().All().value(),
            (std::map<std::string, frame::ID>{{"main", a_.events[2]}, {"side", a_.events[1]}}));
  EXPECT_TRUE(car.refs().Unreadable().empty());
  base::Result<std::vector<store::Listed>> objects = car.objects().List();
  ASSERT_TRUE(objects.ok()) << objects.error().Message();
  EXPECT_EQ(objects->size(), 3u);
  size_t listed = 0;
  for (int f = 0; f < 256; ++f) {
    listed += car.objects().ListIn(static_cast<uint8_t>(f))->size();
  }
  EXPECT_EQ(listed, 3u);
  std::vector<frame::ID> visited;
  ASSERT_FALSE(car.objects().Each([&](const frame::ID& id, base::ByteView) {
    visited.push_back(id);
    return base::Error();
  }));
  std::sort(visited.begin(), visited.end());
  std::vector<frame::ID> own = a_.events;
  std::sort(own.begin(), own.end());
  EXPECT_EQ(visited, own);
  EXPECT_EQ(Sorted(car.keyring().Names()),
            (std::vector<std::string>{"authority:phone", "key:phone", "root"}));
  EXPECT_EQ(testing::SecretText(car, "root"), "root of a");
  EXPECT_TRUE(car.keyring().Findings().unread.empty());
  EXPECT_TRUE(car.refs().Copies()->unread.empty());
  EXPECT_TRUE(car.Strays()->empty());
  std::vector<Carrier::Other> others = car.Others();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].anchor, b_.anchor);
  EXPECT_EQ(others[0].descriptor, kCopy);
  EXPECT_EQ(others[0].into, dir_ + "-2");
  // Readers write nothing.
  EXPECT_EQ(TreeOf(dir_), merged);
  EXPECT_FALSE(fs::exists(dir_ + "-2"));
}

TEST_F(Apart, TheNextWriterMovesItWholeIntoAFolderOfItsOwn) {
  SetUpApart();
  Carrier car = OpenAt(dir_);
  ASSERT_TRUE(car.lock().Take().ok());
  std::vector<std::string> notes = car.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(
      notes[0].find("it is now a ledger of its own, " + dir_ + "-2 (anchor " + b_.anchor.Short() +
                    "), moved whole: it holds 3 events, 2 branches "
                    "and 2 key files"),
      std::string::npos)
      << notes[0];
  EXPECT_TRUE(car.TakeNotes().empty());
  EXPECT_TRUE(car.Others().empty());
  ExpectParted();
  // Nothing is left of the building; what a sync engine brings of another
  // device's goes with the next writer.
  EXPECT_FALSE(fs::exists(dir_ + "/.velt/parting"));
  Spit(dir_ + "/.velt/parting/c-2/.velt/refs/" + std::string(32, 'a'), "another device's");
  car.Close();
  ASSERT_TRUE(OpenAt(dir_).lock().Take().ok());
  EXPECT_FALSE(fs::exists(dir_ + "/.velt/parting"));
  // A folder of that name taken already: the next number.
  fs::rename(dir_ + "-2", tmp_ + "/kept");
  fs::create_directories(dir_ + "-2/something else");
  Merge(b_, dir_);
  Carrier again = OpenAt(dir_);
  EXPECT_EQ(again.Others().at(0).into, dir_ + "-3");
  ASSERT_TRUE(again.lock().Take().ok());
  ExpectWhole(dir_ + "-3", b_, {});
}

// Each state a kill can leave, and one a second device's move leaves as a
// sync engine brings it: the next writer finishes the move.
TEST_F(Apart, AMoveStoppedAnywhereIsFinishedByTheNextWriter) {
  SetUpApart();
  Tree merged = TreeOf(dir_);
  // The move once, whole, for the states between.
  std::string whole = tmp_ + "/whole/c";
  for (const auto& [name, bytes] : merged) {
    Spit(whole + "/" + name, bytes);
  }
  ASSERT_TRUE(OpenAt(whole).lock().Take().ok());
  Tree moved = TreeOf(whole + "-2");
  std::vector<std::string> b_files;
  for (const auto& [name, bytes] : merged) {
    if (!a_tree_.contains(name)) {
      b_files.push_back(name);
    }
  }
  ASSERT_GT(b_files.size(), 6u);
  auto spread = [](const std::string& dir, const Tree& tree, size_t every) {
    size_t i = 0;
    for (const auto& [name, bytes] : tree) {
      if (i++ % every == 0) {
        Spit(dir + "/" + name, bytes);
      }
    }
  };
  struct Case {
    const char* what;
    std::function<void()> leave;
  } cases[] = {
      {"built part-way", [&] { spread(dir_ + "/.velt/parting/c-2", moved, 2); }},
      {"renamed into place, nothing removed", [&] { spread(dir_ + "-2", moved, 1); }},
      {"removed part-way",
       [&] {
         spread(dir_ + "-2", moved, 1);
         for (size_t i = 0; i < b_files.size(); i += 2) {
           if (b_files[i] != kCopy) {
             fs::remove(dir_ + "/" + b_files[i]);
           }
         }
       }},
      {"removed but for its velt.json",
       [&] {
         spread(dir_ + "-2", moved, 1);
         for (const std::string& file : b_files) {
           if (file != kCopy) {
             fs::remove(dir_ + "/" + file);
           }
         }
       }},
      {"another device's move arriving, its velt.json not yet",
       [&] {
         Tree arriving = moved;
         arriving.erase("velt.json");
         spread(dir_ + "-2", arriving, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::remove_all(dir_ + "-2");
    for (const auto& [name, bytes] : merged) {
      Spit(dir_ + "/" + name, bytes);
    }
    c.leave();
    Carrier car = OpenAt(dir_);
    ASSERT_TRUE(car.lock().Take().ok());
    EXPECT_EQ(car.TakeNotes().size(), 1u);
    car.Close();
    ExpectParted();
    EXPECT_EQ(TreeOf(dir_ + "-2"), moved);
  }
}

TEST_F(Apart, TwoDevicesMovingAtOnceBuildTheSameFolder) {
  SetUpApart();
  std::string other = tmp_ + "/device/c";
  for (const auto& [name, bytes] : TreeOf(dir_)) {
    Spit(other + "/" + name, bytes);
  }
  ASSERT_TRUE(OpenAt(dir_).lock().Take().ok());
  ASSERT_TRUE(OpenAt(other).lock().Take().ok());
  EXPECT_EQ(TreeOf(dir_ + "-2"), TreeOf(other + "-2"));
  EXPECT_EQ(TreeOf(dir_), TreeOf(other));
}

TEST_F(Apart, NothingMovesWhileABranchOfItNamesAnEventNotHereYet) {
  SetUpApart();
  Carrier b = OpenAt(b_.dir);
  std::string head = b.objects().File(b_.events[2]).value();
  std::string bytes = Slurp(dir_ + "/" + head);
  fs::remove(dir_ + "/" + head);
  Carrier car = OpenAt(dir_);
  ASSERT_TRUE(car.lock().Take().ok());
  EXPECT_TRUE(car.TakeNotes().empty());
  EXPECT_FALSE(fs::exists(dir_ + "-2"));
  EXPECT_EQ(car.Others().size(), 1u);
  car.Close();
  Spit(dir_ + "/" + head, bytes);
  Carrier later = OpenAt(dir_);
  ASSERT_TRUE(later.lock().Take().ok());
  later.Close();
  ExpectParted();
}

// Made under another passphrase: its files cannot be told from damage.
TEST_F(Apart, AHistoryThatDoesNotOpenIsReportedAndLeftNeverFatal) {
  SetUpApart("another passphrase");
  Tree merged = TreeOf(dir_);
  Carrier car = OpenAt(dir_);
  EXPECT_TRUE(car.Others().empty());
  EXPECT_EQ(car.refs().All().value(),
            (std::map<std::string, frame::ID>{{"main", a_.events[2]}, {"side", a_.events[1]}}));
  ASSERT_EQ(car.refs().Unreadable().size(), 2u);
  EXPECT_EQ(car.refs().Unreadable()[0].why, "does not open with this carrier's keys");
  std::vector<std::string> unread;
  for (const Unread& u : car.keyring().Findings().unread) {
    unread.push_back(u.file + " " + u.why);
  }
  EXPECT_EQ(std::count(unread.begin(), unread.end(), kCopy + " is not a descriptor of this ledger"),
            1);
  EXPECT_EQ(unread.size(), 3u);  // and its two keyring batches
  EXPECT_EQ(Sorted(car.keyring().Names()),
            (std::vector<std::string>{"authority:phone", "key:phone", "root"}));
  ASSERT_TRUE(car.lock().Take().ok());
  EXPECT_TRUE(car.TakeNotes().empty());
  EXPECT_EQ(TreeOf(dir_), merged);
  EXPECT_FALSE(fs::exists(dir_ + "-2"));
}

// A link where the folder is built, as a peer could sync one in: nothing
// is written through it, nothing moves, and the writer says why.
TEST_F(Apart, NothingIsBuiltThroughALink) {
  SetUpApart();
  Tree merged = TreeOf(dir_);
  fs::create_directories(tmp_ + "/outside");
  fs::create_directories(dir_ + "/.velt/parting");
  fs::create_directory_symlink(tmp_ + "/outside", dir_ + "/.velt/parting/c-2");
  Carrier car = OpenAt(dir_);
  ASSERT_TRUE(car.lock().Take().ok());
  std::vector<std::string> notes = car.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("is a symbolic link"), std::string::npos) << notes[0];
  EXPECT_TRUE(FilesBelow(tmp_ + "/outside").empty());
  EXPECT_FALSE(fs::exists(dir_ + "-2"));
  EXPECT_EQ(TreeOf(dir_), merged);
}

}  // namespace
}  // namespace velt::carrier
