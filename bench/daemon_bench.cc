// The daemon over its socket: what the first request after an outside write
// costs (against a request with nothing moved, and against a full load of a
// 100,000-event ledger), status round trips (against a bare echo over the
// same kind of socket), and append and write throughput (against the
// machine's own durable writes: a 400-byte file written, synced, renamed,
// its folder synced).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/io.h"
#include "bench_util.h"
#include "carrier/carrier.h"
#include "histories.h"
#include "ledger/load.h"
#include "store/fs.h"

namespace velt::bench {
namespace {

// Times requests to `velt daemon` processes over Unix sockets and compares them with an echo
// server, a full ledger load and plain durable writes. Two long-lived fixtures carry the state:
// Big has a 100,000-event chain that a second view of the carrier keeps extending, and Small
// starts from a bare genesis and takes the appends and writes. Both are built in main before any
// timing. Repetitions are interleaved, so the benchmarks that share a fixture see the changes made
// by those that ran before. The passphrase below has to serve the carriers' creation, the daemons
// and the outside view alike.
constexpr char kPassphrase[] = "correct horse battery staple";
// A timed round may use a fraction or a multiple of this: 20 for the status pair, 200 for the get
// pair, 800 for the round trips. main has to divide by the matching number.
constexpr int kRequests = 200;  // requests per timed round
constexpr int kWrites = 100;    // writes and appends per timed round
constexpr int kRepetitions = 5;

// Looks for velt next to the running benchmark's own executable, so the working directory does not
// matter.
std::string VeltBinary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velt").string();
}

// One connection, asked one line at a time.
class Conn {
 public:
  // Tries to connect once and keeps the outcome for ok(). The zeroed address supplies the NUL that
  // ends the path, as memcpy copies only its characters.
  explicit Conn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Conn() { close(fd_); }
  bool ok() const { return ok_; }
  // Sends one line and blocks until a whole reply line is there, returned without its newline. An
  // empty string means the connection ended or failed before that.
  std::string Ask(const std::string& line) {
    std::string out = line + "\n";
    send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    for (;;) {
      // The buffer is searched before receiving, since an earlier recv may have brought more than
      // one line. With "a\nb" buffered, "a" is returned and "b" stays for the next call.
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string reply = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return reply;
      }
      char chunk[65536];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        return "";
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool ok_ = false;
  std::string buffer_;
};

// A `velt daemon` serving a carrier folder.
class Daemon {
 public:
  Daemon(const std::string& dir, const std::string& sock) : sock_(sock) {
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("VELT_PASSPHRASE", kPassphrase, 1);
      std::string bin = VeltBinary();
      execl(bin.c_str(), bin.c_str(), "daemon", dir.c_str(), "--socket", sock.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    Leftovers::Get().Started(pid_);
    for (int i = 0; i < 2000 && !Conn(sock).ok(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Daemon() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    Leftovers::Get().Stopped(pid_);
  }
  const std::string& socket() const { return sock_; }

 private:
  pid_t pid_;
  std::string sock_;
};

// A line echoed back on its own connection task: the floor of a round trip.
class Echo {
 public:
  Echo() : dir_(TempFolder("velt-echo")), path_(dir_ + "/e.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    // The thread takes a copy of the descriptor and not `this`, so it does not depend on the Echo
    // object. Each accepted connection gets a thread of its own, which lets eight clients be
    // served side by side.
    std::thread([fd = fd_] {
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) {
          return;
        }
        std::thread([c] {
          std::string buffer;
          char chunk[4096];
          for (;;) {
            ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) {
              break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            // Answers every complete line received so far, newline included, and keeps a partial
            // line until the rest arrives.
            for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
              send(c, buffer.data(), nl + 1, MSG_NOSIGNAL);
              buffer.erase(0, nl + 1);
            }
          }
          close(c);
        }).detach();
      }
    }).detach();
  }
  const std::string& socket() const { return path_; }

 private:
  // Must stay declared before path_, which is built from it in the initializer list.
  std::string dir_;
  std::string path_;
  int fd_;
};

// A carrier with `h`'s events, "main" at its head, the root key in its
// keyring; written without syncs, as it is only read from.
void MakeCarrier(const std::string& dir, const History& h, const Key& root) {
  auto store = std::make_shared<store::FS>(dir, base::Durable::kNo);
  std::map<std::string, base::Secret> keyring;
  keyring.emplace("root", base::Secret(root.priv));
  auto car = carrier::Carrier::Create(store, base::AsBytes(kPassphrase), h.genesis.id, keyring);
  if (!car.ok()) {
    std::fprintf(stderr, "cannot make the carrier: %s\n", car.error().Message().c_str());
    std::exit(1);
  }
  std::ignore = car->objects().Put(h.genesis.raw);
  for (const auto& s : h.events) {
    std::ignore = car->objects().Put(s.raw);
  }
  std::ignore =
      car->refs().Set(carrier::BranchName::Main(), h.heads.empty() ? h.genesis.id : h.heads[0]);
}

struct Big {
  Key root = NewKey();
  History h = Chain(root);
  std::string dir = TempFolder("velt-bench-daemon");
  frame::ID head;
  std::unique_ptr<Daemon> daemon;
  std::unique_ptr<Conn> conn;
  std::optional<carrier::Carrier> outside;  // another process's view of the carrier
  Big() {
    MakeCarrier(dir, h, root);
    head = h.heads[0];
    daemon = std::make_unique<Daemon>(dir, dir + "/d.sock");
    conn = std::make_unique<Conn>(daemon->socket());
    outside.emplace(
        carrier::Carrier::Open(std::make_shared<store::FS>(dir), base::AsBytes(kPassphrase))
            .value());
  }
  // What one `velt write` from another process leaves: one more event, main
  // moved to it, under the carrier's lock.
  void WriteOutside() {
    event::Signed s = Note(h.genesis, {head}, root, std::nullopt, "outside");
    auto held = outside->lock().Take().value();
    std::ignore = outside->objects().Put(s.raw);
    std::ignore = outside->refs().Set(carrier::BranchName::Main(), s.id);
    head = s.id;
  }
};

// Ended, with its daemon, when the run ends.
Big& BigOne() {
  static Big big;
  return big;
}

struct Small {
  Key root = NewKey();
  History h{ledger::testing::Genesis(root), {}, {}};
  std::string dir = TempFolder("velt-bench-small");
  std::unique_ptr<Daemon> daemon;
  std::vector<std::vector<event::Signed>> rounds;  // pre-signed events to append
  Small() {
    MakeCarrier(dir, h, root);
    daemon = std::make_unique<Daemon>(dir, dir + "/d.sock");
    // The parent carries over from round to round, so all the rounds form one chain starting at
    // the genesis, and an event's parent is always the one signed just before it.
    frame::ID parent = h.genesis.id;
    for (int r = 0; r < kRepetitions + 2; ++r) {
      rounds.emplace_back();
      for (int i = 0; i < kWrites; ++i) {
        rounds.back().push_back(Note(h.genesis, {parent}, root, std::nullopt, "appended"));
        parent = rounds.back().back().id;
      }
    }
  }
};

Small& SmallOne() {
  static Small small;
  return small;
}

// The first request after an outside write is measured with `status`, whose
// own work is that of the ledger it answers about, and with `get`, the
// lightest request, whose cost is nearly all the refresh (one event read back
// and its signature verified).
void StatusNothingMoved(benchmark::State& state) {
  Big& big = BigOne();
  for (auto _ : state) {
    // Twenty requests, the same count as in StatusAfterOutsideWrite, so the ratio of the two
    // totals is also the ratio per request.
    for (int i = 0; i < kRequests / 10; ++i) {
      benchmark::DoNotOptimize(big.conn->Ask("{\"op\":\"status\"}"));
    }
  }
}

void StatusAfterOutsideWrite(benchmark::State& state) {
  Big& big = BigOne();
  for (auto _ : state) {
    for (int i = 0; i < kRequests / 10; ++i) {
      // Signing, locking and storing are kept off the clock. Every timed request has exactly one
      // new outside write in front of it.
      state.PauseTiming();
      big.WriteOutside();
      state.ResumeTiming();
      benchmark::DoNotOptimize(big.conn->Ask("{\"op\":\"status\"}"));
    }
  }
}

void GetNothingMoved(benchmark::State& state) {
  Big& big = BigOne();
  // Asks for the genesis, whose id stays the same however far "main" moves, so the requested event
  // is equal in both get benchmarks.
  std::string line = "{\"op\":\"get\",\"id\":\"" + big.h.genesis.id.String() + "\"}";
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      benchmark::DoNotOptimize(big.conn->Ask(line));
    }
  }
}

void GetAfterOutsideWrite(benchmark::State& state) {
  Big& big = BigOne();
  std::string line = "{\"op\":\"get\",\"id\":\"" + big.h.genesis.id.String() + "\"}";
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      state.PauseTiming();
      big.WriteOutside();
      state.ResumeTiming();
      benchmark::DoNotOptimize(big.conn->Ask(line));
    }
  }
}

void FullLoad(benchmark::State& state) {
  Big& big = BigOne();
  carrier::Carrier& car = *big.outside;
  base::Bytes genesis = car.objects().Get(car.Anchor()).value();
  ledger::Reader read = [&car](const frame::ID& id) { return car.objects().Get(id); };
  std::vector<frame::ID> heads = {big.head};
  for (auto _ : state) {
    base::Result<ledger::Ledger> led = ledger::Load(genesis, read, heads);
    benchmark::DoNotOptimize(led.ok());
  }
}

// Splits 800 requests evenly: one connection sends all of them, eight send 100 each. The division
// is whole, so `connections` should divide 800, as main computes rates from the full number.
// Starting the threads and connecting are part of the timed work, for the daemon and the echo
// alike.
void RoundTrips(benchmark::State& state, const std::string& sock, const std::string& line,
                int connections) {
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      // Capturing by reference is sound because the threads are joined before the iteration ends.
      threads.emplace_back([&] {
        Conn conn(sock);
        for (int i = 0; i < kRequests * 4 / connections; ++i) {
          benchmark::DoNotOptimize(conn.Ask(line));
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
  }
}

// Also sent to the echo server, so both sides of the ratio receive the same bytes.
const std::string kStatus = "{\"op\":\"status\"}";

void StatusOne(benchmark::State& state) {
  RoundTrips(state, SmallOne().daemon->socket(), kStatus, 1);
}
void StatusEight(benchmark::State& state) {
  RoundTrips(state, SmallOne().daemon->socket(), kStatus, 8);
}
void EchoOne(benchmark::State& state) {
  // Created on the first repetition, ahead of the timed loop, and reused by the later ones.
  static Echo echo;
  RoundTrips(state, echo.socket(), kStatus, 1);
}
void EchoEight(benchmark::State& state) {
  static Echo echo;
  RoundTrips(state, echo.socket(), kStatus, 8);
}

void Append(benchmark::State& state) {
  Small& small = SmallOne();
  Conn conn(small.daemon->socket());
  size_t round = 0;
  for (auto _ : state) {
    for (const event::Signed& s : small.rounds[round % small.rounds.size()]) {
      // Turning the event into hex and building the request happen on the clock, together with the
      // round trip. The signing was done when Small was built.
      benchmark::DoNotOptimize(
          conn.Ask("{\"op\":\"append\",\"raw\":\"" + base::Hex(s.raw) + "\"}"));
    }
    ++round;
  }
}

void Write(benchmark::State& state) {
  Small& small = SmallOne();
  Conn conn(small.daemon->socket());
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      // Only an address is sent; unlike Append, no ready-signed event comes with the request.
      benchmark::DoNotOptimize(conn.Ask("{\"op\":\"write\",\"address\":\"home\"}"));
    }
  }
}

// The durable writes a write must make, each a 400-byte file written,
// synced, renamed into place and its folder synced: a new file in one folder
// (the event's object) and a file replaced in another (its branch's
// reference).
void DurableWrites(benchmark::State& state) {
  std::string dir = TempFolder("velt-bench-durable");
  std::filesystem::create_directory(dir + "/objects");
  std::filesystem::create_directory(dir + "/refs");
  // Both folders are opened once, outside the timing, so the loop pays for the file writes alone.
  base::Fd objects(base::OpenRetry((dir + "/objects").c_str(), O_RDONLY | O_DIRECTORY));
  base::Fd refs(base::OpenRetry((dir + "/refs").c_str(), O_RDONLY | O_DIRECTORY));
  std::string data(400, 'x');
  // Counts across iterations so that every object name is new, as Replace::kNo asks for. A run
  // starts in a fresh folder, so beginning again at new0 cannot clash.
  int made = 0;
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      std::ignore = base::WriteFileAt(objects.get(), dir, "new" + std::to_string(made++),
                                      base::AsBytes(data), base::Replace::kNo);
      std::ignore =
          base::WriteFileAt(refs.get(), dir, "replaced", base::AsBytes(data), base::Replace::kYes);
    }
  }
  std::filesystem::remove_all(dir);
}

// Each of 2,000 writes to the daemon over the 100,001-event ledger, timed
// alone: the slowest against the median (a write that folds the
// checkpoint is one of them), and the median in seconds.
std::pair<double, double> SlowestWriteOverMedian() {
  Big& big = BigOne();
  Conn conn(big.daemon->socket());
  std::vector<double> took;
  for (int i = 0; i < 2000; ++i) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(conn.Ask("{\"op\":\"write\",\"address\":\"home\"}"));
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (std::getenv("VELT_BENCH_SLOW") != nullptr) {
    for (size_t i = 0; i < took.size(); ++i) {
      if (took[i] > 0.01) {
        std::fprintf(stderr, "slow write %zu: %.1f ms\n", i, took[i] * 1e3);
      }
    }
  }
  std::sort(took.begin(), took.end());
  double median = took[took.size() / 2];
  return {took.back() / median, median};
}

// One iteration is one full round, and the Collector keeps the fastest of the five.
void Whole(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
}

BENCHMARK(StatusNothingMoved)->Apply(Whole);
BENCHMARK(StatusAfterOutsideWrite)->Apply(Whole);
BENCHMARK(GetNothingMoved)->Apply(Whole);
BENCHMARK(GetAfterOutsideWrite)->Apply(Whole);
BENCHMARK(FullLoad)->Apply(Whole);
BENCHMARK(StatusOne)->Apply(Whole);
BENCHMARK(StatusEight)->Apply(Whole);
BENCHMARK(EchoOne)->Apply(Whole);
BENCHMARK(EchoEight)->Apply(Whole);
BENCHMARK(Append)->Apply(Whole);
BENCHMARK(Write)->Apply(Whole);
BENCHMARK(DurableWrites)->Apply(Whole);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Collector;
  signal(SIGPIPE, SIG_IGN);
  velt::bench::Initialize(&argc, argv);
  velt::bench::BigOne();  // made before any timing
  velt::bench::SmallOne();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\ndaemon over its socket\n");
  collector.Ratio("status after one outside write / nothing moved:", "StatusAfterOutsideWrite",
                  "StatusNothingMoved", "target < 2");
  collector.Ratio("get after one outside write / nothing moved:", "GetAfterOutsideWrite",
                  "GetNothingMoved", "reported: one read-back signature check");
  double after = collector.seconds("GetAfterOutsideWrite") / velt::bench::kRequests;
  double load = collector.seconds("FullLoad");
  if (after > 0 && load > 0) {
    std::printf("%-58s %6.4fx  (target < 0.01; %.3f ms against %.1f ms of FullLoad)\n",
                "request after one outside write / full load, 100,001:", after / load, after * 1e3,
                load * 1e3);
  }
  collector.Ratio("status, one connection / echo:", "StatusOne", "EchoOne", "reported");
  collector.Ratio("status, eight connections / echo:", "StatusEight", "EchoEight", "reported");
  collector.Ratio("append / its two durable writes:", "Append", "DurableWrites", "reported");
  collector.Ratio("write / its two durable writes:", "Write", "DurableWrites", "target <= 1.2");
  auto [slowest, median] = velt::bench::SlowestWriteOverMedian();
  std::printf("%-58s %6.3fx  (target <= 10; median %.2f ms)\n",
              "daemon writes at 100,001: slowest of 2,000 / median:", slowest, median * 1e3);
  for (const char* name : {"StatusOne", "StatusEight", "Append", "Write"}) {
    double s = collector.seconds(name);
    int n =
        std::string(name).starts_with("Status") ? 4 * velt::bench::kRequests : velt::bench::kWrites;
    if (s > 0) {
      std::printf("%-58s %10.0f per second\n", name, n / s);
    }
  }
  benchmark::Shutdown();
  return 0;
}
