// Boxes, the header, the reply, the prompt and the hints.
#include "tui/panels.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "shell/count.h"

namespace velt::tui {

namespace {

// Indexed by ui.view. mainTitle upper-cases these by plain arithmetic, so each name must stay
// within a to z: a space or a capital would turn into another character.
constexpr std::string_view kViewNames[kViews] = {"ledger", "sentence", "authority"};

// Appends the string n times, since "─" takes several bytes in UTF-8 and cannot be the fill
// character of a std::string. Zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// The end of a one-span line that fits in n cells, in whole characters:
// its start gives way first.
Line lastCells(const Line& l, size_t n) {
  // Needs at least one span. promptLine calls this only for a line wider than its room, which
  // therefore has one.
  const Span& s = l.spans.front();
  size_t width = s.width;
  size_t at = 0;
  while (width > n && at < s.text.size()) {
    base::Rune r = base::DecodeRune(std::string_view(s.text).substr(at));
    // Dropping a two-cell character can leave the result one cell short: with n = 3, "日本" goes
    // from 4 cells to 2. The min keeps the unsigned width from wrapping below zero.
    width -= std::min(width, static_cast<size_t>(cells(r.rune)));
    at += static_cast<size_t>(r.size);
  }
  Line out;
  out.spans.push_back(Span{s.text.substr(at), s.role, s.bold, width});
  return out;
}

}  // namespace

Rows frame(std::string_view title, Role role, Rows content, int a) {
  Rows out;
  out.reserve(content.size() + 2);
  Line shown = line(title, role, Bold::kYes);
  // The top rule spends 5 cells around the title: "╭─ " takes 3, the space after the title 1 and
  // "╮" 1. With a = 31 and "STANDING" (8 cells) the rule gets 18, and 3 + 8 + 1 + 18 + 1 = 31.
  if (static_cast<int>(shown.width()) > a - 5) {
    shown = shown.truncate(std::max(a - 5, 1));
  }
  int rule = std::max(a - static_cast<int>(shown.width()) - 5, 0);
  out.push_back(
      line("╭─ ", kQuiet).append(shown).add(fmt::format(" {}╮", repeat("─", rule)), kQuiet).pad(a));
  // The side borders "│ " and " │" take 4 cells, so callers fit their content to a - 4. Widths too
  // small for both borders count as no inner room instead of a negative one.
  const int inner = a < 5 ? 0 : a - 4;
  for (Line& l : content) {
    out.push_back(line("│ ", kQuiet).append(std::move(l).pad(inner)).add(" │", kQuiet));
  }
  out.push_back(line("╰" + repeat("─", a < 3 ? 0 : a - 2) + "╯", kQuiet).pad(a));
  return out;
}

Rows beside(Rows left, int left_width, Rows right, int right_width, int gap) {
  Rows out;
  size_t rows = std::max(left.size(), right.size());
  // The shorter side is filled up with empty lines, which pad then widens, so the right column
  // starts at the same cell in every row.
  left.resize(rows);
  right.resize(rows);
  out.reserve(rows);
  const std::string blanks(static_cast<size_t>(std::max(gap, 0)), ' ');
  for (size_t i = 0; i < rows; ++i) {
    Line row = std::move(left[i]).pad(left_width);
    row.add(blanks);
    row.append(std::move(right[i]).pad(right_width));
    out.push_back(std::move(row));
  }
  return out;
}

Line tabs(const Ui& ui) {
  Line out;
  for (int v = 0; v < kViews; ++v) {
    if (v > 0) {
      out.add("     ");
    }
    if (v == ui.view && !ui.menu) {
      out.add(fmt::format("▸ {} {}", v + 1, kViewNames[v]), kTitle, Bold::kYes);
    } else {
      // The two leading blanks stand where "▸ " would, so the tabs keep their places when the view
      // changes. With the menu open no tab is marked.
      out.add(fmt::format("  {} {}", v + 1, kViewNames[v]), kQuiet, Bold::kYes);
    }
  }
  return out;
}

Line tally(const Model& m) {
  return Line()
      .add(shell::countOf(m.accepted, "accepted event"), kVerified, Bold::kYes)
      .add("  ·  ", kQuiet)
      .add(shell::countOf(m.pending, "pending event"), kWaiting, Bold::kYes)
      .add("  ·  ", kQuiet)
      .add(shell::countOf(m.rejected, "rejected event"), kIrreversible, Bold::kYes)
      .add("  ·  ", kQuiet)
      .add(shell::countOf(m.heads, "head"), kIdentifier, Bold::kYes);
}

Line shortTally(const Model& m) {
  return Line()
      .add(fmt::format("{} accepted", m.accepted), kVerified, Bold::kYes)
      .add("  ·  ", kQuiet)
      .add(fmt::format("{} pending", m.pending), kWaiting, Bold::kYes)
      .add("  ·  ", kQuiet)
      .add(fmt::format("{} rejected", m.rejected), kIrreversible, Bold::kYes);
}

Rows header(const Model& m, const Ui& ui, int a) {
  Line first = line("◇ VELT", kTitle, Bold::kYes).add("  PERSONAL EVENT LEDGER");
  Line second;
  if (!m.ledger.empty()) {
    first.add("  ·  ledger ", kQuiet)
        .add(m.ledger, kTitle, Bold::kYes)
        .add("  ·  anchor ", kQuiet)
        .add(m.anchor, kIdentifier, Bold::kYes)
        .add("  ·  custody ", kQuiet)
        .add(m.custody, kAuthority, Bold::kYes);
    // The box leaves a - 4 cells for text, so the long tally, which also counts the heads, gets at
    // least 71. Either way the content is three lines and the box five, which fixedHeight in
    // render.cc counts on.
    second = a > 74 ? tally(m) : shortTally(m);
  } else {
    first.add("  ·  ", kQuiet).add("no ledger open", kWaiting);
    second = line("vault ", kQuiet).add(m.vault, kTitle, Bold::kYes);
  }
  return frame("VELT", kTitle, {first, second, tabs(ui)}, a);
}

Line field(std::string_view label, std::string_view value, Role role) {
  size_t w = cells(label);
  std::string padded(label);
  // Measures the label in cells, not bytes, so values line up under each other: "anchor" (6 cells)
  // gets 5 blanks. A label of 11 cells or more still gets one blank, and its value starts further
  // right.
  padded.append(w < 11 ? 11 - w : 1, ' ');
  return line(padded, kQuiet).add(value, role, Bold::kYes);
}

Rows replyBody(const Ui& ui, int m) {
  Rows out;
  if (ui.reply.empty()) {
    return out;
  }
  const Role role = ui.reply_err ? kIrreversible : kVerified;
  const size_t total = ui.reply.size();
  const size_t most = static_cast<size_t>(std::max(m, 0));
  for (size_t i = 0; i < total && i < most; ++i) {
    // The last permitted line becomes the count, which includes the line it replaces. With 6 reply
    // lines and m = 4, three are shown and the fourth counts 6 - 4 + 1 = 3 more.
    if (total > most && i + 1 == most) {
      out.push_back(line("… " + shell::countOf(total - most + 1, "more line"), kQuiet));
    } else {
      out.push_back(line(ui.reply[i], role));
    }
  }
  return out;
}

Line promptLine(const Ui& ui, int a) {
  Line out = line("› ", kTitle, Bold::kYes);
  if (!ui.menu && ui.input.empty()) {
    out.add("say a sentence, or / for the list", kQuiet);
  } else {
    Line typed = ui.menu ? line("/" + ui.query, kWaiting) : line(ui.input);
    // Longer than the line: the start gives way to "…", so that the end
    // being typed stays in sight beside the cursor.
    const int room = a - 3;  // after "› " and before "█"
    // One cell of the room goes to "…". With a = 20 the room is 17, so a 30-cell text shows "…"
    // and its last 16 cells, and 2 + 1 + 16 + 1 fills the 20. With a room of 1 or less the text
    // goes in whole and the final truncate cuts it from the right.
    if (room > 1 && typed.width() > static_cast<size_t>(room)) {
      out.add("…", kQuiet).append(lastCells(typed, static_cast<size_t>(room) - 1));
    } else {
      out.append(std::move(typed));
    }
  }
  return out.add("█", kWaiting, Bold::kYes).truncate(a);
}

Line hints(const Ui& ui, int a) {
  Line out;
  // Both wordings name the same keys; below 48 cells the explanations shrink. The closing truncate
  // holds whichever row was chosen to a cells.
  if (ui.menu && a >= 48) {
    out.add("  type to find", kQuiet)
        .add("   ↑↓ move", kIdentifier)
        .add("   enter choose", kVerified)
        .add("   esc close", kQuiet);
  } else if (ui.menu) {
    out.add("  type to find", kQuiet)
        .add("  ↑↓", kIdentifier)
        .add("  enter", kVerified)
        .add("  esc", kQuiet);
  } else if (a >= 48) {
    out.add("  tab or ←→ view", kQuiet)
        .add("   / sentences", kTitle)
        .add("   1–3 jump", kQuiet)
        .add("   \"go\" leaves", kQuiet);
  } else {
    out.add("  tab view", kQuiet).add("  / sentences", kTitle).add("  go leaves", kQuiet);
  }
  return out.truncate(a);
}

std::string mainTitle(const Ui& ui) {
  if (ui.menu) {
    return "SENTENCES · 8 VERBS";
  }
  // The clamp keeps a view outside the range from reading past the names.
  std::string name(kViewNames[std::clamp(ui.view, 0, kViews - 1)]);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  return name;
}

}  // namespace velt::tui
