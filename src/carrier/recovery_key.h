// A recovery key as a person writes it down and types it back: 256 random
// bits in 16 groups of four lowercase hex digits, and a 17th group, the
// exclusive or of the 16, so that any one wrong group is caught:
//
//   1f3a-09bc-…-77e0  (17 groups joined by '-')
//
// Typed back, letter case, spaces, dashes and line ends are ignored.
#pragma once

#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace velt::carrier {

inline constexpr size_t kRecoveryKeySize = 32;

// The key's text, held as a secret.
base::Secret RecoveryKeyText(const base::Secret& key);
// The key a text names; "recovery key: ..." when it is not one (too short,
// too long, a character that is no hex digit, a group mistyped).
base::Result<base::Secret> ParseRecoveryKey(std::string_view text);

}  // namespace velt::carrier
