// Saying one sentence on the full screen.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "vault/session.h"

namespace velt::shell {

struct Reply {
  std::string text;
  bool quit = false;  // the sentence was "go"
};

// Parses and carries out one sentence. A line that is no sentence is "I do
// not know that sentence — "/" lists the ones I do".
base::Result<Reply> say(vault::Session& s, std::string_view line);

}  // namespace velt::shell
