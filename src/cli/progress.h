// Progress of long loads on standard error, only when it is a terminal.
#pragma once

namespace velt::cli {

// From now on, a load or check that reads every object of a large ledger
// says how far it has come on standard error, when that is a terminal.
void ShowProgressOnTerminal();

}  // namespace velt::cli
