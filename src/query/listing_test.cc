// Listings walked from the newest event give what a walk of the whole order
// gave: the same events in the same order, for every limit, filter and date,
// clocks that disagree with the order included, on a ledger built by adding
// and on the same ledger taken up from its image with events added after.
#include "query/listing.h"

#include <gtest/gtest.h>

#include <map>

#include "ledger/image.h"
#include "ledger/ledger_test_util.h"

namespace velt::query {
namespace {

using ledger::testing::Key;
using ledger::testing::NewKey;

// The listing as it was made before it walked from the newest end: every
// event of the order looked at, the newest `limit` kept at the end.
std::vector<Listed> WholeWalk(const ledger::Ledger& led, const Filter& filter) {
  const bool timed = filter.since.has_value() || filter.until.has_value();
  std::vector<Listed> out;
  for (const frame::ID& id : led.Order()) {
    std::optional<ledger::Summary> kept = led.Find(id);
    if (!kept.has_value()) {
      continue;
    }
    if (!filter.address.empty() && !event::ScopeCovers(filter.address, kept->address)) {
      continue;
    }
    std::optional<when::Seconds> time;
    if (kept->time != 0) {
      time = kept->time;
    }
    if (timed && (!time || (filter.since && *time < *filter.since) ||
                  (filter.until && *time >= *filter.until))) {
      continue;
    }
    if (!filter.text.empty() && !Says(led.Body(id).value().event, filter.text)) {
      continue;
    }
    out.push_back(Listed{id, time});
  }
  if (filter.limit > 0 && out.size() > filter.limit) {
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(filter.limit));
  }
  return out;
}

constexpr when::Seconds kDay = 86400;
constexpr when::Seconds kMay1 = 1714521600;  // 2024-05-01T00:00:00Z

std::string Claim(when::Seconds t) {
  std::time_t at = static_cast<std::time_t>(t);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class Listings : public ::testing::Test {
 protected:
  Listings() : root_(NewKey()), genesis_(ledger::testing::Genesis(root_)) {
    raw_[genesis_.id] = genesis_.raw;
  }

  // An event on `parents`, with a clock claim for day `day` after May 1
  // (none when negative; `clock` in place of it when given).
  event::Signed Make(std::vector<frame::ID> parents, const std::string& address, int day,
                     const std::string& text, const std::string& clock = "") {
    event::Event e;
    e.carrier = genesis_.id;
    e.parents = std::move(parents);
    e.address = address;
    e.verb = "note";
    e.payload = base::ToBytes(text);
    if (!clock.empty() || day >= 0) {
      std::string claim = clock.empty() ? Claim(kMay1 + day * kDay + 3600) : clock;
      e.attest.push_back(event::Attestation{"clock", base::ToBytes(claim)});
    }
    event::Signed s = ledger::testing::Sign(std::move(e), root_);
    raw_[s.id] = s.raw;
    return s;
  }

  // Two branches from the genesis, merged, then one line: days mostly rising
  // along the order, with clocks set back, set ahead, missing and unreadable.
  std::vector<event::Signed> History() {
    std::vector<event::Signed> out;
    auto on = [&](std::vector<frame::ID> parents, const std::string& address, int day,
                  const std::string& text, const std::string& clock = "") {
      out.push_back(Make(std::move(parents), address, day, text, clock));
      return out.back().id;
    };
    frame::ID a = genesis_.id;
    frame::ID b = genesis_.id;
    for (int i = 0; i < 6; ++i) {
      a = on({a}, "home/kitchen", i, "kettle descaled " + std::to_string(i));
      b = on({b}, i % 2 == 0 ? "work" : "home", i, "Kettle at work " + std::to_string(i));
    }
    frame::ID m = on({a, b}, "home", 6, "merged");
    m = on({m}, "home/kitchen", 1, "a clock set back: kettle");  // disagrees
    m = on({m}, "home", -1, "no clock at all, kettle");
    m = on({m}, "work", 30, "a clock set ahead");  // disagrees with what follows
    m = on({m}, "home/kitchen", 7, "kettle again");
    m = on({m}, "home", -1, "an unreadable clock", "not a time");
    for (int i = 8; i < 14; ++i) {
      m = on({m}, i % 3 == 0 ? "work/desk" : "home/kitchen", i,
             i == 10 ? "日本 kettle" : "day " + std::to_string(i));
    }
    return out;
  }

  ledger::Reader Reader() {
    return [this](const frame::ID& id) -> base::Result<base::Bytes> {
      auto it = raw_.find(id);
      if (it == raw_.end()) {
        return base::Error::New("not here");
      }
      return it->second;
    };
  }

  // The table: every limit with every filter.
  void ExpectSame(const ledger::Ledger& led) {
    std::vector<Filter> filters;
    std::vector<std::pair<std::optional<when::Seconds>, std::optional<when::Seconds>>> spans = {
        {std::nullopt, std::nullopt},
        {kMay1 + 7 * kDay, std::nullopt},          // since a day some clocks disagree with
        {kMay1 + 7 * kDay + 3600, std::nullopt},   // exactly at an event's time
        {kMay1 + 40 * kDay, std::nullopt},         // after every clock
        {std::nullopt, kMay1 + 2 * kDay},          // until a day a later event claims
        {std::nullopt, kMay1 + 1 * kDay + 3600},   // exactly at an event's time
        {std::nullopt, kMay1},                     // before every clock
        {kMay1 + 1 * kDay, kMay1 + 8 * kDay},      // a span
        {kMay1 + 5 * kDay, kMay1 + 5 * kDay},      // an empty span
        {kMay1 - 400 * kDay, kMay1 + 400 * kDay},  // every clock
    };
    for (const auto& [since, until] : spans) {
      for (const char* address : {"", "home", "work", "nowhere"}) {
        for (const char* text : {"", "kettle", "日本", "absent"}) {
          for (size_t limit : {0, 1, 2, 5, 40}) {
            Filter f;
            f.since = since;
            f.until = until;
            f.address = address;
            f.text = text;
            f.limit = limit;
            filters.push_back(f);
          }
        }
      }
    }
    for (const Filter& f : filters) {
      SCOPED_TRACE(::testing::Message()
                   << "since " << f.since.value_or(-1) << " until " << f.until.value_or(-1)
                   << " address '" << f.address << "' text '" << f.text << "' limit " << f.limit);
      std::vector<Listed> want = WholeWalk(led, f);
      base::Result<std::vector<Listed>> got = Select(led, f);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      ASSERT_EQ(got->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*got)[i].id, want[i].id) << i;
        EXPECT_EQ((*got)[i].time, want[i].time) << i;
      }
    }
  }

  Key root_;
  event::Signed genesis_;
  std::map<frame::ID, base::Bytes> raw_;
};

TEST_F(Listings, FromTheNewestEndAsTheWholeWalkGave) {
  ledger::Ledger built = ledger::Ledger::New(genesis_.raw).value();
  std::vector<event::Signed> history = History();
  for (const event::Signed& s : history) {
    ASSERT_EQ(built.Add(s.raw).state, ledger::State::kAccepted);
  }
  {
    SCOPED_TRACE("built by adding");
    ExpectSame(built);
  }
  // Taken up from its image: the events are read in place, none decoded.
  base::Bytes image = ledger::Image::Encode(built);
  ledger::Ledger taken = ledger::Image::Decode(image, Reader()).value();
  {
    SCOPED_TRACE("taken up from its image");
    ExpectSame(taken);
  }
  // More on top of the image, one of them out of the order its clock says,
  // and a branch beside the head, which takes the order anew.
  ledger::Ledger grown = ledger::Image::Decode(image, Reader()).value();
  frame::ID head = built.Heads().front();
  event::Signed late = Make({head}, "home", 20, "kettle late");
  event::Signed early = Make({late.id}, "work", 3, "kettle early");
  ASSERT_EQ(grown.Add(late.raw).state, ledger::State::kAccepted);
  ASSERT_EQ(grown.Add(early.raw).state, ledger::State::kAccepted);
  {
    SCOPED_TRACE("grown on its image");
    ExpectSame(grown);
  }
  event::Signed beside = Make({head}, "home/kitchen", 9, "kettle beside");
  ASSERT_EQ(grown.Add(beside.raw).state, ledger::State::kAccepted);
  {
    SCOPED_TRACE("a branch beside the head");
    ExpectSame(grown);
  }
}

// A walk that stops at the limit reads no body beyond it: an older event
// whose bytes no longer read back does not end a listing of the newest.
TEST_F(Listings, TheWalkStopsAtTheLimit) {
  ledger::Ledger built = ledger::Ledger::New(genesis_.raw).value();
  std::vector<event::Signed> history = History();
  for (const event::Signed& s : history) {
    ASSERT_EQ(built.Add(s.raw).state, ledger::State::kAccepted);
  }
  base::Bytes image = ledger::Image::Encode(built);
  raw_.erase(history.front().id);
  ledger::Ledger taken = ledger::Image::Decode(image, Reader()).value();
  Filter newest;
  newest.text = "day";
  newest.limit = 3;
  base::Result<std::vector<Listed>> got = Select(taken, newest);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->size(), 3u);
  newest.limit = 0;
  EXPECT_FALSE(Select(taken, newest).ok()) << "the whole walk reaches the unreadable one";
}

}  // namespace
}  // namespace velt::query
