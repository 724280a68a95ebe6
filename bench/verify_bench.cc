// `velt verify` on a carrier of 100,000 events, as a whole command, against
// one PBKDF2 of the carrier's rounds plus verifying every signature on one
// core; and the command pinned to each count of cores from 1 to the
// machine's (sched_setaffinity), against PBKDF2 plus that verification
// shared among them.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench_util.h"
#include "carrier/carrier.h"
#include "crypto/kdf.h"
#include "histories.h"
#include "store/fs.h"

namespace velt::bench {
namespace {

// A carrier kept from an earlier run was made under the value of that time, so after a change here
// it must be built anew.
constexpr char kPassphrase[] = "correct horse battery staple";

// VELT_BENCH_CARRIER names a folder to build the carrier in and keep.
std::string Folder() {
  static const std::string dir = [] {
    if (const char* keep = std::getenv("VELT_BENCH_CARRIER"); keep != nullptr && *keep != '\0') {
      return std::string(keep);
    }
    return TempFolder("velt-bench");
  }();
  return dir;
}

const History& Ledger100k() {
  static const History h = Chain(NewKey());
  return h;
}

// Writes the carrier once: descriptor, every event, and the branch main.
void MakeCarrier() {
  const History& h = Ledger100k();
  if (std::filesystem::exists(Folder() + "/velt.json")) {
    return;  // a kept carrier from an earlier run
  }
  auto store = std::make_shared<store::FS>(Folder(), base::Durable::kNo);
  auto car = carrier::Carrier::Create(store, base::AsBytes(kPassphrase), h.genesis.id, {});
  if (!car.ok()) {
    std::fprintf(stderr, "cannot make the carrier: %s\n", car.error().Message().c_str());
    std::exit(1);
  }
  if (base::Error err = car->objects().Put(h.genesis.raw).err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::exit(1);
  }
  for (const auto& s : h.events) {
    if (base::Error err = car->objects().Put(s.raw).err) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      std::exit(1);
    }
  }
  if (base::Error err = car->refs().Set(carrier::BranchName::Main(), h.heads[0])) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::exit(1);
  }
}

// The /proc/self/exe link leads to the running benchmark, so velt must lie in the same folder:
// /out/verify_bench runs /out/velt.
std::string VeltBinary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velt").string();
}

// The cores this process may run on, in order.
std::vector<int> OwnCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) {
        out.push_back(c);
      }
    }
  }
  return out;
}

// Runs `velt verify` on the carrier, on the first `cores` of this
// process's cores (all of them for 0); its output goes nowhere.
int RunVerify(size_t cores = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    if (cores > 0) {
      std::vector<int> own = OwnCores();
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < cores && i < own.size(); ++i) {
        CPU_SET(own[i], &set);
      }
      if (sched_setaffinity(0, sizeof set, &set) != 0) {
        _exit(126);
      }
    }
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("VELT_PASSPHRASE", kPassphrase, 1);
    std::string bin = VeltBinary();
    std::string dir = Folder();
    execl(bin.c_str(), bin.c_str(), "verify", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void VerifyCommand(benchmark::State& state) {
  for (auto _ : state) {
    if (RunVerify() != 0) {
      state.SkipWithError("velt verify failed");
      return;
    }
  }
}

void VerifyPinned(benchmark::State& state) {
  for (auto _ : state) {
    if (RunVerify(static_cast<size_t>(state.range(0))) != 0) {
      state.SkipWithError("velt verify failed");
      return;
    }
  }
}

// The derivation the command itself runs.
void Pbkdf2(benchmark::State& state) {
  // Any fixed salt will do, since the time goes into the rounds and does not depend on the salt's
  // bytes.
  base::Bytes salt(32, 1);
  for (auto _ : state) {
    base::Result<base::Secret> key =
        crypto::Pbkdf2Sha256(base::AsBytes(kPassphrase), salt, carrier::kDefaultIter);
    benchmark::DoNotOptimize(key.ok());
  }
}

// One plain loop on the calling thread, which makes this the one-core figure. The history is
// fetched before the timed loop, so building it is never measured.
void VerifySignatures(benchmark::State& state) {
  const History& h = Ledger100k();
  for (auto _ : state) {
    for (const auto& s : h.events) {
      benchmark::DoNotOptimize(event::VerifySignature(s));
    }
  }
}

// One iteration is already a whole pass, so the count is fixed at one and the five repetitions
// give five separate samples.
void Configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
}

BENCHMARK(Pbkdf2)->Apply(Configure);
BENCHMARK(VerifySignatures)->Apply(Configure);
BENCHMARK(VerifyCommand)->Apply(Configure);
BENCHMARK(VerifyPinned)->Apply([](benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
  for (size_t n = 1; n <= OwnCores().size(); ++n) {
    b->Arg(static_cast<int64_t>(n));
  }
});

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  velt::bench::Initialize(&argc, argv);
  velt::bench::MakeCarrier();
  velt::bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  double base = collector.seconds("Pbkdf2") + collector.seconds("VerifySignatures");
  double command = collector.seconds("VerifyCommand");
  std::printf("\nvelt verify, carrier of 100,001 events (600000 PBKDF2 rounds)\n");
  if (base > 0 && command > 0) {
    std::printf("%-58s %6.3fx  (target <= 0.80; %.1f ms / (%.1f + %.1f) ms)\n",
                "whole command / (PBKDF2 + one-core verification):", command / base, command * 1e3,
                collector.seconds("Pbkdf2") * 1e3, collector.seconds("VerifySignatures") * 1e3);
  }
  double pbkdf2 = collector.seconds("Pbkdf2");
  double one_core = collector.seconds("VerifySignatures");
  for (size_t n = 1; n <= velt::bench::OwnCores().size(); ++n) {
    double pinned = collector.seconds("VerifyPinned/" + std::to_string(n));
    if (pbkdf2 > 0 && one_core > 0 && pinned > 0) {
      double limit = pbkdf2 + one_core / static_cast<double>(n);
      std::string what = "on " + std::to_string(n) + " cores / (PBKDF2 + verification / cores):";
      std::printf("%-58s %6.3fx  (target <= 1.3; %.1f ms / %.1f ms)\n", what.c_str(),
                  pinned / limit, pinned * 1e3, limit * 1e3);
    }
  }
  benchmark::Shutdown();
  return 0;
}
