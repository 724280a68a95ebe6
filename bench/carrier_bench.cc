// Opening a carrier against the PBKDF2 run it must do, and reading stored
// objects (Get) with the page cache warm and cold, against plain reads of
// the same files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "base/io.h"
#include "bench_util.h"
#include "carrier/carrier.h"
#include "crypto/kdf.h"
#include "store/fs.h"

namespace velt::bench {
namespace {

namespace fs = std::filesystem;

// Random contents make the stored objects distinct, so this is the length of one timed pass for
// `ids` and `files` alike, and the divisor behind every objects/s figure.
constexpr int kObjects = 20000;
constexpr size_t kObjectSize = 330;  // about one signed event frame
constexpr std::string_view kPassphrase = "correct horse battery staple";

struct Fixture {
  std::string root;
  std::string objects_dir;     // carrier made with few rounds, holding the objects
  std::string slow_dir;        // empty carrier made with the default rounds
  std::vector<frame::ID> ids;  // in a shuffled order
  std::vector<std::string> files;
  std::unique_ptr<carrier::Carrier> car;

  // The carrier goes first, so that nothing still holds the store when its folder is deleted. An
  // empty `root`, as when mkdtemp failed, removes nothing.
  ~Fixture() {
    car.reset();
    fs::remove_all(root);
  }
};

// The fixture, made on first use and removed (folder and all) at the end.
std::unique_ptr<Fixture>& Holder() {
  // A function static is destroyed by std::exit too, so a fixture that fails part-way still has
  // its folder removed.
  static std::unique_ptr<Fixture> holder;
  return holder;
}

Fixture& Fix() {
  // `f` is a plain pointer to what Holder owns and isn't cleared with it: once Holder is reset,
  // Fix must not be called again.
  static Fixture* f = [] {
    Holder() = std::make_unique<Fixture>();
    Fixture* fx = Holder().get();
    std::string tmpl = (fs::temp_directory_path() / "velt-carrier-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    // Set as soon as the folder exists, since the exits below rely on the destructor knowing it.
    fx->root = tmpl;
    fx->objects_dir = fx->root + "/objects";
    fx->slow_dir = fx->root + "/slow";
    frame::ID anchor = frame::Hash(base::AsBytes("bench genesis"));
    auto slow = carrier::Carrier::Create(std::make_shared<store::FS>(fx->slow_dir),
                                         base::AsBytes(kPassphrase), anchor, {});
    // Only Get is timed on this carrier, never its opening, so 1000 rounds and unsynced writes
    // shorten the setup without touching a result.
    auto made =
        carrier::Carrier::Create(std::make_shared<store::FS>(fx->objects_dir, base::Durable::kNo),
                                 base::AsBytes(kPassphrase), anchor, {}, 1000);
    if (!slow.ok() || !made.ok()) {
      std::fprintf(stderr, "create: %s%s\n", slow.error().Message().c_str(),
                   made.error().Message().c_str());
      std::exit(1);
    }
    fx->car = std::make_unique<carrier::Carrier>(std::move(made).value());
    // The fixed seed gives the objects the same bytes in every run.
    std::mt19937_64 rng(42);
    base::Bytes raw(kObjectSize);
    for (int i = 0; i < kObjects; ++i) {
      for (auto& b : raw) {
        b = static_cast<uint8_t>(rng());
      }
      carrier::Objects::Stored s = fx->car->objects().Put(raw);
      if (s.err) {
        std::fprintf(stderr, "put: %s\n", s.err.Message().c_str());
        std::exit(1);
      }
      fx->ids.push_back(s.id);
    }
    // Reads then don't follow the order of writing, which could favour neighbouring files.
    std::shuffle(fx->ids.begin(), fx->ids.end(), rng);
    // Listed only after the last Put, so that `files` covers the same objects as `ids`, though in
    // directory order.
    for (const auto& e : fs::recursive_directory_iterator(fx->objects_dir + "/.velt/objects")) {
      if (e.is_regular_file()) {
        fx->files.push_back(e.path().string());
      }
    }
    return fx;
  }();
  return *f;
}

// Syncs every object file and asks the kernel to drop its cached pages.
void Evict() {
  for (const std::string& path : Fix().files) {
    // The sync comes before the advice because the kernel doesn't drop dirty pages, and these
    // objects were written without syncs. A read-only descriptor is enough for both calls.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// How many object files have their first page in the page cache.
int Resident() {
  int resident = 0;
  long page = ::sysconf(_SC_PAGESIZE);
  for (const std::string& path : Fix().files) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Mapping alone loads nothing, and the page is never touched, so the check doesn't itself
    // cache what it looks for. The mapping outlives the closed descriptor.
    void* map = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
      continue;
    }
    unsigned char vec = 0;
    // mincore fills one byte per page, its lowest bit telling residency; one mapped page needs
    // just one byte.
    if (::mincore(map, static_cast<size_t>(page), &vec) == 0 && (vec & 1)) {
      ++resident;
    }
    ::munmap(map, static_cast<size_t>(page));
  }
  return resident;
}

void OpenCarrier(benchmark::State& state) {
  auto store = std::make_shared<store::FS>(Fix().slow_dir);
  for (auto _ : state) {
    auto car = carrier::Carrier::Open(store, base::AsBytes(kPassphrase));
    if (!car.ok()) {
      state.SkipWithError(car.error().Message().c_str());
      return;
    }
  }
}

// Uses the round count `slow_dir` was made with, so what OpenCarrier takes beyond this is the rest
// of opening. The salt's value doesn't affect the cost.
void Pbkdf2Only(benchmark::State& state) {
  base::Bytes salt(carrier::kSaltSize, 9);
  for (auto _ : state) {
    base::Result<base::Secret> key =
        crypto::Pbkdf2Sha256(base::AsBytes(kPassphrase), salt, carrier::kDefaultIter);
    benchmark::DoNotOptimize(key.ok());
  }
}

void GetAll(benchmark::State& state, bool cold) {
  Fixture& fx = Fix();
  for (auto _ : state) {
    if (cold) {
      // Eviction syncs and opens every file, which would swamp the reads if it were timed.
      state.PauseTiming();
      Evict();
      state.ResumeTiming();
    }
    for (const frame::ID& id : fx.ids) {
      base::Result<base::Bytes> got = fx.car->objects().Get(id);
      if (!got.ok()) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(got->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void GetWarm(benchmark::State& state) { GetAll(state, false); }
void GetCold(benchmark::State& state) { GetAll(state, true); }

// The same files read through the store alone: no name, no opening, no hash.
void ReadOnly(benchmark::State& state) {
  Fixture& fx = Fix();
  store::FS store(fx.objects_dir);
  // Store paths are relative to its root: "<objects_dir>/.velt/objects/x" is read as
  // ".velt/objects/x".
  std::string prefix = fx.objects_dir + "/";
  for (auto _ : state) {
    for (const std::string& path : fx.files) {
      auto got = store.Read(std::string_view(path).substr(prefix.size()), carrier::kObjectLimit);
      benchmark::DoNotOptimize(got.ok());
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void Whole(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(OpenCarrier)->Apply(Whole);
BENCHMARK(Pbkdf2Only)->Apply(Whole);
// The cold run is registered last: in registration order, its evictions come after the warm
// passes, which find the pages left by the setup and ReadOnly.
BENCHMARK(ReadOnly)->Apply(Whole);
BENCHMARK(GetWarm)->Apply(Whole);
BENCHMARK(GetCold)->Apply(Whole);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Collector;
  benchmark::Initialize(&argc, argv);
  velt::bench::Fix();  // made before any timing
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\ncarrier open (600000 rounds), ratio to the PBKDF2 run alone\n");
  collector.Ratio("Open / its PBKDF2 run alone:", "OpenCarrier", "Pbkdf2Only", "target <= 1.05");

  std::printf(
      "\nGet of %d objects of %zu bytes (one HMAC, one read, one AES-GCM open, "
      "one SHA-256 each)\n",
      velt::bench::kObjects, velt::bench::kObjectSize);
  for (const char* name : {"ReadOnly", "GetWarm", "GetCold"}) {
    // Seconds for a whole pass, so 0.2 s gives 20000 / 0.2 = 100000 objects/s. It is 0 for a
    // benchmark that didn't run, for instance one filtered out.
    double s = collector.seconds(name);
    if (s > 0) {
      std::printf("%-58s %10.0f objects/s\n", name, velt::bench::kObjects / s);
    }
  }
  collector.Ratio("Get, warm cache / plain store reads:", "GetWarm", "ReadOnly",
                  "overhead of names and sealing");
  // posix_fadvise is only a request, so one more eviction is made and counted to show how cold
  // GetCold really was. Both calls need the fixture, hence before the reset.
  velt::bench::Evict();
  std::printf(
      "cold cache: each object file fsynced then evicted with posix_fadvise(DONTNEED) before "
      "every repetition; %d of %d files still cached right after eviction\n",
      velt::bench::Resident(), velt::bench::kObjects);
  velt::bench::Holder().reset();
  benchmark::Shutdown();
  return 0;
}
