// Text as the screen draws it: runs of one look (spans), lines of spans,
// their width in terminal cells, and cutting and padding them to a width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velt::tui {

// A colour role: 0 plain, 1 to 6 a colour, 7 dim.
using Role = int;
inline constexpr Role kPlain = 0;
inline constexpr Role kTitle = 1;         // names and titles
inline constexpr Role kWaiting = 2;       // what is waiting or pending
inline constexpr Role kVerified = 3;      // what is accepted or verified
inline constexpr Role kIrreversible = 4;  // rejected, irreversible, an error
inline constexpr Role kAuthority = 5;     // authority and custody
inline constexpr Role kIdentifier = 6;    // identifiers and anchors
inline constexpr Role kQuiet = 7;         // quiet text and rules

enum class Bold { kNo, kYes };

struct Span {
  std::string text;
  Role role = kPlain;
  bool bold = false;
  size_t width = 0;  // the cells of `text`, counted once when it is made
};

struct Line {
  std::vector<Span> spans;

  // Appends a span; its text goes through term::EscapeLine first.
  Line& add(std::string_view text, Role role = kPlain, Bold bold = Bold::kNo);
  // Appends the spans of another line.
  Line& append(const Line& other);
  Line& append(Line&& other);

  // The sum of the cells of all its characters.
  size_t width() const;
  // At most n cells: a longer line keeps what fits in n - 1 cells and ends
  // in "…" (dim); a character that would straddle the limit is dropped.
  Line truncate(int n) const&;
  Line truncate(int n) &&;
  // Truncated to n, then filled with blanks to exactly n cells.
  Line pad(int n) const&;
  Line pad(int n) &&;

 private:
  // A line wider than n, cut to n cells.
  Line cut(int n) const;
};

// Lines of a panel or of the whole picture, top to bottom.
using Rows = std::vector<Line>;

// A line of one span.
Line line(std::string_view text, Role role = kPlain, Bold bold = Bold::kNo);

// The terminal cells a character takes, as utf8proc's width data gives
// them: 0 for controls, combining marks and characters of no width, 2 for
// wide East Asian characters and emoji, 1 otherwise; a spacing mark (Mc)
// takes 1, as terminals draw it.
int cells(char32_t c);
// The cells of a text; every byte that is not UTF-8 counts as one.
size_t cells(std::string_view text);

// The first n lines, or the lines followed by empty ones up to n.
Rows fit(Rows lines, int n);

}  // namespace velt::tui
