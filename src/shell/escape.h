// Making text safe to show on a terminal, and counting in words.
#pragma once

#include <string>
#include <string_view>

namespace velt::shell {

// The text with every character that could move or recolour a terminal, or
// turn the direction of the line, written as an escape: line feeds stay,
// tab as \t, other controls and DEL as \xNN, C1 controls and the
// bidirectional overrides and isolates as \uNNNN, U+FFFD and every byte that
// is not UTF-8 as \ufffd.
std::string escapePayload(std::string_view bytes);

// "1 event", "0 events", "2 heads".
std::string countOf(size_t n, std::string_view noun);

}  // namespace velt::shell
