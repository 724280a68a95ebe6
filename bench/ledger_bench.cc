// Adding, querying and loading 100,000-event ledgers, against the cost of
// verifying the same events' signatures alone.
#include <malloc.h>

#include <random>
#include <unordered_map>

#include "bench_util.h"
#include "ledger/ledger.h"
#include "ledger/ledger_test_util.h"
#include "ledger/load.h"
#include "oracle/oracle.h"

namespace velt::bench {
namespace {

using ledger::testing::Key;
using ledger::testing::NewKey;

constexpr int kEvents = 100000;

struct History {
  event::Signed genesis;
  std::vector<event::Signed> events;  // in an order where parents come first
  std::vector<frame::ID> heads;
};

// A note like the ones commands write: a short text and the two default
// attestations.
event::Signed Note(const event::Signed& genesis, std::vector<frame::ID> parents,
                   const Key& by, std::optional<frame::ID> authority, const std::string& address) {
  event::Event e;
  e.carrier = genesis.id;
  e.parents = std::move(parents);
  e.authority = authority;
  e.address = address;
  e.verb = "note";
  e.payload = base::ToBytes("the kettle was descaled and the filter changed");
  e.attest = oracle::Observe(oracle::Default()).attest;
  return ledger::testing::Sign(std::move(e), by);
}

History Chain(const Key& root) {
  History h{ledger::testing::Genesis(root), {}, {}};
  frame::ID parent = h.genesis.id;
  h.events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    h.events.push_back(Note(h.genesis, {parent}, root, std::nullopt, "home/kitchen"));
    parent = h.events.back().id;
  }
  h.heads = {parent};
  return h;
}

// Up to eight branches written in turn and merged now and then. Three keys
// are granted "home" at the start, so every branch has their grants in its
// past, and they write on every branch alongside the root.
History Branching(const Key& root) {
  std::mt19937 rng(7);
  History h{ledger::testing::Genesis(root), {}, {}};
  std::vector<Key> keys = {NewKey(), NewKey(), NewKey()};
  std::vector<frame::ID> grants;
  auto act = [&](std::vector<frame::ID> parents) {
    return ledger::testing::Act{&h.genesis, std::move(parents), std::nullopt};
  };
  h.events.reserve(kEvents);
  frame::ID parent = h.genesis.id;
  for (const Key& k : keys) {
    h.events.push_back(ledger::testing::GrantTo(act({parent}), root, k, "home", {"note"}));
    parent = h.events.back().id;
    grants.push_back(parent);
  }
  std::vector<frame::ID> tips = {parent};
  while (static_cast<int>(h.events.size()) < kEvents) {
    size_t t = rng() % tips.size();
    unsigned roll = rng() % 100;
    event::Signed s;
    if (roll < 2 && tips.size() > 1) {
      size_t u = (t + 1) % tips.size();
      s = ledger::testing::MergeOf(act({tips[t], tips[u]}), root);
      tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::max(t, u)));
      tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::min(t, u)));
      tips.push_back(s.id);
    } else if (roll < 4 && tips.size() < 8) {
      s = Note(h.genesis, {tips[t]}, root, std::nullopt, "home");
      tips.push_back(s.id);
    } else {
      size_t k = rng() % (keys.size() + 1);
      bool by_key = k < keys.size();
      s = Note(h.genesis, {tips[t]}, by_key ? keys[k] : root,
               by_key ? std::optional(grants[k]) : std::nullopt, "home/kitchen");
      tips[t] = s.id;
    }
    h.events.push_back(std::move(s));
  }
  h.heads = tips;
  std::sort(h.heads.begin(), h.heads.end());
  return h;
}

const Key& Root() {
  static const Key root = NewKey();
  return root;
}
const History& ChainHistory() {
  static const History h = Chain(Root());
  return h;
}
const History& BranchingHistory() {
  static const History h = Branching(Root());
  return h;
}
const History& Pick(int which) { return which == 0 ? ChainHistory() : BranchingHistory(); }

ledger::Ledger Build(const History& h) {
  ledger::Ledger led = ledger::Ledger::New(h.genesis.raw).value();
  for (const auto& s : h.events) {
    led.Add(s.raw);
  }
  return led;
}

void VerifyOnly(benchmark::State& state) {
  const History& h = Pick(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& s : h.events) {
      benchmark::DoNotOptimize(event::VerifySignature(s));
    }
  }
}

void Add(benchmark::State& state) {
  const History& h = Pick(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ledger::Ledger led = Build(h);
    benchmark::DoNotOptimize(led.Len());
  }
}

void Heads(benchmark::State& state) {
  ledger::Ledger led = Build(Pick(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(led.Heads());
  }
}

void Order(benchmark::State& state) {
  ledger::Ledger led = Build(Pick(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(led.Order());
  }
}

void CausalPast(benchmark::State& state) {
  const History& h = Pick(static_cast<int>(state.range(0)));
  ledger::Ledger led = Build(h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(led.CausalPast(h.heads));
  }
}

void Load(benchmark::State& state) {
  const History& h = Pick(static_cast<int>(state.range(0)));
  std::unordered_map<frame::ID, base::Bytes> objects;
  for (const auto& s : h.events) {
    objects.emplace(s.id, s.raw);
  }
  ledger::Reader read = [&](const frame::ID& id) -> base::Result<base::Bytes> {
    auto it = objects.find(id);
    if (it == objects.end()) {
      return base::Error::New("not found");
    }
    return it->second;
  };
  for (auto _ : state) {
    auto led = ledger::Load(h.genesis.raw, read, h.heads);
    if (!led.ok()) {
      state.SkipWithError(led.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(led->Len());
  }
}

void Configure(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(VerifyOnly)->Apply(Configure);
BENCHMARK(Add)->Apply(Configure);
BENCHMARK(Heads)->Apply(Configure);
BENCHMARK(Order)->Apply(Configure);
BENCHMARK(CausalPast)->Apply(Configure);
BENCHMARK(Load)->Apply(Configure);

void ReportMemory() {
  size_t before = mallinfo2().uordblks;
  ledger::Ledger led = Build(ChainHistory());
  size_t after = mallinfo2().uordblks;
  std::printf("%-58s %6zu bytes (heap in use), %zu bytes (counted)\n",
              "memory per held event, 100,000-event chain:", (after - before) / led.Len(),
              led.Footprint() / led.Len());
}

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Collector;
  benchmark::Initialize(&argc, argv);
  velt::bench::ChainHistory();  // made before any timing
  velt::bench::BranchingHistory();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nledger, 100,000 events; ratios to verifying the same signatures alone\n");
  for (const char* which : {"0", "1"}) {
    std::string h = std::string("/") + which;
    std::string name = std::string(which) == "0" ? "chain" : "branching";
    std::string base = "VerifyOnly" + h;
    collector.Ratio("Add, " + name + ":", "Add" + h, base, "target <= 1.15");
    collector.Ratio("Heads, " + name + ":", "Heads" + h, base, "target < 0.10");
    collector.Ratio("Order, " + name + ":", "Order" + h, base, "target < 0.10");
    collector.Ratio("CausalPast, " + name + ":", "CausalPast" + h, base, "target < 0.10");
    collector.Ratio("Load, " + name + " (two cores):", "Load" + h, base, "target <= 0.70");
  }
  velt::bench::ReportMemory();
  benchmark::Shutdown();
  return 0;
}
