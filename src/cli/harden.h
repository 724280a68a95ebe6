// Keeping the process's secrets inside it.
#pragma once

namespace velt::cli {

// Run first by the executable: no core file is ever written (RLIMIT_CORE 0),
// the process is not dumpable (no core dump, and no other process of the
// same user may read its memory or its /proc files), and a passphrase in
// VELT_PASSPHRASE is moved out of the environment at once.
void KeepSecretsInside();

}  // namespace velt::cli
