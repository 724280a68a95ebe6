// Quoting text as messages quote a value they name: double quotes,
// backslash escapes for quotes, backslashes and unprintable characters,
// printable characters kept, invalid bytes as \xNN.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velt::base {

std::string Quote(std::string_view s);

// "U+0067 'g'" for a printable rune, "U+0000" otherwise.
std::string FormatRune(char32_t r);
inline std::string QuoteRuneOfByte(uint8_t b) { return FormatRune(b); }

}  // namespace velt::base
