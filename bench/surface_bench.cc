// The sentence surface through the built binary: a scripted session of
// 1,000 sentences on plain lines (write-at and write pairs, and reads) on one
// open ledger that already holds the events of one such session, per recorded event against one
// durable atomic write of the size the event is stored at; and "see the ledgers" over a vault of
// ten ledgers against opening those ten carriers.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/io.h"
#include "bench_util.h"
#include "carrier/carrier.h"
#include "store/fs.h"

namespace velt::bench {
namespace {

constexpr char kPassphrase[] = "correct horse battery staple";
constexpr int kPairs = 400;  // write-at and write pairs per session
constexpr int kReads = 200;  // reads per session, one after every other pair
constexpr int kLedgers = 10;
constexpr int kRepetitions = 3;

std::string VeltBinary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velt").string();
}

// Runs velt with `args`, standard input from the file `input` (or nothing),
// its output thrown away; the exit status.
int Velt(const std::vector<std::string>& args, const std::string& input = "") {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("VELT_PASSPHRASE", kPassphrase, 1);
    std::string bin = VeltBinary();
    std::vector<char*> argv{bin.data()};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The note every pair writes: its stored object is about 400 bytes.
const std::string kNote(120, 'n');

// The session's script, in a file.
const std::string& Script() {
  static const std::string path = [] {
    std::string text;
    for (int i = 0; i < kPairs; ++i) {
      text += "write at notes/" + std::to_string(i % 10) + ": " + kNote + "\nwrite\n";
      if (i % 2 == 1) {
        text += "read notes/" + std::to_string(i % 10) + "\n";
      }
    }
    std::string file = TempFolder("velt-bench-script") + "/script";
    std::ignore = base::WriteFile(file, base::AsBytes(text), base::Replace::kYes);
    return file;
  }();
  return path;
}

// A vault with one ledger, made by sentence.
std::string NewVault(int ledgers) {
  std::string vault = TempFolder("velt-bench-vault");
  for (int i = 0; i < ledgers; ++i) {
    if (Velt({vault, "-c", "open a new ledger named l" + std::to_string(i)}) != 0) {
      std::fprintf(stderr, "cannot make a ledger in %s\n", vault.c_str());
      std::exit(1);
    }
  }
  return vault;
}

// The stored size of one of the session's events: its sealed object (the
// largest object file; the checkpoint beside them is no event).
size_t StoredEventSize() {
  static const size_t size = [] {
    std::string vault = NewVault(1);
    std::string script = TempFolder("velt-bench-one") + "/one";
    std::ignore = base::WriteFile(script, base::AsBytes("write at notes/0: " + kNote + "\nwrite\n"),
                                  base::Replace::kYes);
    Velt({vault}, script);
    size_t largest = 0;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(vault + "/ledgers/l0/.velt/objects")) {
      if (e.is_regular_file()) {
        largest = std::max<size_t>(largest, e.file_size());
      }
    }
    std::filesystem::remove_all(vault);
    return largest;
  }();
  return size;
}

void Session(benchmark::State& state) {
  for (auto _ : state) {
    // The ledger has a history of its own first, as a ledger in use does:
    // the folders its objects fan out into are there already.
    state.PauseTiming();
    std::string vault = NewVault(1);
    Velt({vault}, Script());
    state.ResumeTiming();
    if (Velt({vault}, Script()) != 0) {
      state.SkipWithError("the session failed");
    }
    state.PauseTiming();
    std::filesystem::remove_all(vault);
    state.ResumeTiming();
  }
}

// One durable atomic write per recorded event: a file of the stored size
// written, synced, renamed into place and its folder synced.
void DurableWrites(benchmark::State& state) {
  std::string dir = TempFolder("velt-bench-durable");
  base::Fd folder(base::OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY));
  std::string data(StoredEventSize(), 'x');
  int made = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      std::ignore = base::WriteFileAt(folder.get(), dir, "new" + std::to_string(made++),
                                      base::AsBytes(data), base::Replace::kNo);
    }
  }
  std::filesystem::remove_all(dir);
}

// The two durable writes a recorded event must make, for comparison: its
// object, a new file in one folder, and its branch's reference, a file
// replaced in another.
void DurablePairs(benchmark::State& state) {
  std::string dir = TempFolder("velt-bench-pairs");
  std::filesystem::create_directory(dir + "/objects");
  std::filesystem::create_directory(dir + "/refs");
  base::Fd objects(base::OpenRetry((dir + "/objects").c_str(), O_RDONLY | O_DIRECTORY));
  base::Fd refs(base::OpenRetry((dir + "/refs").c_str(), O_RDONLY | O_DIRECTORY));
  std::string data(StoredEventSize(), 'x');
  std::string ref(115, 'r');
  int made = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      std::ignore = base::WriteFileAt(objects.get(), dir, "new" + std::to_string(made++),
                                      base::AsBytes(data), base::Replace::kNo);
      std::ignore =
          base::WriteFileAt(refs.get(), dir, "main", base::AsBytes(ref), base::Replace::kYes);
    }
  }
  std::filesystem::remove_all(dir);
}

const std::string& TenLedgers() {
  static const std::string vault = NewVault(kLedgers);
  return vault;
}

void SeeTheLedgers(benchmark::State& state) {
  for (auto _ : state) {
    if (Velt({TenLedgers(), "-c", "see the ledgers"}) != 0) {
      state.SkipWithError("see the ledgers failed");
    }
  }
}

void TenOpens(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kLedgers; ++i) {
      auto store = std::make_shared<store::FS>(TenLedgers() + "/ledgers/l" + std::to_string(i));
      auto car = carrier::Carrier::Open(store, base::AsBytes(kPassphrase));
      if (!car.ok()) {
        state.SkipWithError("a carrier does not open");
      }
    }
  }
}

void Whole(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
}

BENCHMARK(Session)->Apply(Whole);
BENCHMARK(DurableWrites)->Apply(Whole);
BENCHMARK(DurablePairs)->Apply(Whole);
BENCHMARK(SeeTheLedgers)->Apply(Whole);
BENCHMARK(TenOpens)->Apply(Whole);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Collector;
  velt::bench::Initialize(&argc, argv);
  velt::bench::Script();  // made before any timing
  velt::bench::StoredEventSize();
  velt::bench::TenLedgers();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nsentence surface (%d pairs and %d reads; events stored at %zu bytes)\n",
              velt::bench::kPairs, velt::bench::kReads, velt::bench::StoredEventSize());
  collector.Ratio("session, per recorded event / one durable write:", "Session", "DurableWrites",
                  "target <= 3");
  collector.Ratio("session, per recorded event / its two durable writes:", "Session",
                  "DurablePairs", "reported");
  collector.Ratio("its two durable writes / one durable write:", "DurablePairs", "DurableWrites",
                  "reported: the floor of the first ratio");
  collector.Ratio("see the ledgers, ten ledgers / ten carrier opens:", "SeeTheLedgers", "TenOpens",
                  "reported");
  std::filesystem::remove_all(velt::bench::TenLedgers());
  return 0;
}
