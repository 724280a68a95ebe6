#include "session/session.h"

#include <memory>

namespace velt::session {

base::Result<carrier::Carrier> openCarrier(const std::string& dir, base::ByteView passphrase) {
  return carrier::Carrier::Open(std::make_shared<carrier::FS>(dir), passphrase);
}

}  // namespace velt::session
