/*
 * Turns off memory dumps for the process before the passphrase is taken from the environment.
 */
#include "cli/harden.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include "term/passphrase.h"

namespace velt::cli {

void KeepSecretsInside() {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  term::takePassphraseFromEnvironment();
}

}  // namespace velt::cli
