/*
 * Turns one key into the next state of the screen. An interrupt is looked at first, so it quits
 * even with the menu open; an open menu then takes the key for itself, and otherwise the key edits
 * the input, changes the view or scrolls the ledger. Enter outside the menu runs the sentence
 * through the callback, and the result then asks for a refresh and carries the sentence's wish to
 * quit.
 */
#include "tui/step.h"

#include <algorithm>

#include "base/utf8.h"
#include "shell/grammar.h"
#include "tui/panels.h"

namespace velt::tui {

namespace {

// Removes the last character, not only its last byte.
void dropLast(std::string& text) {
  if (text.empty()) {
    return;
  }
  size_t start = text.size() - 1;
  // Goes back over UTF-8 continuation bytes, at most 4 bytes from the end. In "a日", 4 bytes long,
  // it stops at 1; the decoded size of 3 reaches the end exactly, and "a" is left.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (start + static_cast<size_t>(base::DecodeRune(std::string_view(text).substr(start)).size) !=
      text.size()) {
    start = text.size() - 1;  // not one whole character: drop the byte alone
  }
  text.resize(start);
}

void closeMenu(Ui& ui) {
  ui.menu = false;
  ui.query.clear();
  ui.pick = 0;
}

void inMenu(Ui& ui, const Key& key) {
  switch (key.kind) {
    case KeyKind::kChar:
      ui.query += key.text;
      ui.pick = 0;
      return;
    case KeyKind::kBackspace:
      dropLast(ui.query);
      ui.pick = 0;
      return;
    case KeyKind::kUp:
    case KeyKind::kDown: {
      int n = static_cast<int>(matching(ui.query).size());
      if (n == 0) {
        return;
      }
      int at = static_cast<int>(highlighted(ui, static_cast<size_t>(n)));
      // Adding n - 1 steps back without going below 0: of 3 matches, up from 0 gives 2, and down
      // from 2 gives 0.
      ui.pick = (at + (key.kind == KeyKind::kUp ? n - 1 : 1)) % n;
      return;
    }
    case KeyKind::kEnter: {
      std::vector<size_t> found = matching(ui.query);
      if (!found.empty()) {
        const shell::SentenceForm& f = shell::kSentences[found[highlighted(ui, found.size())]];
        ui.view = f.view;
        // The sentence is not said yet, only begun in the input for the user to finish.
        ui.input = std::string(shell::Stem(f.form));
      }
      closeMenu(ui);
      return;
    }
    case KeyKind::kEscape:
      closeMenu(ui);
      return;
    default:
      return;
  }
}

// The ledger view after a paging key: never past the page that ends at the
// genesis, never before the newest.
void scroll(Ui& ui, KeyKind kind, const Paging& paging) {
  const size_t page = std::max<size_t>(paging.page, 1);
  const size_t last = paging.total > page ? paging.total - page : 0;
  // The total or the page may have changed since the last key, so the old place is held to the
  // limit first. With 50 events and a page of 2 the limit is 48.
  ui.older = std::min(ui.older, last);
  switch (kind) {
    case KeyKind::kPageUp:
      ui.older = std::min(ui.older + page, last);
      break;
    case KeyKind::kPageDown:
      ui.older = ui.older > page ? ui.older - page : 0;
      break;
    case KeyKind::kHome:
      ui.older = last;
      break;
    case KeyKind::kEnd:
      ui.older = 0;
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<std::string> splitReply(std::string_view text) {
  while (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  std::vector<std::string> lines;
  if (text.empty()) {
    return lines;
  }
  size_t at = 0;
  while (true) {
    size_t end = text.find('\n', at);
    // Without a further newline the length npos takes the rest of the text. Empty lines inside a
    // reply are kept; only those at its end were removed.
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) {
      return lines;
    }
    at = end + 1;
  }
}

Stepped step(Ui ui, const Key& key, const Say& say, const Paging& paging) {
  Stepped out;
  if (key.kind == KeyKind::kInterrupt) {
    out.ui = std::move(ui);
    out.quit = true;
    return out;
  }
  if (ui.menu) {
    inMenu(ui, key);
    out.ui = std::move(ui);
    return out;
  }
  const bool empty = ui.input.empty();
  switch (key.kind) {
    case KeyKind::kChar:
      if (empty && (key.text == "1" || key.text == "2" || key.text == "3")) {
        ui.view = key.text[0] - '1';
      } else if (empty && (key.text == "/" || key.text == "?")) {
        ui.menu = true;
        ui.query.clear();
        ui.pick = 0;
      } else {
        ui.input += key.text;
      }
      break;
    case KeyKind::kEnter: {
      std::string said(base::TrimSpace(ui.input));
      if (said.empty()) {
        break;
      }
      // `said` is a string of its own, so clearing the input leaves it whole. The ledger view
      // returns to the newest events, whatever the sentence does.
      ui.input.clear();
      ui.older = 0;
      Said r = say(said);
      if (r.err) {
        ui.reply = {"no — " + r.err.Message()};
        ui.reply_err = true;
      } else {
        ui.reply = splitReply(r.reply);
        ui.reply_err = false;
      }
      out.quit = r.quit;
      out.refresh = true;
      break;
    }
    case KeyKind::kBackspace:
      dropLast(ui.input);
      break;
    case KeyKind::kEscape:
      ui.input.clear();
      ui.reply.clear();
      ui.reply_err = false;
      break;
    case KeyKind::kTab:
    case KeyKind::kRight:
      if (empty) {
        ui.view = (ui.view + 1) % kViews;
      }
      break;
    case KeyKind::kLeft:
      if (empty) {
        // Among three views, two steps forward are one step back: 0 goes to 2.
        ui.view = (ui.view + 2) % kViews;
      }
      break;
    case KeyKind::kPageUp:
    case KeyKind::kPageDown:
    case KeyKind::kHome:
    case KeyKind::kEnd:
      if (ui.view == 0) {
        scroll(ui, key.kind, paging);
      }
      break;
    default:
      break;
  }
  out.ui = std::move(ui);
  return out;
}

}  // namespace velt::tui
