// `velt verify` on a carrier of 100,000 events, as a whole command, against
// one PBKDF2 of the carrier's rounds plus verifying every signature on one
// core.
#include <fcntl.h>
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

constexpr char kPassphrase[] = "correct horse battery staple";

// VELT_BENCH_CARRIER names a folder to build the carrier in and keep.
std::string Folder() {
  static const std::string dir = [] {
    if (const char* keep = std::getenv("VELT_BENCH_CARRIER"); keep != nullptr && *keep != '\0') {
      return std::string(keep);
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velt-bench-XXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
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

std::string VeltBinary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velt").string();
}

// Runs `velt verify` on the carrier; its output goes nowhere.
int RunVerify() {
  pid_t pid = fork();
  if (pid == 0) {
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

// The derivation the command itself runs.
void Pbkdf2(benchmark::State& state) {
  base::Bytes salt(32, 1);
  for (auto _ : state) {
    base::Result<base::Secret> key =
        crypto::Pbkdf2Sha256(base::AsBytes(kPassphrase), salt, carrier::kDefaultIter);
    benchmark::DoNotOptimize(key.ok());
  }
}

void VerifySignatures(benchmark::State& state) {
  const History& h = Ledger100k();
  for (auto _ : state) {
    for (const auto& s : h.events) {
      benchmark::DoNotOptimize(event::VerifySignature(s));
    }
  }
}

void Configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
}

BENCHMARK(Pbkdf2)->Apply(Configure);
BENCHMARK(VerifySignatures)->Apply(Configure);
BENCHMARK(VerifyCommand)->Apply(Configure);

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
  if (std::getenv("VELT_BENCH_CARRIER") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(velt::bench::Folder(), ec);
  }
  benchmark::Shutdown();
  return 0;
}
