// A model and the plain text of a picture, for the screen's tests.
#pragma once

#include <string>
#include <vector>

#include "shell/model.h"
#include "tui/text.h"

namespace velt::tui::testing {

// A warm, verified ledger "home" with two events.
inline shell::Model Home() {
  shell::Model m;
  m.vault = "/home/ann/velt";
  m.ledger = "home";
  m.anchor = "dfe9739b";
  m.head = "911d6c7b";
  m.heads = 1;
  m.custody = "warm";
  m.open = true;
  m.accepted = 2;
  m.events = {
      {"911d6c7b", "accepted", "note", "notes", "hello", "dfe9739b", "the ledger's own owner"},
      {"dfe9739b", "accepted", "velt.genesis", "velt", "open a new ledger named home", "",
       "the ledger's own owner"},
  };
  return m;
}

// Every line's text without its looks, trailing blanks dropped.
inline std::vector<std::string> Plain(const Rows& rows) {
  std::vector<std::string> out;
  for (const Line& l : rows) {
    std::string text;
    for (const Span& s : l.spans) {
      text += s.text;
    }
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace velt::tui::testing
