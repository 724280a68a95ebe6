// Making text that came from data (names, texts, payloads, other people's
// leaves and bundles) safe to show on a terminal: every character that could
// move, recolour or retitle the terminal, or turn the direction of a line
// (base::IsControl), is written as a visible escape instead.
#pragma once

#include <string>
#include <string_view>

namespace velt::term {

// Text of many lines: line feeds stay, tab as \t, other C0 controls and DEL
// as \xNN, C1 controls and the bidirectional embeddings, overrides and
// isolates as \uNNNN, U+FFFD and every byte that is not UTF-8 as \ufffd.
std::string Escape(std::string_view bytes);

// Text on one line (a name, a field, a span of the screen): as Escape, but
// line feed as \n and carriage return as \r, and a byte that is not UTF-8
// as the replacement character U+FFFD itself.
std::string EscapeLine(std::string_view bytes);

}  // namespace velt::term
