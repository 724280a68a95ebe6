/*
 * Turns the model, the screen state and the terminal's size into one string that repaints the
 * whole screen. Frame asks Lines for the rows; Lines picks one of four layouts by size, has it
 * assemble the panels, and cuts the result to the window before Frame adds the colours. bodyHeight
 * repeats the choice of layout and the height of the main panel without drawing, so that the key
 * loop knows how many ledger events fit and can load them before calling Frame. Nothing is kept
 * between frames but a table of escape sequences.
 */
#include "tui/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "shell/grammar.h"
#include "tui/panels.h"

namespace velt::tui {

namespace {

// One 24-bit text colour. opening writes the three parts as decimal numbers, and a role's value is
// its index in the table below, whose entry 0 only fills the place.
struct RGB {
  uint8_t r, g, b;
};

// The colours of roles 1 to 6.
constexpr std::array<RGB, 7> kColours = {{{0, 0, 0},
                                          {46, 90, 172},
                                          {217, 152, 0},
                                          {0, 155, 149},
                                          {196, 70, 45},
                                          {91, 127, 44},
                                          {139, 88, 184}}};

// Counts the borders, so the panel's text has 27 cells.
constexpr int kWideStanding = 31;  // the standing panel's width

// The prompt's box and the hints under it.
void foot(const Ui& ui, int c, Rows& out) {
  // The prompt is fitted to the inside of the box, 4 cells narrower, so that it shortens its own
  // start and keeps the cursor; cutting at the border would lose the end being typed. The foot is
  // four rows in all.
  Rows prompt = frame("SAY ONE SENTENCE", kTitle, {promptLine(ui, c - 4)}, c);
  out.insert(out.end(), prompt.begin(), prompt.end());
  out.push_back(hints(ui, c));
}

// The reply in its box and an empty line after it, when there is a reply.
void replyBox(const Rows& reply, const Ui& ui, int c, Rows& out) {
  if (reply.empty()) {
    return;
  }
  // Takes three rows more than the reply: two rules and the empty line. That is the difference
  // between 16 and 13 in fixedHeight.
  Rows box = frame("VELT SAYS", ui.reply_err ? kIrreversible : kVerified, reply, c);
  out.insert(out.end(), box.begin(), box.end());
  out.emplace_back();
}

// What the header, the boxes' rules, the prompt and the hints take of the
// height, with the reply box of r lines when there is a reply, and the free
// last line.
int fixedHeight(size_t r) { return (r == 0 ? 13 : static_cast<int>(r) + 16) + 1; }

// The lines of the reply box in a layout that gives it m.
size_t replyLines(const Ui& ui, size_t m) { return std::min(ui.reply.size(), m); }

// The main panel's height in each layout.
int wideBody(const Ui& ui, int height) {
  return std::clamp(height - fixedHeight(replyLines(ui, 4)), 6, 13);
}
int mediumBody(const Ui& ui, int height) {
  // At height 22, the least for this layout, the panel has 8 lines, or 2 beside a three-line
  // reply.
  return std::min(std::max(height - fixedHeight(replyLines(ui, 3)), 1), 13);
}
int narrowBody(const Ui& ui, int height) {
  // The 8 are three heading rows, two empty lines, the prompt, the hints and the free last line.
  // At height 15 with a two-line reply the body gets 5.
  return std::clamp(height - static_cast<int>(replyLines(ui, 2)) - 8, 3, 10);
}

enum class Layout { kWide, kMedium, kNarrow, kTiny };

// A width below 1 counts as 80 and a height below 1 as 26.
Layout layoutFor(int& width, int& height) {
  // Written through the references, so that the callers compute their heights and widths from the
  // same replaced values.
  if (width < 1) {
    width = 80;
  }
  if (height < 1) {
    height = 26;
  }
  if (width >= 96 && height >= 27) {
    return Layout::kWide;
  }
  if (width >= 58 && height >= 22) {
    return Layout::kMedium;
  }
  // Comes after the two larger layouts, so a wide but low window ends up here too: 120 by 20 is
  // narrow, 120 by 14 tiny.
  if (width < 34 || height < 15) {
    return Layout::kTiny;
  }
  return Layout::kNarrow;
}

}  // namespace

namespace {

// The escape sequence that starts a look, empty for plain text: for every
// role and boldness, made once.
const std::string& opening(Role role, bool bold) {
  static const auto table = [] {
    std::array<std::array<std::string, 2>, kColours.size() + 1> t;
    for (size_t r = 0; r < t.size(); ++r) {
      for (size_t b = 0; b < 2; ++b) {
        std::string codes = b == 1 ? "1" : "";
        // Bold and colour share one sequence, joined by ";": bold role 1 gives "1;38;2;46;90;172".
        // A role with neither colour nor dimming, when not bold, keeps an empty string, which
        // paintInto takes as plain text.
        if (r == static_cast<size_t>(kQuiet)) {
          codes += codes.empty() ? "2" : ";2";
        } else if (r >= 1 && r <= 6) {
          codes += fmt::format("{}38;2;{};{};{}", codes.empty() ? "" : ";", kColours[r].r,
                               kColours[r].g, kColours[r].b);
        }
        t[r][b] = codes.empty() ? "" : "\x1b[" + codes + "m";
      }
    }
    return t;
  }();
  static const std::string none;
  // A role outside the table is drawn plain. The empty string is static because a reference to it
  // is returned.
  if (role < 0 || static_cast<size_t>(role) >= table.size()) {
    return none;
  }
  return table[static_cast<size_t>(role)][bold ? 1 : 0];
}

void paintInto(std::string& out, std::string_view text, Role role, bool bold, Colour colour) {
  const std::string& open = opening(role, bold);
  if (colour == Colour::kOff || open.empty()) {
    out.append(text);
    return;
  }
  out += open;
  out.append(text);
  // Resets after each styled span, so that its look does not run on into the next span or row.
  out += "\x1b[0m";
}

}  // namespace

std::string paint(std::string_view text, Role role, bool bold, Colour colour) {
  std::string out;
  paintInto(out, text, role, bold, colour);
  return out;
}

Rows wide(const shell::Model& m, const Ui& ui, int c, int height) {
  // The limit of 4 must match the one in wideBody, which sets aside rows for the same reply; if
  // they differ, the rows no longer add up to the height. The medium and narrow layouts pair their
  // limits of 3 and 2 in the same way.
  Rows reply = replyBody(ui, 4);
  Rows standing = standingLines(m);
  const int e = wideBody(ui, height);
  Rows out = header(m, ui, c);
  out.emplace_back();
  // What the standing panel and the one-cell gap leave. Both bodies are fitted to the same e, so
  // the two boxes end on the same row.
  const int main_width = c - kWideStanding - 1;
  Rows panels =
      beside(frame(mainTitle(ui), kTitle, mainBody(m, ui, e), main_width), main_width,
             frame("STANDING", kIdentifier, standingBody(std::move(standing), e), kWideStanding),
             kWideStanding, 1);
  out.insert(out.end(), panels.begin(), panels.end());
  out.emplace_back();
  replyBox(reply, ui, c, out);
  foot(ui, c, out);
  return out;
}

Rows medium(const shell::Model& m, const Ui& ui, int c, int height) {
  Rows reply = replyBody(ui, 3);
  Rows out = header(m, ui, c);
  out.emplace_back();
  // Has no standing panel, so the main one takes the full width.
  Rows panel = frame(mainTitle(ui), kTitle, mainBody(m, ui, mediumBody(ui, height)), c);
  out.insert(out.end(), panel.begin(), panel.end());
  out.emplace_back();
  replyBox(reply, ui, c, out);
  foot(ui, c, out);
  return out;
}

Rows narrow(const shell::Model& m, const Ui& ui, int c, int height) {
  Rows out;
  Line top = line("◇ VELT", kTitle, Bold::kYes);
  if (!m.ledger.empty()) {
    top.add("  ledger ", kQuiet)
        .add(m.ledger, kTitle, Bold::kYes)
        .add("  ·  head ", kQuiet)
        .add(m.head, kIdentifier, Bold::kYes);
  } else {
    top.add("  no ledger open", kWaiting);
  }
  out.push_back(std::move(top).truncate(c));
  out.push_back(shortTally(m).truncate(c));
  out.push_back(tabs(ui).truncate(c));
  out.emplace_back();
  Rows reply = replyBody(ui, 2);
  const int e = narrowBody(ui, height);
  // The sentence view has its own body for this width, but an open menu goes before it and is
  // drawn by mainBody.
  Rows body = !ui.menu && ui.view == 1 ? narrowSentenceBody(m, e) : mainBody(m, ui, e);
  for (const Line& l : body) {
    out.push_back(line("│ ", kQuiet).append(l.truncate(c < 3 ? 0 : c - 2)));
  }
  out.emplace_back();
  for (const Line& l : reply) {
    out.push_back(l.truncate(c));
  }
  out.push_back(promptLine(ui, c));
  out.push_back(hints(ui, c));
  return out;
}

Rows tiny(const shell::Model& m, const Ui& ui, int c) {
  Rows out;
  if (ui.menu) {
    std::vector<size_t> found = matching(ui.query);
    if (!found.empty()) {
      // highlighted holds the pick within the matches, and the list is not empty here, so the
      // index is valid.
      const shell::SentenceForm& f = shell::kSentences[found[highlighted(ui, found.size())]];
      out = {line("VELT", kTitle, Bold::kYes)
                 .add(fmt::format(" · {} sentences", found.size()), kQuiet),
             line("▸ " + std::string(f.form), f.role, Bold::kYes), line(f.gloss, kQuiet),
             line("type to find · ↑↓ · enter", kQuiet)};
    } else {
      out = {line("VELT", kTitle, Bold::kYes).add(" · sentences", kQuiet),
             line("NO SENTENCE", kIrreversible, Bold::kYes), line("find: " + ui.query, kWaiting),
             line("backspace · esc", kQuiet)};
    }
  } else {
    Line top = line("VELT", kTitle, Bold::kYes);
    if (!m.ledger.empty()) {
      top.add(" · ", kQuiet).add(m.ledger, kTitle).add(" · ", kQuiet).add(m.head, kIdentifier);
    } else {
      top.add(" · no ledger open", kWaiting);
    }
    out.push_back(std::move(top));
    // There is room for one line only: the first of the reply takes the place of the tally.
    if (!ui.reply.empty()) {
      out.push_back(line(ui.reply[0], ui.reply_err ? kIrreversible : kVerified));
    } else {
      out.push_back(tally(m));
    }
    out.push_back(promptLine(ui, c));
    out.push_back(line("/ sentences · go leaves", kQuiet));
  }
  for (Line& l : out) {
    l = std::move(l).truncate(c);
  }
  return out;
}

// Must choose as Lines does, or the caller pages by a different count than is drawn. The sizes are
// copies, so layoutFor's replacements stay local. The tiny layout has no body and gives 0.
int bodyHeight(int width, int height, const Ui& ui) {
  switch (layoutFor(width, height)) {
    case Layout::kWide:
      return wideBody(ui, height);
    case Layout::kMedium:
      return mediumBody(ui, height);
    case Layout::kNarrow:
      return narrowBody(ui, height);
    case Layout::kTiny:
      break;
  }
  return 0;
}

Rows Lines(int width, int height, const Ui& given, const shell::Model& m) {
  const Layout layout = layoutFor(width, height);
  // Leaves the last column free, since a terminal that has just filled it holds back the wrap, and
  // the erase that Frame sends next could hit that last character. Wide windows stop at 116 cells.
  const int c = std::clamp(width - 1, 1, 116);
  Ui ui = given;
  ui.view = std::clamp(ui.view, 0, kViews - 1);
  Rows out;
  switch (layout) {
    case Layout::kWide:
      out = wide(m, ui, c, height);
      break;
    case Layout::kMedium:
      out = medium(m, ui, c, height);
      break;
    case Layout::kTiny:
      out = tiny(m, ui, c);
      break;
    case Layout::kNarrow:
      out = narrow(m, ui, c, height);
      break;
  }
  // Frame ends each row with a line break, so a row on the window's last line would scroll the
  // picture up by one.
  if (height > 1 && out.size() > static_cast<size_t>(height - 1)) {
    out.resize(static_cast<size_t>(height - 1));
  }
  for (Line& l : out) {
    l = std::move(l).truncate(c);
  }
  return out;
}

std::string Frame(int width, int height, Colour colour, const Ui& ui, const shell::Model& m) {
  // Goes to the top left and draws over the previous picture instead of clearing first, which
  // would show an empty screen for a moment.
  std::string out = "\x1b[H";
  out.reserve(16384);
  for (const Line& l : Lines(width, height, ui, m)) {
    for (const Span& s : l.spans) {
      paintInto(out, s.text, s.role, s.bold, colour);
    }
    // Erases what a longer earlier row left to the right; the "\x1b[J" after the loop does the
    // same for rows below a shorter picture.
    out += "\x1b[K\r\n";
  }
  out += "\x1b[J";
  return out;
}

}  // namespace velt::tui
