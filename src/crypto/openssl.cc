/*
 * Turns the earliest error in OpenSSL's queue into a base::Error and empties the queue, so no
 * leftover entry is blamed for a later failure.
 */
#include "crypto/openssl.h"

#include <openssl/err.h>

namespace velt::crypto {

base::Error sslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return base::Errorf("{}: failed", what);
  }
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return base::Errorf("{}: {}", what, reason);
}

}  // namespace velt::crypto
