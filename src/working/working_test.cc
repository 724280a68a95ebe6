/*
 * Exercises the state over a store whose operations can be made to fail, and with a recorder that
 * can be made to refuse. The fixture shares one store between the test and the state, so a switch
 * set in the test takes effect on the state's next call. The last test covers the in-memory store
 * by itself.
 */
#include "working/working.h"

#include <gtest/gtest.h>

#include <map>

namespace velt::working {
namespace {

Draft note(std::string text) { return Draft{"home", "note", base::ToBytes(text), {}}; }

// Gives the same ID for the same text, so a test can work out the ID it expects.
frame::ID idOf(std::string_view s) { return frame::Hash(base::AsBytes(s)); }

// A store that fails the operations it is told to fail.
class Flaky : public Memory {
 public:
  // All switches start off and may be turned on and off in the middle of a test.
  bool fail_put = false, fail_get = false, fail_delete = false, fail_list = false;

  base::Error Put(std::string_view name, base::ByteView bytes) override {
    // A failing operation does not reach the map, so the contents stay as they were.
    return fail_put ? base::Errorf("disk full") : Memory::Put(name, bytes);
  }
  base::Result<std::optional<base::Bytes>> Get(std::string_view name) override {
    if (fail_get) {
      return base::Errorf("cannot read");
    }
    return Memory::Get(name);
  }
  base::Error Delete(std::string_view name) override {
    return fail_delete ? base::Errorf("cannot delete") : Memory::Delete(name);
  }
  base::Result<std::vector<std::string>> List() override {
    if (fail_list) {
      return base::Errorf("cannot list");
    }
    return Memory::List();
  }
};

std::map<std::string, base::Bytes> contents(Store& store) {
  std::map<std::string, base::Bytes> out;
  std::vector<std::string> names = store.List().value();
  for (const std::string& name : names) {
    // The first value() unwraps the result, the second the optional, which is filled because the
    // name was just listed.
    out[name] = store.Get(name).value().value();
  }
  return out;
}

class WorkingTest : public ::testing::Test {
 protected:
  // Declared before state_ because members are initialized in this order and Open needs the store.
  std::shared_ptr<Flaky> store_ = std::make_shared<Flaky>();
  State state_ = State::Open(store_).value();

  // A recorder that records the drafts it is handed, or fails.
  std::vector<Draft> recorded_;
  bool refuse_ = false;
  // The lambda reads refuse_ at each call, so a test can change the answer between two calls.
  Recorder recorder_ = [this](const Draft& d) -> base::Result<frame::ID> {
    if (refuse_) {
      return base::Errorf("ledger: rejected");
    }
    recorded_.push_back(d);
    // The count is taken after the draft is added, so the first ID comes from "event 1".
    return idOf("event " + std::to_string(recorded_.size()));
  };
};

TEST_F(WorkingTest, HandlesCountUpAndAreNeverReused) {
  EXPECT_EQ(state_.Write(note("a")).value(), "d0");
  EXPECT_EQ(state_.Write(note("b")).value(), "d1");
  // Neither a discarded nor a closed handle frees its number: d1 and d2 are gone, yet the next
  // ones are d2 and d3.
  ASSERT_TRUE(state_.Discard("d1").ok());
  EXPECT_EQ(state_.Write(note("c")).value(), "d2");
  ASSERT_TRUE(state_.Close("d2", recorder_).ok());
  EXPECT_EQ(state_.Write(note("d")).value(), "d3");
}

TEST(WorkingOpen, NumbersOnAfterTheHighestHandleInTheStore) {
  struct Case {
    std::vector<std::string> names;
    std::string first;
  } cases[] = {
      {{}, "d0"},
      {{"d7", "d3"}, "d8"},
      {{"x"}, "d0"},
      {{"d3", "x", "d10"}, "d11"},
      {{"12"}, "d13"},              // the "d" is optional
      {{"dd5", "d5x", "d"}, "d0"},  // not numbers
      {{"d-4"}, "d0"},              // below the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "empty" : c.names[0]);
    auto store = std::make_shared<Memory>();
    for (const std::string& name : c.names) {
      // Open looks at the names alone, so any bytes will do as the value.
      ASSERT_TRUE(store->Put(name, base::AsBytes("{}")).ok());
    }
    State state = State::Open(store).value();
    EXPECT_EQ(state.Write(note("x")).value(), c.first);
  }
}

TEST_F(WorkingTest, StoreFailuresUseUpNoHandle) {
  // Listing is the first step of both Open and Write, so the same failure shows in each.
  store_->fail_list = true;
  EXPECT_EQ(State::Open(store_).error().Message(), "cannot list");
  EXPECT_EQ(state_.Write(note("a")).error().Message(), "cannot list");
  store_->fail_list = false;
  store_->fail_put = true;
  EXPECT_EQ(state_.Write(note("a")).error().Message(), "disk full");
  store_->fail_put = false;
  // The handle is still d0 after two failed writes, which shows that neither moved the number.
  EXPECT_EQ(state_.Write(note("a")).value(), "d0");

  store_->fail_get = true;
  EXPECT_EQ(state_.Read("d0").error().Message(), "cannot read");
  EXPECT_EQ(state_.Discard("d0").Message(), "cannot read");
  EXPECT_EQ(state_.Close("d0", recorder_).error().Message(), "cannot read");
  // Close failed while reading the draft, before it got to the recorder.
  EXPECT_TRUE(recorded_.empty());
}

TEST_F(WorkingTest, KeepsAtMost1024Drafts) {
  // Fills the store with d0 to d1023.
  for (size_t i = 0; i < kMaxDrafts; ++i) {
    ASSERT_TRUE(state_.Write(note("x")).ok());
  }
  base::Result<Handle> over = state_.Write(note("x"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "working: too many drafts");
  EXPECT_TRUE(base::Is(over.error(), kTooManyDrafts));

  ASSERT_TRUE(state_.Discard("d17").ok());
  // Discarding makes room for one more draft but does not give back its number, so the new one is
  // d1024. The store is then full again and the next write is refused.
  EXPECT_EQ(state_.Write(note("x")).value(), "d1024");
  EXPECT_TRUE(base::Is(state_.Write(note("x")).error(), kTooManyDrafts));
}

TEST_F(WorkingTest, AMissingDraftIsNamedByItsHandle) {
  // Makes d0 to d5, so that d5 exists for the first discard and is missing for the second.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(state_.Write(note("x")).ok());
  }
  ASSERT_TRUE(state_.Discard("d5").ok());
  base::Error again = state_.Discard("d5");
  EXPECT_EQ(again.Message(), "working: no such draft: d5");
  // The handle in the message does not hide the kind: base::Is still finds it in the wrapped
  // error.
  EXPECT_TRUE(base::Is(again, kNoSuchDraft));

  EXPECT_EQ(state_.Read("d5").error().Message(), "working: no such draft: d5");
  EXPECT_EQ(state_.Preview("d9", {}, "").error().Message(), "working: no such draft: d9");
  EXPECT_EQ(state_.Close("x", recorder_).error().Message(), "working: no such draft: x");
  EXPECT_TRUE(recorded_.empty());
}

TEST_F(WorkingTest, ReadGivesBackTheDraftWritten) {
  Draft d{"home/kitchen", "note", base::ToBytes("hello"), {{"clock", {1, 2, 3}}}};
  Handle h = state_.Write(d).value();
  EXPECT_EQ(state_.Read(h).value(), d);
  // An empty payload is left out of the stored JSON and must still read back as empty.
  Handle empty = state_.Write(note("")).value();
  EXPECT_TRUE(state_.Read(empty).value().payload.empty());
}

TEST_F(WorkingTest, CloseRecordsBeforeItDeletes) {
  Draft d = note("hello");
  Handle h = state_.Write(d).value();

  // With the recorder refusing, Close must stop before the delete.
  refuse_ = true;
  base::Result<frame::ID> refused = state_.Close(h, recorder_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "ledger: rejected");
  EXPECT_EQ(state_.Read(h).value(), d);  // the draft stays

  refuse_ = false;
  EXPECT_EQ(state_.Close(h, recorder_).value(), idOf("event 1"));
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_EQ(recorded_[0], d);
  EXPECT_TRUE(base::Is(state_.Read(h).error(), kNoSuchDraft));
  // A second close finds no draft and fails before calling the recorder, so the count below
  // remains 1.
  EXPECT_TRUE(base::Is(state_.Close(h, recorder_).error(), kNoSuchDraft));
  EXPECT_EQ(recorded_.size(), 1u);
}

TEST_F(WorkingTest, AFailedDeleteAfterRecordingStillGivesTheEvent) {
  Handle h = state_.Write(note("hello")).value();
  // Makes recording succeed and the step after it fail, the one case in which the out parameter
  // carries the ID beside an error.
  store_->fail_delete = true;
  frame::ID recorded;
  base::Result<frame::ID> closed = state_.Close(h, recorder_, &recorded);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().Message(), "cannot delete");
  EXPECT_EQ(recorded, idOf("event 1"));
  EXPECT_TRUE(state_.Read(h).ok());  // the event exists; the draft was not removed

  // The draft is still stored, so this call gets past the read and fails on the empty recorder
  // instead.
  EXPECT_FALSE(state_.Close(h, Recorder()).ok());  // no recorder, no panic
}

TEST_F(WorkingTest, PreviewShowsTheDraftAndChangesNothing) {
  Draft d{"home", "note", base::ToBytes("h\xc3\xa9llo"), {{"clock", {1}}, {"chance", {2}}}};
  Handle h = state_.Write(d).value();
  std::map<std::string, base::Bytes> before = contents(*store_);
  std::vector<frame::ID> parents = {idOf("a"), idOf("b")};
  DraftPreview p = state_.Preview(h, parents, "the ledger's own owner").value();
  EXPECT_EQ(p.address, "home");
  EXPECT_EQ(p.verb, "note");
  // The size is in bytes, not letters: the accented letter takes two, which makes six for five
  // letters.
  EXPECT_EQ(p.payload_bytes, 6u);
  EXPECT_EQ(p.attest_count, 2u);
  EXPECT_EQ(p.parents, parents);
  EXPECT_EQ(p.authority, "the ledger's own owner");

  EXPECT_EQ(contents(*store_), before);
  // Preview used up no number, so the second write gets d1.
  EXPECT_EQ(state_.Write(note("x")).value(), "d1");
}

TEST(Memory, KeepsCopiesAndListsNamesInByteOrder) {
  Memory m;
  base::Bytes value = base::ToBytes("one");
  ASSERT_TRUE(m.Put("d2", value).ok());
  // Changing the caller's buffer after Put must not reach the stored value, nor must clearing the
  // copy that Get returned.
  value[0] = 'X';
  std::optional<base::Bytes> got = m.Get("d2").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, base::ToBytes("one"));
  got->clear();
  EXPECT_EQ(*m.Get("d2").value(), base::ToBytes("one"));
  EXPECT_FALSE(m.Get("d3").value().has_value());

  ASSERT_TRUE(m.Put("d10", {}).ok());
  ASSERT_TRUE(m.Put("\xc3\xa9", {}).ok());
  ASSERT_TRUE(m.Put("D", {}).ok());
  // Names compare byte by byte, not as numbers: "d10" comes before "d2" because 1 is less than 2.
  // Capitals precede small letters, and the byte 0xc3 sorts last because bytes count as unsigned.
  EXPECT_EQ(m.List().value(), (std::vector<std::string>{"D", "d10", "d2", "\xc3\xa9"}));

  ASSERT_TRUE(m.Delete("d10").ok());
  EXPECT_TRUE(m.Delete("absent").ok());
  EXPECT_EQ(m.List().value(), (std::vector<std::string>{"D", "d2", "\xc3\xa9"}));
}

}  // namespace
}  // namespace velt::working
