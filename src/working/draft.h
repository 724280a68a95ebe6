// A working draft: what a closed draft will be recorded as, and the JSON it
// is kept as in a working store:
//
//   {"address":"home","verb":"note","payload":"aGVsbG8=",
//    "attest":[{"Oracle":"clock","Claim":"<base64>"}]}
//
// Keys in this order; "payload" (standard base64) and "attest" are left out
// when empty. Reading is lenient as a standard reader is: member names match
// without regard to letter case, unknown members are ignored, null leaves a
// field empty.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "event/attest.h"

namespace velt::working {

struct Draft {
  std::string address;
  std::string verb;
  base::Bytes payload;
  std::vector<event::Attestation> attest;

  friend bool operator==(const Draft&, const Draft&) = default;
};

// The JSON of a draft. Text that is not valid UTF-8 is written with U+FFFD
// in place of each bad byte, as every JSON text of velt is.
base::Bytes EncodeDraft(const Draft& draft);

// Fails on text that is not JSON, a member of the wrong type, or a payload
// or claim that is not base64.
base::Result<Draft> DecodeDraft(base::ByteView bytes);

}  // namespace velt::working
