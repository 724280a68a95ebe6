// Key files: a text that parses gives a 64-byte key, and the key file
// written for that key parses to the same key.
#include "base/bytes.h"
#include "keys/key_file.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace keys = velt::keys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<velt::base::Secret> key =
      keys::parseKeyFile(velt::fuzz::Text(data, size), "key.json");
  if (!key.ok()) {
    return 0;
  }
  Promise(key->size() == 64, "a key file holds a 64-byte key");
  velt::base::Result<velt::base::Secret> text = keys::encodeKeyFile(key->view());
  Promise(text.ok(), "a key read from a file can be written to one");
  velt::base::Result<velt::base::Secret> back =
      keys::parseKeyFile(velt::base::AsText(text->view()), "key.json");
  Promise(back.ok() && Same(back->view(), key->view()), "a written key file reads back its key");
  return 0;
}
