// One line of display text for an event's payload.
#pragma once

#include <string>

#include "base/bytes.h"

namespace velt::cli {

// Text payloads up to 40 characters as they are (line feeds as blanks),
// longer ones cut at 40 with "..."; anything that could upset a terminal
// (invalid UTF-8, U+FFFD, a control character of base::IsControl but the
// line feed: C0, DEL, C1, the bidirectional controls) as "<N bytes> " and at
// most 24 hexadecimal digits.
std::string preview(base::ByteView payload);

}  // namespace velt::cli
