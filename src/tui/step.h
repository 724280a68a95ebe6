// What each key does to the screen's state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tui/keys.h"
#include "tui/ui.h"

namespace velt::tui {

// What saying a sentence gave: the reply text, whether the surface ends,
// or the error that becomes the reply.
struct Said {
  std::string reply;
  bool quit = false;
  base::Error err;
};
using Say = std::function<Said(const std::string& line)>;

struct Stepped {
  Ui ui;
  bool quit = false;     // the screen ends
  bool refresh = false;  // a sentence was said: the model may have changed
};

// How far the ledger view may scroll: the events one page of it shows, and
// the events of the ledger.
struct Paging {
  size_t page = 1;
  size_t total = 0;
};

// The state after one key. Ctrl-C quits in every state. With the menu open
// keys find and choose a sentence; with it closed they type, say, switch
// views and open the menu ("/" or "?" on an empty prompt), and on the
// ledger view PgUp and PgDn page to older and newer events, Home to the
// genesis and End back to the newest. Saying a sentence brings the view
// back to the newest.
Stepped step(Ui ui, const Key& key, const Say& say, const Paging& paging = {});

// The lines of a reply: trailing line feeds removed, none for an empty one.
std::vector<std::string> splitReply(std::string_view text);

}  // namespace velt::tui
