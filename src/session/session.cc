/*
 * Opens the folder as a store and a carrier on it, passing Open's result back unchanged.
 */
#include "session/session.h"

#include <memory>

#include "store/open.h"

namespace velt::session {

base::Result<carrier::Carrier> openCarrier(const std::string& dir, base::ByteView passphrase) {
  return carrier::Carrier::Open(store::Open(dir), passphrase);
}

}  // namespace velt::session
