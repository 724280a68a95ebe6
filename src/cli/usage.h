// The usage text printed by the help words and after an unknown command.
#pragma once

namespace velt::cli {

extern const char kUsage[];

}  // namespace velt::cli
