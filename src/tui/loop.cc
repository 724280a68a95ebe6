#include "tui/loop.h"

#include <algorithm>
#include <chrono>

#include "base/io.h"
#include "session/live.h"
#include "tui/keys.h"
#include "tui/panels.h"
#include "tui/render.h"
#include "tui/terminal.h"

namespace velt::tui {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kMeasureEvery{1000};

// Writes the leave string when it goes, before the guard that outlives it
// restores the settings.
class Leave {
 public:
  explicit Leave(int out) : out_(out) {}
  ~Leave() { std::ignore = base::WriteAll(out_, kLeaveScreen, "the terminal"); }
  Leave(const Leave&) = delete;
  Leave& operator=(const Leave&) = delete;

 private:
  int out_;
};

// Puts the events the ledger view shows into the model's window, asking
// for the window around them when they are past its edges.
void window(shell::Model& model, const Ui& ui, const Look& look, const Page& page) {
  const int n = bodyHeight(look.size.width, look.size.height, ui);
  const size_t shown = ledgerShown(model, n);
  const size_t older = ledgerOlder(model, ui.older, n);
  const size_t held_to = model.events_from + model.events.size();
  const size_t want_to = std::min(older + shown, model.events_total);
  if (older >= model.events_from && want_to <= held_to) {
    return;
  }
  // The window reaches as far on both sides of the page as it can.
  const size_t margin = (shell::kShownEvents - std::min(shown, shell::kShownEvents)) / 2;
  const size_t from = older > margin ? older - margin : 0;
  model.events = page(from);
  model.events_from = from;
}

}  // namespace

base::Error Run(int in, int out, const Say& say, const Snapshot& snapshot, const Page& page,
                const Watch& watch) {
  if (!isTerminal(in) || !isTerminal(out)) {
    return base::Error::New("the screen surface needs a terminal on both stdin and stdout");
  }
  std::string farewell(kLeaveScreen);
  VELT_ASSIGN_OR_RETURN(std::unique_ptr<term::TerminalGuard> guard, raw(in, out, farewell));
  Leave leave(out);
  VELT_TRY(base::WriteAll(out, kEnterScreen, "the terminal"));
  // Lines on standard error would be drawn over the screen.
  session::Live::ShowProgress({});

  shell::Model model = snapshot();
  Ui ui;
  Look look = detect(in, out);
  bool draw = true;
  Clock::time_point measured = Clock::now();
  std::string pending;  // bytes read and not yet decoded
  Clock::time_point first_at = measured;
  Clock::time_point watched = measured;
  while (true) {
    if (Clock::now() - watched >= kWatchEvery) {
      if (watch()) {
        model = snapshot();
        draw = true;
      }
      watched = Clock::now();
    }
    if (Clock::now() - measured > kMeasureEvery) {
      Look now = detect(in, out);
      if (now.size != look.size) {
        look = now;
        draw = true;
      }
      measured = Clock::now();
    }
    if (draw) {
      window(model, ui, look, page);
      VELT_TRY(base::WriteAll(out, Frame(look.size.width, look.size.height, look.colour, ui, model),
                              "the terminal"));
      draw = false;
    }
    // Asleep until a key comes or it is time to watch again; with a partial
    // key waiting, awake when its time runs out.
    auto until = [](Clock::time_point from, milliseconds after) {
      return after - std::chrono::duration_cast<milliseconds>(Clock::now() - from);
    };
    milliseconds wait = std::clamp(until(watched, kWatchEvery), milliseconds(1), kWatchEvery);
    if (!pending.empty()) {
      wait = std::clamp(until(first_at, milliseconds(kEscapeMillis + 1)), milliseconds(0), wait);
    }
    const bool was_empty = pending.empty();
    VELT_ASSIGN_OR_RETURN(Input got, readInput(in, wait, pending));
    if (got == Input::kEnded) {
      return base::Error::New("the terminal has ended; nothing more can be read from it");
    }
    if (got == Input::kBytes && was_empty) {
      first_at = Clock::now();
    }
    bool decoded = false;
    while (!pending.empty()) {
      bool expired = Clock::now() - first_at > milliseconds(kEscapeMillis);
      Decoded d = decode(pending, expired);
      if (d.consumed == 0) {
        break;
      }
      pending.erase(0, d.consumed);
      decoded = true;
      const int n = bodyHeight(look.size.width, look.size.height, ui);
      Stepped s =
          step(std::move(ui), d.key, say, Paging{ledgerShown(model, n), model.events_total});
      ui = std::move(s.ui);
      if (s.quit) {
        return {};
      }
      if (s.refresh) {
        // A sentence brought the ledgers up to date itself.
        watched = Clock::now();
        model = snapshot();
      }
    }
    if (decoded) {
      draw = true;
      look = detect(in, out);
      measured = Clock::now();
    }
  }
}

}  // namespace velt::tui
