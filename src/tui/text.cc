#include "tui/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>

#include "base/utf8.h"
#include "term/escape.h"

namespace velt::tui {

namespace {

// Whether every byte is printable ASCII: such text needs no work.
bool plainASCII(std::string_view text) {
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) {
      return false;
    }
  }
  return true;
}

// The cells a terminal gives a character, as Unicode's width data says
// (utf8proc): 2 for wide East Asian characters and emoji, 0 for controls,
// combining marks and characters of no width. A spacing mark (Mc), to which
// that data gives none, takes a cell of its own on the terminal and is
// counted so: a line counted short would push past its panel's border.
int cellsOf(char32_t c) {
  if (c > 0x10FFFF) {
    return 1;
  }
  const auto u = static_cast<utf8proc_int32_t>(c);
  const int w = utf8proc_charwidth(u);
  if (w == 0 && utf8proc_category(u) == UTF8PROC_CATEGORY_MC) {
    return 1;
  }
  return w < 0 ? 0 : w;
}

// The cells of every character of the Basic Multilingual Plane, looked up
// once: a picture asks for thousands of them.
const std::array<uint8_t, 0x10000>& bmpCells() {
  static const auto table = [] {
    std::array<uint8_t, 0x10000> t{};
    for (char32_t c = 0; c < 0x10000; ++c) {
      t[c] = static_cast<uint8_t>(cellsOf(c));
    }
    return t;
  }();
  return table;
}

}  // namespace

int cells(char32_t c) { return c < 0x10000 ? bmpCells()[c] : cellsOf(c); }

namespace {

// The first character of `s`: the well-formed sequences of one to three
// bytes here, everything else as the forgiving decoder reads it.
base::Rune next(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  if (s.size() >= 2) {
    auto b1 = static_cast<unsigned char>(s[1]);
    if (b0 >= 0xC2 && b0 <= 0xDF && (b1 & 0xC0) == 0x80) {
      return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F)), 2};
    }
    if (s.size() >= 3 && ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) &&
        (b1 & 0xC0) == 0x80 && (static_cast<unsigned char>(s[2]) & 0xC0) == 0x80) {
      return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) |
                                    (static_cast<unsigned char>(s[2]) & 0x3F)),
              3};
    }
  }
  return base::DecodeRune(s);
}

// Appends `text` made safe for one line to `out`, and adds its cells to
// `width`. An escape is printable ASCII: one cell a byte.
void inlineInto(std::string_view text, std::string& out, size_t& width) {
  if (plainASCII(text)) {
    out.append(text);
    width += text.size();
    return;
  }
  // Most text holds nothing to escape: it is shown as it is, its cells
  // counted on the way.
  size_t n = 0;
  for (std::string_view rest = text; !rest.empty();) {
    base::Rune r = next(rest);
    if (r.rune == base::kRuneError || base::IsControl(r.rune)) {
      std::string safe = term::EscapeLine(text);
      width += cells(safe);
      out += safe;
      return;
    }
    n += static_cast<size_t>(cells(r.rune));
    rest.remove_prefix(static_cast<size_t>(r.size));
  }
  out.append(text);
  width += n;
}

}  // namespace

size_t cells(std::string_view text) {
  if (plainASCII(text)) {
    return text.size();
  }
  size_t n = 0;
  while (!text.empty()) {
    base::Rune r = next(text);
    n += static_cast<size_t>(cells(r.rune));
    text.remove_prefix(static_cast<size_t>(r.size));
  }
  return n;
}

Line line(std::string_view text, Role role, Bold bold) {
  Line out;
  out.spans.reserve(8);  // most lines have a few spans: room for them at once
  out.add(text, role, bold);
  return out;
}

Line& Line::add(std::string_view text, Role role, Bold bold) {
  Span& s = spans.emplace_back();
  s.role = role;
  s.bold = bold == Bold::kYes;
  inlineInto(text, s.text, s.width);
  return *this;
}

Line& Line::append(const Line& other) {
  spans.insert(spans.end(), other.spans.begin(), other.spans.end());
  return *this;
}

Line& Line::append(Line&& other) {
  spans.insert(spans.end(), std::make_move_iterator(other.spans.begin()),
               std::make_move_iterator(other.spans.end()));
  return *this;
}

size_t Line::width() const {
  size_t n = 0;
  for (const Span& s : spans) {
    n += s.width;
  }
  return n;
}

Line Line::truncate(int n) const& {
  if (n >= 1 && width() <= static_cast<size_t>(n)) {
    return *this;
  }
  return cut(n);
}

Line Line::truncate(int n) && {
  if (n >= 1 && width() <= static_cast<size_t>(n)) {
    return std::move(*this);
  }
  return cut(n);
}

Line Line::cut(int n) const {
  if (n < 1) {
    return Line();
  }
  if (n == 1) {
    return line("…", kQuiet);
  }
  const size_t limit = static_cast<size_t>(n) - 1;
  Line out;
  size_t w = 0;
  for (const Span& s : spans) {
    if (w >= limit) {
      break;
    }
    std::string_view rest = s.text;
    size_t taken = 0;
    const size_t before = w;
    while (taken < rest.size()) {
      base::Rune r = next(rest.substr(taken));
      auto c = static_cast<size_t>(cells(r.rune));
      if (w + c > limit) {
        break;
      }
      w += c;
      taken += static_cast<size_t>(r.size);
    }
    if (taken > 0) {
      out.spans.push_back(Span{std::string(rest.substr(0, taken)), s.role, s.bold, w - before});
    }
  }
  out.spans.push_back(Span{"…", kQuiet, false, 1});
  return out;
}

Line Line::pad(int n) const& { return Line(*this).pad(n); }

Line Line::pad(int n) && {
  Line out = std::move(*this).truncate(n);
  size_t w = out.width();
  if (n > 0 && w < static_cast<size_t>(n)) {
    out.spans.push_back(Span{std::string(static_cast<size_t>(n) - w, ' '), kPlain, false,
                             static_cast<size_t>(n) - w});
  }
  return out;
}

Rows fit(Rows lines, int n) {
  size_t want = n < 0 ? 0 : static_cast<size_t>(n);
  lines.resize(want);
  return lines;
}

}  // namespace velt::tui
