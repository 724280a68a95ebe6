// Adding, querying and loading 100,000-event ledgers, against the cost of
// verifying the same events' signatures alone.
#include <malloc.h>

#include <random>
#include <unordered_map>

#include "bench_util.h"
#include "histories.h"
#include "ledger/ledger.h"
#include "ledger/load.h"

namespace velt::bench {
namespace {

using ledger::testing::Key;
using ledger::testing::NewKey;

// Measures building, querying and loading a ledger on two histories, a chain and a branching one,
// and sets each time against verifying the same signatures alone. The histories are signed with
// this one root key and built once, on first use; main asks for both before the benchmarks so that
// making them is not timed. The query benchmarks build their ledger before the loop, while Add and
// Load build it inside. The benchmark argument, 0 or 1, picks the history and is also the suffix
// by which main pairs up the results.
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
    // Held in an optional so that reset() can destroy it while the clock is stopped; a plain local
    // would be destroyed inside the timed part.
    std::optional<ledger::Ledger> led = Build(h);
    benchmark::DoNotOptimize(led->Len());
    state.PauseTiming();  // taking the ledger apart is not adding to it
    led.reset();
    state.ResumeTiming();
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
    // Starts from the history's full set of heads, so a branching history is not followed from one
    // branch alone.
    benchmark::DoNotOptimize(led.CausalPast(h.heads));
  }
}

void Load(benchmark::State& state) {
  const History& h = Pick(static_cast<int>(state.range(0)));
  // Stands in for a store in memory, so no disk time is measured. The genesis is left out because
  // Load receives it directly.
  std::unordered_map<frame::ID, base::Bytes> objects;
  for (const auto& s : h.events) {
    objects.emplace(s.id, s.raw);
  }
  // Only looks up and never inserts, so calls from several threads at once do not disturb the map.
  // It returns a copy of the bytes, and that copying is part of the measured time.
  ledger::Reader read = [&](const frame::ID& id) -> base::Result<base::Bytes> {
    auto it = objects.find(id);
    if (it == objects.end()) {
      return base::Error::New("not found");
    }
    return it->second;
  };
  for (auto _ : state) {
    std::optional<base::Result<ledger::Ledger>> led = ledger::Load(h.genesis.raw, read, h.heads);
    if (!led->ok()) {
      state.SkipWithError(led->error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize((*led)->Len());
    state.PauseTiming();  // taking the ledger apart is not loading it
    led.reset();
    state.ResumeTiming();
  }
}

void Configure(benchmark::internal::Benchmark* b) {
  // Registers each benchmark for both histories: "/0" is the chain and "/1" the branching one.
  b->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(VerifyOnly)->Apply(Configure);
BENCHMARK(Add)->Apply(Configure);
BENCHMARK(Heads)->Apply(Configure);
BENCHMARK(Order)->Apply(Configure);
BENCHMARK(CausalPast)->Apply(Configure);
BENCHMARK(Load)->Apply(Configure);

void ReportMemory() {
  // The history already exists, because main made it before, so its own bytes are in both readings
  // and cancel out. Were it first built inside Build's argument, it would be counted as the
  // ledger's memory.
  size_t before = mallinfo2().uordblks;
  ledger::Ledger led = Build(ChainHistory());
  size_t after = mallinfo2().uordblks;
  // Whole-number division drops the fraction: 1,000 bytes over 3 events would print 333. The
  // ledger is still alive at the second reading, so its blocks are counted.
  std::printf("%-58s %6zu bytes (heap in use), %zu bytes (counted)\n",
              "memory per held event, 100,000-event chain:", (after - before) / led.Len(),
              led.Footprint() / led.Len());
}

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Collector;
  velt::bench::Initialize(&argc, argv);
  velt::bench::ChainHistory();  // made before any timing
  velt::bench::BranchingHistory();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nledger, 100,000 events; ratios to verifying the same signatures alone\n");
  for (const char* which : {"0", "1"}) {
    // For "0" this gives "Add/0" over "VerifyOnly/0", so each history is compared with its own
    // signatures.
    std::string h = std::string("/") + which;
    std::string name = std::string(which) == "0" ? "chain" : "branching";
    std::string base = "VerifyOnly" + h;
    collector.Ratio("Add, " + name + " / verifying alone:", "Add" + h, base, "target <= 1.15");
    collector.Ratio("Heads, " + name + " / verifying alone:", "Heads" + h, base, "target < 0.10");
    collector.Ratio("Order, " + name + " / verifying alone:", "Order" + h, base, "target < 0.10");
    collector.Ratio("CausalPast, " + name + " / verifying alone:", "CausalPast" + h, base,
                    "target < 0.10");
    collector.Ratio("Load, " + name + " (two cores) / verifying alone:", "Load" + h, base,
                    "target <= 0.70");
  }
  velt::bench::ReportMemory();
  benchmark::Shutdown();
  return 0;
}
