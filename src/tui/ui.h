// The screen's own state: which view is shown, the sentence menu, what is
// being typed and the last reply. Kept by the key loop, read by the drawing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velt::tui {

// The views: 0 the ledger, 1 the waiting sentence, 2 the authority.
inline constexpr int kViews = 3;

struct Ui {
  int view = 0;
  size_t older = 0;                // the ledger view scrolled past this many newest events
  bool menu = false;               // the sentence menu is open
  int pick = 0;                    // the highlighted entry among the matches
  std::string query;               // the menu's search text
  std::string input;               // the sentence being typed
  std::vector<std::string> reply;  // the last reply, one line each
  bool reply_err = false;          // that reply was an error
};

}  // namespace velt::tui
