/*
 * Opens a carrier on a folder by wrapping its path in a file-system store.
 */
#include "session/session.h"

#include <memory>

#include "store/fs.h"

namespace velt::session {

base::Result<carrier::Carrier> openCarrier(const std::string& dir, base::ByteView passphrase) {
  return carrier::Carrier::Open(std::make_shared<store::FS>(dir), passphrase);
}

}  // namespace velt::session
