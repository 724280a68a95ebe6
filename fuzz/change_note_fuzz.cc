// The note of a vault's passphrase change: a note that decodes encodes to a
// note that decodes to the same round count, salts and boxes.
#include "promise.h"
#include "vault/rekey.h"

using velt::fuzz::Promise;
namespace vault = velt::vault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<vault::ChangeNote> note =
      vault::DecodeChangeNote(velt::fuzz::Text(data, size));
  if (!note.ok()) {
    return 0;
  }
  velt::base::Result<vault::ChangeNote> back =
      vault::DecodeChangeNote(vault::EncodeChangeNote(*note));
  Promise(back.ok() && back->iter == note->iter && back->old_salt == note->old_salt &&
              back->old_sealed == note->old_sealed && back->new_salt == note->new_salt &&
              back->new_sealed == note->new_sealed,
          "an encoded note decodes to the same note");
  return 0;
}
