// What carrying a bundle costs: the live covenants at the newest point and
// the events one peer may read, over a 100,000-event ledger with a few
// hundred covenants and grants, against verifying the same events'
// signatures once.
#include <random>

#include "bench_util.h"
#include "bundle/bundle.h"
#include "covenant/covenant.h"
#include "histories.h"

namespace velt::bench {
namespace {

constexpr int kPeers = 40;

struct Fixture {
  Key root = NewKey();
  std::vector<Key> peers;
  History history;
  std::optional<ledger::Ledger> led;
};

event::Signed Signed(const event::Signed& genesis, const frame::ID& parent, const Key& by,
                     const std::string& address, const std::string& verb, base::Bytes payload) {
  event::Event e;
  e.carrier = genesis.id;
  e.parents = {parent};
  e.address = address;
  e.verb = verb;
  e.payload = std::move(payload);
  e.attest = oracle::Observe(oracle::Default()).attest;
  return ledger::testing::Sign(std::move(e), by);
}

// One line of history: notes at ten addresses, and among them, every 250
// events or so, a grant, a share with one of forty peers (a scope, or a room
// naming a recent note) or an unshare of an earlier share: about 400 in all.
const Fixture& Fix() {
  static Fixture* fx = [] {
    auto* f = new Fixture;
    std::mt19937 rng(11);
    for (int i = 0; i < kPeers; ++i) {
      f->peers.push_back(NewKey());
    }
    History& h = f->history;
    h.genesis = ledger::testing::Genesis(f->root);
    frame::ID parent = h.genesis.id;
    std::vector<frame::ID> shares;
    h.events.reserve(kEvents);
    while (static_cast<int>(h.events.size()) < kEvents) {
      unsigned roll = rng() % 1000;
      event::Signed s;
      if (roll < 1) {
        event::Grant g;
        g.subject = NewKey().pub;
        g.scope = "home";
        s = Signed(h.genesis, parent, f->root, "velt", "velt.grant", g.Encode().value());
      } else if (roll < 3) {
        covenant::Share share{f->peers[rng() % kPeers].pub, "", {}, {}};
        if (rng() % 2 == 0) {
          share.scope = "home/room" + std::to_string(rng() % 10);
        } else {
          share.room = parent;
        }
        s = Signed(h.genesis, parent, f->root, "peer", "peer.share", share.Encode().value());
        shares.push_back(s.id);
      } else if (roll < 4 && !shares.empty()) {
        covenant::Unshare gone{shares[rng() % shares.size()]};
        s = Signed(h.genesis, parent, f->root, "peer", "peer.unshare", gone.Encode().value());
      } else {
        s = Note(h.genesis, {parent}, f->root, std::nullopt,
                 "home/room" + std::to_string(rng() % 10));
      }
      parent = s.id;
      h.events.push_back(std::move(s));
    }
    h.heads = {parent};
    // The peer carried for holds a live covenant; one more at the end makes sure.
    f->led.emplace(ledger::Ledger::New(h.genesis.raw).value());
    for (const event::Signed& s : h.events) {
      f->led->Add(s.raw);
    }
    event::Signed last =
        Signed(h.genesis, parent, f->root, "peer", "peer.share",
               covenant::Share{f->peers[0].pub, "home/room3", {}, {}}.Encode().value());
    f->led->Add(last.raw);
    h.events.push_back(std::move(last));
    return f;
  }();
  return *fx;
}

void VerifyOnly(benchmark::State& state) {
  const Fixture& fx = Fix();
  for (auto _ : state) {
    for (const auto& s : fx.history.events) {
      benchmark::DoNotOptimize(event::VerifySignature(s));
    }
  }
}

void ActiveAt(benchmark::State& state) {
  const Fixture& fx = Fix();
  size_t live = 0;
  for (auto _ : state) {
    live = covenant::ActiveAt(*fx.led).size();
    benchmark::DoNotOptimize(live);
  }
  state.counters["live"] = static_cast<double>(live);
}

void Disclosable(benchmark::State& state) {
  const Fixture& fx = Fix();
  size_t disclosed = 0;
  for (auto _ : state) {
    base::Result<bundle::Disclosure> d =
        bundle::Disclosable(*fx.led, fx.peers[0].pub, {}, "", bundle::WithPast::kNo);
    if (!d.ok()) {
      state.SkipWithError(d.error().Message().c_str());
      return;
    }
    disclosed = d->disclosed.size();
  }
  state.counters["disclosed"] = static_cast<double>(disclosed);
}

void Whole(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
}

BENCHMARK(VerifyOnly)->Apply(Whole);
BENCHMARK(ActiveAt)->Apply(Whole);
BENCHMARK(Disclosable)->Apply(Whole);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  velt::bench::Initialize(&argc, argv);
  velt::bench::Fix();  // made before any timing
  velt::bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\ncovenants and bundles, 100,001 events, about 400 grants and covenant events\n");
  collector.Ratio("ActiveAt at the heads / verifying alone:", "ActiveAt", "VerifyOnly",
                  "target < 0.05");
  collector.Ratio("Disclosable for one peer / verifying alone:", "Disclosable", "VerifyOnly",
                  "target < 0.05");
  benchmark::Shutdown();
  return 0;
}
