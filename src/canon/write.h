// Writing a Value in canonical form, and the checks Marshal makes first.
// Neither recurses: nesting is followed on the heap, so no depth of value can
// exhaust the stack.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "canon/value.h"

namespace velt::canon {

// Appends the canonical form of `value` to `out`: kFloat (wrapped with the
// number's text) for a number with a full stop or an exponent, kBadUTF8 for a
// string or key that is not valid UTF-8, an error for lists and maps nested
// deeper than kMaxDepth. On an error `out` holds partial output, which the
// caller drops.
base::Error WriteCanonical(const Value& value, std::string& out);

// Appends `s` as a canonical string; `s` must be valid UTF-8.
void AppendCanonicalString(std::string& out, std::string_view s);

// What Marshal checks before writing a Value, in this order: kBadUTF8 if any
// string or key is not valid UTF-8; else an error for the first number that
// the JSON grammar does not allow (fractions and exponents are allowed here);
// else an error if lists and maps nest deeper than kMaxDepth.
base::Error Inspect(const Value& value);

// Whether `text` is a JSON number:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool ValidNumber(std::string_view text);

// "canon: nesting deeper than 10000 levels".
base::Error TooDeep();

}  // namespace velt::canon
