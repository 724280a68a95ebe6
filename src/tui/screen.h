// The sentence surface on the full screen: the key loop over a session.
#pragma once

#include "base/error.h"
#include "vault/session.h"

namespace velt::tui {

// Runs the screen on standard input and output over the session. Remarks
// the sentences make go into their replies instead of standard error while
// it runs. Gives back only the loop's own error: a sentence that fails is
// shown as its reply.
base::Error runScreen(vault::Session& s);

}  // namespace velt::tui
