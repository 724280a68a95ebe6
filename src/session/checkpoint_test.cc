#include "load/checkpoint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "carrier/carrier_test_util.h"
#include "ledger/ledger_test_util.h"
#include "load/loaded.h"
#include "session/live.h"
#include "session/recover.h"
#include "session/verify.h"

namespace velt::session {
namespace {

namespace fs = std::filesystem;
namespace lt = ledger::testing;

constexpr std::string_view kPass = "checked and checked again";

// What a ledger answers, to set a load through the checkpoint against a
// load of every object.
struct Answers {
  ledger::Counts counts;
  std::vector<frame::ID> heads;
  std::vector<frame::ID> order;
  std::vector<frame::ID> grants;
  bool operator==(const Answers& o) const {
    return counts.accepted == o.counts.accepted && counts.rejected == o.counts.rejected &&
           counts.pending == o.counts.pending && heads == o.heads && order == o.order &&
           grants == o.grants;
  }
};

Answers answers(const ledger::Ledger& led) {
  return {led.Tally(), led.Heads(), led.Order(), led.ActiveGrants()};
}

class Checkpoint : public carrier::testing::CarrierTest {
 public:
  const std::string& dir() const { return dir_; }
  // Each carrier a test makes keeps its cache in a folder of its own, so
  // that damage done to one's is done to no other's.
  std::string cacheDir() const { return dir_ + "-cache/velt"; }
  void useOwnCache() const { ::setenv("XDG_CACHE_HOME", (dir_ + "-cache").c_str(), 1); }
  void SetUp() override {
    CarrierTest::SetUp();
    make();
  }
  // A carrier holding its genesis on main, in place of any before.
  void make() {
    fs::remove_all(dir_);
    useOwnCache();
    root_ = lt::NewKey();
    genesis_ = lt::Genesis(root_);
    std::map<std::string, base::Secret> keyring;
    keyring.emplace("root", base::Secret(root_.priv));
    auto car =
        carrier::Carrier::Create(Store(), carrier::testing::Pass(kPass), genesis_.id, keyring, 1);
    ASSERT_TRUE(car.ok());
    ASSERT_FALSE(car->objects().Put(genesis_.raw).err);
    ASSERT_FALSE(car->refs().Set(carrier::BranchName::Main(), genesis_.id));
  }
  carrier::Carrier open() {
    return carrier::Carrier::Open(Store(), carrier::testing::Pass(kPass)).value();
  }
  Live live() { return Live::Adopt(open()).value(); }
  // Writes `n` notes through a live session, which keeps the checkpoint.
  void write(Live& s, int n) {
    for (int i = 0; i < n; ++i) {
      Draft d{"home", "note", base::ToBytes(fmt::format("n{}", i)), "main", {}};
      ASSERT_TRUE(s.Record(keys::Signer{base::Secret(root_.priv), std::nullopt}, d).ok());
    }
  }
  load::Loaded load(load::Through through) {
    carrier::Carrier car = open();
    auto bodies = load::Bodies::New(car).value();
    auto loaded = load::LoadStore(car, bodies, through);
    EXPECT_TRUE(loaded.ok()) << loaded.error().Message();
    return std::move(loaded).value();
  }
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cacheDir())) {
      out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> objectFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/.velt/objects")) {
      if (e.is_regular_file()) {
        out.push_back(e.path().string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // An object file other than the genesis'.
  std::string aNote() {
    std::string genesis = dir_ + "/" + open().objects().Listed(genesis_.id).value().name;
    for (const std::string& f : objectFiles()) {
      if (f != genesis) {
        return f;
      }
    }
    return "";
  }
  // The log that follows the checkpoint's base now.
  std::string logNow() {
    carrier::Carrier car = open();
    std::optional<carrier::CheckpointFiles::Base> cached = car.checkpoint().ReadBase().value();
    EXPECT_TRUE(cached.has_value());
    return cached.has_value() ? load::LogOf(load::DecodeBase(cached->plain).value().id) : "";
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  lt::Key root_;
  event::Signed genesis_;
};

// A checkpoint that is missing, damaged, cut, foreign or stale gives the same
// answers as none; only a sound one is used.
TEST_F(Checkpoint, WhateverHappenedToItTheAnswersAreThoseOfEveryObject) {
  struct Case {
    std::string what;
    std::function<void(Checkpoint&)> damage;
    bool used;  // the checkpoint still serves
  } cases[] = {
      {"sound", [](Checkpoint&) {}, true},
      {"gone", [](Checkpoint& t) { fs::remove_all(t.cacheDir()); }, false},
      {"a byte flipped in each file",
       [](Checkpoint& t) {
         for (const std::string& f : t.cacheFiles()) {
           std::string b = slurp(f);
           b[b.size() / 2] ^= 0x20;
           spit(f, b);
         }
       },
       false},
      {"cut in half",
       [](Checkpoint& t) {
         for (const std::string& f : t.cacheFiles()) {
           std::string b = slurp(f);
           spit(f, b.substr(0, b.size() / 2));
         }
       },
       false},
      {"emptied",
       [](Checkpoint& t) {
         for (const std::string& f : t.cacheFiles()) {
           spit(f, "");
         }
       },
       false},
      {"an object added outside velt",
       [](Checkpoint& t) {
         carrier::Carrier car = t.open();
         event::Signed e = lt::Write({&t.genesis_, {t.genesis_.id}, std::nullopt}, t.root_, "x");
         ASSERT_FALSE(car.objects().Put(e.raw).err);
       },
       true},
      {"an object removed outside velt", [](Checkpoint& t) { fs::remove(t.aNote()); }, false},
      {"an object replaced outside velt",
       [](Checkpoint& t) {
         // The same bytes in a new file: another identity on the disk.
         std::string f = t.aNote();
         spit(f + ".new", slurp(f));
         fs::rename(f + ".new", f);
       },
       false},
  };
  // Each case twice: right after the writes, when every folder changed too
  // lately for its stamp to be kept and is listed; and with a base folded
  // once the folders settled, when only a folder whose stamp moved is.
  std::string tmp = dir_;
  std::vector<std::pair<lt::Key, event::Signed>> made(std::size(cases));
  auto at = [&](size_t i) {
    dir_ = tmp + "-" + std::to_string(i);
    useOwnCache();
    root_ = made[i].first;
    genesis_ = made[i].second;
  };
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "fresh");
    for (size_t i = 0; i < std::size(cases); ++i) {
      dir_ = tmp + "-" + std::to_string(i);
      make();
      made[i] = {root_, genesis_};
      Live s = live();
      write(s, 3);
    }
    if (settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      for (size_t i = 0; i < std::size(cases); ++i) {
        at(i);
        fs::remove_all(cacheDir());
        live();  // read whole, and folded into a base with the folders' stamps
        load::Loaded loaded = load(load::Through::kCheckpoint);
        ASSERT_FALSE(loaded.full);
        EXPECT_TRUE(std::all_of(loaded.stamps.begin(), loaded.stamps.end(),
                                [](const auto& s) { return s.has_value(); }));
      }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      at(i);
      ASSERT_FALSE(cacheFiles().empty());
      c.damage(*this);
      load::Loaded every = load(load::Through::kEveryObject);
      load::Loaded through = load(load::Through::kCheckpoint);
      EXPECT_EQ(answers(through.led), answers(every.led));
      EXPECT_EQ(through.full, !c.used);
      // Bodies are read back whole either way.
      for (const frame::ID& id : every.led.Order()) {
        ASSERT_TRUE(through.led.Body(id).ok());
      }
    }
  }
  dir_ = tmp;
  useOwnCache();
}

// The checkpoint's log carries what was stored since the base; a later
// writer folds it, and a checkpoint made at any point of the history
// answers as a load of every object does.
TEST_F(Checkpoint, MadeAtAnyPointItAnswersAsEveryObjectDoes) {
  for (int first : {0, 1, 5}) {
    SCOPED_TRACE(first);
    fs::remove_all(cacheDir());
    {
      Live s = live();
      write(s, first);
    }
    for (int round = 0; round < 3; ++round) {
      Live s = live();
      write(s, 2);
      load::Loaded every = load(load::Through::kEveryObject);
      load::Loaded through = load(load::Through::kCheckpoint);
      EXPECT_FALSE(through.full);
      EXPECT_EQ(answers(through.led), answers(every.led));
      EXPECT_EQ(answers(s.led()), answers(every.led));
    }
  }
}

// A writer notes in the log the folders it found settled and holding just
// what was known, so that later openings list only what changed since; a
// note made for another base is not taken, and a folder changed after its
// note is listed again.
TEST_F(Checkpoint, SettledFoldersAreListedAgainOnlyOnceTheyChange) {
  {
    Live s = live();
    write(s, 12);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // A reader lists the folders the notes went to, all settled, and says so
  // in the log: the next reader lists none.
  live();
  load::Loaded through = load(load::Through::kCheckpoint);
  ASSERT_FALSE(through.full);
  EXPECT_TRUE(through.settled.empty());
  {
    Live s = live();
    write(s, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  through = load(load::Through::kCheckpoint);
  ASSERT_FALSE(through.full);
  // Only the last note's folder changed since: the one listed.
  EXPECT_EQ(through.settled.size(), 1u);
  EXPECT_EQ(answers(through.led), answers(load(load::Through::kEveryObject).led));

  // Another device's event arrives in a folder (no record of it here); a
  // note on that folder for another base must not hide it.
  carrier::Carrier car = open();
  event::Signed away = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "away");
  uint8_t folder = (*carrier::Objects::KeyOf(car.objects().File(away.id).value()))[0];
  std::optional<store::Stamp> before = car.objects().Stamps().value()[folder];
  load::Files files = through.files;
  std::erase_if(files, [&](const load::Filed& f) { return f.key[0] != folder; });
  ASSERT_FALSE(car.objects().Put(away.raw).err);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::optional<store::Stamp> stamp = car.objects().Stamps().value()[folder];
  ASSERT_TRUE(stamp.has_value());
  load::BaseId other{};
  other[0] = 1;
  ASSERT_FALSE(car.checkpoint().AppendLog(logNow(), load::EncodeSettled(other, folder, *stamp)));
  // Nor a true note, whatever base it was written beside, on what the
  // folder held before.
  if (before.has_value()) {
    ASSERT_FALSE(car.checkpoint().AppendLog(
        logNow(), load::EncodeHeld(folder, *before, load::DigestOf(std::span(files)))));
  }
  through = load(load::Through::kCheckpoint);
  EXPECT_EQ(through.led.StateOf(away.id), ledger::State::kAccepted);
  EXPECT_EQ(answers(through.led), answers(load(load::Through::kEveryObject).led));

  // A true note for this base on a folder that changed after it.
  fs::remove_all(cacheDir());
  live();  // read whole, and folded into a base that holds `away`
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  car = open();
  std::optional<carrier::CheckpointFiles::Base> cached = car.checkpoint().ReadBase().value();
  ASSERT_TRUE(cached.has_value());
  load::BaseId id = load::DecodeBase(cached->plain).value().id;
  std::optional<store::Stamp> now = car.objects().Stamps().value()[folder];
  ASSERT_TRUE(now.has_value());
  ASSERT_FALSE(car.checkpoint().AppendLog(load::LogOf(id), load::EncodeSettled(id, folder, *now)));
  std::optional<event::Signed> later;
  for (int i = 0; i < 5000 && !later.has_value(); ++i) {
    event::Signed e =
        lt::Write({&genesis_, {away.id}, std::nullopt}, root_, "l" + std::to_string(i));
    if ((*carrier::Objects::KeyOf(car.objects().File(e.id).value()))[0] == folder) {
      later = e;
    }
  }
  ASSERT_TRUE(later.has_value());
  ASSERT_FALSE(car.objects().Put(later->raw).err);
  through = load(load::Through::kCheckpoint);
  EXPECT_EQ(through.led.StateOf(later->id), ledger::State::kAccepted);
  EXPECT_EQ(answers(through.led), answers(load(load::Through::kEveryObject).led));
}

// A write that makes a fold due goes on while a child process writes the
// base; the records after it go to the log the new base names, so nothing
// is read beyond the checkpoint after. Whatever order the log's records
// are folded in, the ledger is the same.
TEST_F(Checkpoint, FoldedAsideWhileWritesGoOnInAnyOrderTheSameLedger) {
  std::string first;
  {
    Live s = live();
    write(s, 5);
    first = logNow();
    write(s, 300);
  }
  std::string log;
  for (int i = 0; i < 200 && (log = logNow()) == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(log, first) << "no base was written aside";
  load::Loaded through = load(load::Through::kCheckpoint);
  ASSERT_FALSE(through.full);
  EXPECT_EQ(through.beyond, 0u);
  EXPECT_LT(through.logged, 300u);
  EXPECT_GT(through.logged, 0u);
  const Answers every = answers(load(load::Through::kEveryObject).led);
  EXPECT_EQ(answers(through.led), every);

  std::vector<base::Bytes> records = open().checkpoint().ReadLog(log).value();
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(records.begin(), records.end(), rng);
    carrier::Carrier car = open();
    ASSERT_FALSE(car.checkpoint().DropLog(log));
    ASSERT_FALSE(car.checkpoint().AppendLog(log, records));
    load::Loaded shuffled = load(load::Through::kCheckpoint);
    ASSERT_FALSE(shuffled.full);
    EXPECT_EQ(shuffled.beyond, 0u);
    EXPECT_EQ(answers(shuffled.led), every);
  }
}

// verify sets the session's ledger beside a load of every object only at a
// moment both stand for the same files: another writer in between is no
// disagreement; a file changed in place, which no listing sees, is one, and
// the checkpoint gives way to what was read.
TEST_F(Checkpoint, VerifyTellsAChangeInPlaceFromAnotherWriter) {
  {
    Live s = live();
    write(s, 4);
  }
  Live reader = live();
  {
    Live other = live();
    write(other, 3);
  }
  base::Result<Checked> checked = CheckEveryObject(reader);
  ASSERT_TRUE(checked.ok()) << checked.error().Message();
  EXPECT_EQ(checked->disagreed, "");

  // Bytes changed in the file itself: the same file, its folder unmoved.
  std::string f = aNote();
  std::string b = slurp(f);
  b[b.size() / 2] ^= 0x01;
  {
    std::fstream in_place(f, std::ios::binary | std::ios::in | std::ios::out);
    in_place.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  Live trusting = live();
  EXPECT_EQ(trusting.disagreed(), "");
  checked = CheckEveryObject(trusting);
  ASSERT_TRUE(checked.ok()) << checked.error().Message();
  EXPECT_EQ(checked->disagreed, "it held another ledger than the objects");
  EXPECT_EQ(answers(trusting.led()), answers(load(load::Through::kEveryObject).led));
  // Said once: the checkpoint now holds what was read.
  Live after = live();
  EXPECT_EQ(after.disagreed(), "");
  EXPECT_FALSE(load(load::Through::kCheckpoint).full);
  EXPECT_EQ(answers(after.led()), answers(load(load::Through::kEveryObject).led));
}

// An event this machine held that is gone is missing, and stays so across
// openings; one it never held is waiting. Taken back from a copy, it is
// neither; gone on without, writes work and nothing stored is dropped.
TEST_F(Checkpoint, WhatWasHeldAndIsGoneIsMissingUntilTakenBackOrGoneOnWithout) {
  {
    Live s = live();
    write(s, 3);
  }
  const std::string copy = dir() + "-copy";
  fs::copy(dir(), copy, fs::copy_options::recursive);
  live();  // the checkpoint holds every event
  // The second newest note: the head stands on it.
  load::Loaded every = load(load::Through::kEveryObject);
  const frame::ID gone = every.led.Order()[every.led.Order().size() - 2];
  fs::remove(dir() + "/" + open().objects().File(gone).value());
  for (int opening = 0; opening < 2; ++opening) {
    Live s = live();
    Absence absent = s.Absent();
    EXPECT_EQ(absent.missing, std::vector<frame::ID>{gone});
    EXPECT_TRUE(absent.waiting.empty());
    base::Result<Recorded> refused = s.Record(keys::Signer{base::Secret(root_.priv), std::nullopt},
                                              Draft{"home", "note", {}, "main", {}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().Message().find("an ancestor is missing"), std::string::npos);
  }
  {
    // Without this machine's memory, the same is waiting.
    ::setenv("XDG_CACHE_HOME", (dir() + "-elsewhere").c_str(), 1);
    Live s = live();
    EXPECT_EQ(s.Absent().waiting, std::vector<frame::ID>{gone});
    useOwnCache();
  }
  {
    Live s = live();
    base::Result<TakenBack> got = TakeBack(s, copy, carrier::testing::Pass(kPass));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->taken, 1u);
    EXPECT_TRUE(got->left.missing.empty() && got->left.waiting.empty());
    EXPECT_EQ(answers(s.led()), answers(every.led));
  }
  EXPECT_EQ(answers(load(load::Through::kEveryObject).led), answers(every.led));

  fs::remove(dir() + "/" + open().objects().File(gone).value());
  Live s = live();
  const ledger::Counts held = s.Stored();
  base::Result<std::vector<Moved>> moved = GoOn(s);
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ((*moved)[0].branch, "main");
  EXPECT_EQ((*moved)[0].to, every.led.Order()[every.led.Order().size() - 3]);
  write(s, 1);
  EXPECT_EQ(s.Stored().pending, held.pending);
  EXPECT_EQ(s.Stored().accepted, held.accepted + 1);
  // What comes back later is joined by the next write on main.
  TakeBack(s, copy, carrier::testing::Pass(kPass)).value();
  write(s, 1);
  load::Loaded now = load(load::Through::kEveryObject);
  EXPECT_EQ(now.led.Tally().pending, 0u);
  EXPECT_EQ(now.led.Heads().size(), 1u);
}

TEST(CheckpointFormat, BadBytesAreRefusedNeverRead) {
  for (std::string_view bytes : {std::string_view(""), std::string_view("velt-checkpoint"),
                                 std::string_view("velt-checkpoint\0\0\0\1\0\0\0\x39", 23),
                                 std::string_view("velt-checkpoint\0\0\0\2", 19)}) {
    EXPECT_FALSE(load::DecodeBase(base::AsBytes(bytes)).ok());
  }
  EXPECT_FALSE(load::DecodeRecord(base::AsBytes(std::string_view("short"))).ok());
  load::Filed f{{}, 42};
  f.key[0] = 7;
  base::Bytes frame = base::ToBytes("frame");
  const base::Bytes stored = load::EncodeRecord(f, frame);  // the record's frame points into it
  auto rec = load::DecodeRecord(stored);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->kind, load::Record::Kind::kStored);
  EXPECT_EQ(rec->file, f);
  EXPECT_TRUE(std::equal(rec->frame.begin(), rec->frame.end(), frame.begin(), frame.end()));
  load::BaseId id{};
  id[3] = 9;
  base::Bytes settled = load::EncodeSettled(id, 200, store::Stamp{5, 6});
  rec = load::DecodeRecord(settled);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->kind, load::Record::Kind::kSettled);
  EXPECT_EQ(rec->base, id);
  EXPECT_EQ(rec->folder, 200);
  EXPECT_EQ(rec->stamp, (store::Stamp{5, 6}));
  for (size_t n = 0; n < settled.size(); ++n) {
    EXPECT_FALSE(load::DecodeRecord(base::ByteView(settled).first(n)).ok()) << n;
  }
  load::FolderDigest digest = load::DigestOf(std::span(&f, 1));
  base::Bytes held = load::EncodeHeld(200, store::Stamp{5, 6}, digest);
  rec = load::DecodeRecord(held);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->kind, load::Record::Kind::kHeld);
  EXPECT_EQ(rec->folder, 200);
  EXPECT_EQ(rec->stamp, (store::Stamp{5, 6}));
  EXPECT_EQ(rec->digest, digest);
  for (size_t n = 0; n < held.size(); ++n) {
    EXPECT_FALSE(load::DecodeRecord(base::ByteView(held).first(n)).ok()) << n;
  }
  held.push_back(0);
  EXPECT_FALSE(load::DecodeRecord(held).ok());
  settled[0] = 4;
  EXPECT_FALSE(load::DecodeRecord(settled).ok());
}

// The folders a listing found changed put in place of what was known of
// them, and a log's files merged in, give what a whole listing would.
TEST(CheckpointFiles, SplicedAndMergedInPlaceAsAWholeListingWould) {
  auto file = [](uint8_t folder, uint8_t n, uint64_t ino) {
    load::Filed f{{}, ino};
    f.key[0] = folder;
    f.key[1] = n;
    return f;
  };
  const load::Files known = {file(1, 1, 1), file(1, 2, 2), file(3, 1, 3), file(7, 1, 4),
                             file(7, 2, 5)};
  struct Case {
    const char* what;
    std::vector<load::Relisted> folders;
  };
  const std::vector<Case> cases = {
      {"one folder grows", {{3, {file(3, 1, 3), file(3, 2, 6)}}}},
      {"a new folder", {{5, {file(5, 1, 6)}}}},
      {"the first and the last grow",
       {{0, {file(0, 1, 6)}},
        {1, {file(1, 1, 1), file(1, 2, 2), file(1, 3, 7)}},
        {9, {file(9, 1, 8)}}}},
      {"one shrinks, one grows",
       {{1, {file(1, 2, 2)}}, {7, {file(7, 1, 4), file(7, 2, 5), file(7, 3, 6)}}}},
      {"a folder emptied", {{3, {}}}},
      {"a file replaced", {{7, {file(7, 1, 9), file(7, 2, 5)}}}},
      {"nothing changed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load::Changes changes;
    changes.folders = c.folders;
    std::vector<load::Filed> want;
    for (const load::Filed& f : known) {
      if (std::none_of(c.folders.begin(), c.folders.end(),
                       [&f](const load::Relisted& r) { return r.folder == f.key[0]; })) {
        want.push_back(f);
      }
    }
    std::vector<load::Filed> listed = load::ListedIn(changes);
    want.insert(want.end(), listed.begin(), listed.end());
    std::sort(want.begin(), want.end());
    load::Files got = known;
    load::Splice(got, changes);
    EXPECT_TRUE(std::ranges::equal(got, want));
    std::vector<load::Filed> before = load::KnownIn(known, changes);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [&c](const load::Filed& f) {
      return std::any_of(c.folders.begin(), c.folders.end(),
                         [&f](const load::Relisted& r) { return r.folder == f.key[0]; });
    }));
  }
  std::vector<load::Filed> more = {file(9, 1, 10), file(3, 2, 9), file(1, 1, 1), file(9, 1, 10),
                                   file(0, 0, 11)};
  std::vector<load::Filed> want;
  std::vector<load::Filed> sorted = more;
  std::sort(sorted.begin(), sorted.end());
  std::set_union(known.begin(), known.end(), sorted.begin(), sorted.end(),
                 std::back_inserter(want));
  want.erase(std::unique(want.begin(), want.end()), want.end());
  load::Files got = known;
  load::MergeFiles(got, more);
  EXPECT_TRUE(std::ranges::equal(got, want));
}

}  // namespace
}  // namespace velt::session
