// Any bytes typed on the screen's terminal: decoding always moves on once
// the escape time is over, a typed character is exactly the bytes it came
// from, every key leaves the screen's state in range (the ledger view
// scrolled within the ledger), and every picture of that state, with the
// same bytes shown as an event, fits its terminal.
//
// The first two bytes are the terminal's width and height; the rest is
// what was typed.
#include <string>

#include "base/utf8.h"
#include "promise.h"
#include "shell/grammar.h"
#include "tui/keys.h"
#include "tui/panels.h"
#include "tui/render.h"
#include "tui/step.h"

using velt::fuzz::Promise;
namespace tui = velt::tui;

namespace {

void checkKey(std::string_view bytes, bool expired, const tui::Decoded& d) {
  Promise(d.consumed <= bytes.size(), "never more than there is");
  Promise(!expired || bytes.empty() || d.consumed > 0, "once the time is over, always on");
  if (d.key.kind == tui::KeyKind::kChar) {
    Promise(d.key.text == bytes.substr(0, d.consumed), "a character is its own bytes");
    velt::base::Rune r = velt::base::DecodeRune(d.key.text);
    Promise(r.rune != velt::base::kRuneError && static_cast<size_t>(r.size) == d.consumed,
            "a character is one whole character");
    Promise(r.rune >= 0x20 && r.rune != 0x7F, "a typed character is no control");
  } else {
    Promise(d.key.text.empty(), "only characters have text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int width = data[0];
  const int height = data[1];
  std::string_view typed = velt::fuzz::Text(data + 2, size - 2);

  velt::shell::Model m;
  m.vault = std::string(typed);
  m.ledger = "home";
  m.head = "911d6c7b";
  m.heads = 1;
  m.open = true;
  m.events.push_back({"911d6c7b", "accepted", "note", std::string(typed), std::string(typed), "",
                      std::string(typed)});
  m.events_total = 1 + typed.size() % 64;

  tui::Ui ui;
  tui::Say say = [](const std::string& line) { return tui::Said{line + "\nsaid", false, {}}; };
  std::string pending(typed);
  size_t steps = 0;
  while (!pending.empty()) {
    tui::Decoded d = tui::decode(pending, false);
    checkKey(pending, false, d);
    if (d.consumed == 0) {
      d = tui::decode(pending, true);
      checkKey(pending, true, d);
    }
    Promise(tui::decode(pending, false).consumed == 0 || d.consumed > 0, "decoding repeats");
    pending.erase(0, d.consumed);
    const tui::Paging paging{tui::ledgerShown(m, tui::bodyHeight(width, height, ui)),
                             m.events_total};
    ui = tui::step(std::move(ui), d.key, say, paging).ui;
    Promise(ui.older < m.events_total, "the ledger view scrolled within the ledger");
    Promise(ui.view >= 0 && ui.view < tui::kViews, "a view that exists");
    Promise(ui.pick >= 0 && ui.pick < static_cast<int>(velt::shell::kSentences.size()),
            "a highlight among the sentences");
    Promise(ui.menu || ui.query.empty(), "no query without the menu");
    if (++steps % 16 == 0 || pending.empty()) {
      tui::Rows rows = tui::Lines(width, height, ui, m);
      const int w = width < 1 ? 80 : width;
      const int h = height < 1 ? 26 : height;
      const size_t c = static_cast<size_t>(std::min(std::max(w - 1, 1), 116));
      Promise(h <= 1 || rows.size() <= static_cast<size_t>(h - 1), "the last line stays free");
      for (const tui::Line& l : rows) {
        Promise(l.width() <= c, "no line wider than the content");
        for (const tui::Span& s : l.spans) {
          for (char ch : s.text) {
            Promise(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F,
                    "no control byte reaches the terminal");
          }
        }
      }
    }
  }
  return 0;
}
