// Redrawing the full screen after a key: Lines and Frame of a 200 x 60
// terminal in colour, with 40 events, a waiting sentence and the sentence
// menu open, against writing a picture's worth of bytes to a pipe that a
// reader empties, measured in the same run; and, reported, against the write
// alone into a pipe that nobody reads meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "base/io.h"
#include "bench_util.h"
#include "tui/render.h"
#include "tui/tui_test_util.h"

namespace velt::bench {
namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 60;

// The test ledger "home" grown to 40 events, with room reserved, a
// waiting sentence and one grant.
shell::Model Model() {
  shell::Model m = tui::testing::Home();
  m.accepted = 412;
  m.reserved = "2 GB";
  m.used = "1.2 MB";
  m.events.clear();
  for (int i = 0; i < 40; ++i) {
    m.events.push_back({"911d6c7b", "accepted", "note", "notes/kitchen/" + std::to_string(i),
                        "descaled the kettle — and the “good” mug, 日本 " + std::to_string(i),
                        "dfe9739b", "the ledger's own owner"});
  }
  m.draft = shell::DraftItem{"write at notes: the last one", "notes",   "note", 12,
                             "the ledger's own owner",       "911d6c7b"};
  m.authority = {{"0a1b2c3d", "abababab…", "notes", "may note"}};
  return m;
}

tui::Ui MenuOpen() {
  tui::Ui ui;
  ui.menu = true;
  ui.query = "e";
  ui.pick = 3;
  ui.input = "write at notes: the last one";
  return ui;
}

const std::string& Picture() {
  static const std::string picture =
      tui::Frame(kWidth, kHeight, tui::Colour::kOn, MenuOpen(), Model());
  return picture;
}

void Redraw(benchmark::State& state) {
  const shell::Model m = Model();
  const tui::Ui ui = MenuOpen();
  for (auto _ : state) {
    std::string picture = tui::Frame(kWidth, kHeight, tui::Colour::kOn, ui, m);
    benchmark::DoNotOptimize(picture.data());
  }
}

void LinesOnly(benchmark::State& state) {
  const shell::Model m = Model();
  const tui::Ui ui = MenuOpen();
  for (auto _ : state) {
    tui::Rows rows = tui::Lines(kWidth, kHeight, ui, m);
    benchmark::DoNotOptimize(rows.data());
  }
}

// A pipe's reading and writing ends; neither is valid when there is none.
std::pair<base::Fd, base::Fd> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return {};
  }
  return {base::Fd(fds[0]), base::Fd(fds[1])};
}

// The same number of bytes written to a pipe, in one write as the screen
// writes a picture, while a reader on another thread takes them out as a
// terminal takes its pictures.
void PipeWrite(benchmark::State& state) {
  auto [in, out] = NewPipe();
  if (!out.valid()) {
    state.SkipWithError("no pipe");
    return;
  }
  std::thread reader([&in = in] {
    std::vector<char> buf(1 << 16);
    while (::read(in.get(), buf.data(), buf.size()) > 0) {
    }
  });
  const std::string& picture = Picture();
  for (auto _ : state) {
    if (base::WriteAll(out.get(), picture, "pipe")) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  out = base::Fd();
  reader.join();
}

// The writing alone: the pipe is made as large as it may be and emptied,
// with the clock stopped, before it fills, so nothing waits on a reader.
void PipeWriteAlone(benchmark::State& state) {
  auto [in, out] = NewPipe();
  if (!out.valid()) {
    state.SkipWithError("no pipe");
    return;
  }
  int room = ::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);
  if (room < 0) {
    room = ::fcntl(out.get(), F_GETPIPE_SZ);
  }
  const std::string& picture = Picture();
  std::vector<char> drain(static_cast<size_t>(room));
  size_t held = 0;
  for (auto _ : state) {
    // Half the room: a write that does not fill its last page leaves the
    // rest of that page unused.
    if (held + picture.size() > static_cast<size_t>(room) / 2) {
      state.PauseTiming();
      while (held > 0) {
        ssize_t n = ::read(in.get(), drain.data(), drain.size());
        held -= n > 0 ? std::min(held, static_cast<size_t>(n)) : held;
      }
      state.ResumeTiming();
    }
    if (base::WriteAll(out.get(), picture, "pipe")) {
      state.SkipWithError("the write failed");
      break;
    }
    held += picture.size();
  }
}

BENCHMARK(Redraw)->Repetitions(5);
BENCHMARK(LinesOnly)->Repetitions(5);
BENCHMARK(PipeWrite)->Repetitions(5);
BENCHMARK(PipeWriteAlone)->Repetitions(5);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Collector;
  velt::bench::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nfull screen, 200 x 60, 40 events, a waiting sentence, the menu open (%zu bytes)\n",
              velt::bench::Picture().size());
  collector.Ratio("Frame / writing its bytes to a pipe:", "Redraw", "PipeWrite", "target < 20");
  collector.Ratio("Lines / writing its bytes to a pipe:", "LinesOnly", "PipeWrite", "reported");
  collector.Ratio("Frame / the write alone, nobody reading:", "Redraw", "PipeWriteAlone",
                  "reported");
  return 0;
}
