// Texts people read and type: the text rules that refuse invisible or
// look-alike code points, addresses, verbs, the reserved verbs and the two
// scope relations on addresses.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace velt::event {

inline constexpr size_t kMaxAddress = 255;
inline constexpr size_t kMaxComponent = 64;
inline constexpr size_t kMaxVerb = 64;

// The core address; it and every address below it ("velt/...") are core
// territory, where only the reserved verbs act.
inline constexpr std::string_view kCoreAddress = "velt";
// Verbs beginning with this prefix are reserved for acts the ledger itself
// interprets.
inline constexpr std::string_view kReservedPrefix = "velt.";
inline constexpr std::string_view kVerbGenesis = "velt.genesis";
inline constexpr std::string_view kVerbGrant = "velt.grant";
inline constexpr std::string_view kVerbRevoke = "velt.revoke";
inline constexpr std::string_view kVerbMerge = "velt.merge";

// Whether a code point is refused in any text: controls, the replacement
// character, combining marks, zero-width and bidirectional controls,
// variation selectors, the byte order mark and tag characters.
bool badRune(char32_t r);

// Valid UTF-8 without refused code points. Fails with "event: bad name:
// invalid UTF-8" (which wins wherever the invalid byte stands) or
// "event: bad name: disallowed rune U+XXXX" for the first refused code point.
base::Error validText(std::string_view text);

// 1 to 255 bytes of valid text; components separated by "/", each 1 to 64
// bytes, not "." or "..", without a leading or trailing space.
base::Error ValidAddress(std::string_view address);

// 1 to 64 bytes of valid text without "/"; a verb in the reserved namespace
// must be one of the four reserved verbs.
base::Error ValidVerb(std::string_view verb);

// Whether the verb begins with "velt.".
bool IsReserved(std::string_view verb);
// Whether the verb is one of the four reserved verbs.
bool knownReserved(std::string_view verb);
// Whether the address is `velt` or lies below it.
bool IsCoreTerritory(std::string_view address);

// Whether `scope` (an address, or empty for the whole ledger) covers the
// address: a/b covers a/b and a/b/c, not a/bc.
bool ScopeCovers(std::string_view scope, std::string_view address);

// Whether the scope `inner` stays inside `outer`. The empty scope is the
// whole ledger: everything is within it, and it is within nothing else.
bool ScopeWithin(std::string_view inner, std::string_view outer);

}  // namespace velt::event
