// The sealed block inside velt.json, and a key file's plaintext (the same
// without a master): whatever DecodeSealedBlock accepts, EncodeSealedBlock
// writes as a text that decodes to the same master and keyring, and
// EncodeKeyBatch as one that decodes to the same keyring and no master.
#include "carrier/descriptor.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace carrier = velt::carrier;

namespace {

bool same(const carrier::SealedBlock& a, const carrier::SealedBlock& b) {
  if (!Same(a.master.view(), b.master.view()) || a.secrets.size() != b.secrets.size()) {
    return false;
  }
  for (auto i = a.secrets.begin(), j = b.secrets.begin(); i != a.secrets.end(); ++i, ++j) {
    if (i->first != j->first || !Same(i->second.view(), j->second.view())) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<carrier::SealedBlock> block =
      carrier::DecodeSealedBlock(velt::base::ByteView(data, size));
  if (!block.ok()) {
    return 0;
  }
  velt::base::Secret text = carrier::EncodeSealedBlock(block->master, block->secrets);
  velt::base::Result<carrier::SealedBlock> back = carrier::DecodeSealedBlock(text.view());
  Promise(back.ok() && same(*back, *block), "an encoded sealed block decodes to itself");
  velt::base::Secret batch = carrier::EncodeKeyBatch(block->secrets);
  velt::base::Result<carrier::SealedBlock> keys = carrier::DecodeSealedBlock(batch.view());
  block->master = velt::base::Secret();
  Promise(keys.ok() && same(*keys, *block), "an encoded key batch decodes to its keyring");
  return 0;
}
