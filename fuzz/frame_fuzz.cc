// Frames: whatever Parse accepts re-encodes to the same bytes, is named by
// the hash of those bytes and keeps its own copy of them.
#include "frame/frame.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace frame = velt::frame;

// A refused input ends the run early. An accepted frame is rebuilt by two routes, Reencode in one
// step and Build then Seal in two, and both must arrive at the input bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView raw(data, size);
  velt::base::Result<frame::Frame> f = frame::Parse(raw);
  if (!f.ok()) {
    return 0;
  }
  Promise(Same(f->Raw(), raw), "Raw is the parsed bytes");
  // Equal content cannot tell a copy from a view of the input, so the addresses are compared as
  // well.
  Promise(f->Raw().data() != data, "a frame never aliases the caller's buffer");
  Promise(f->id() == frame::Hash(raw), "the ID is the hash of the frame");
  Promise(f->Signed().size() + frame::kSigSize == raw.size(), "Signed and Sig split the frame");
  // Starting at 1 leaves zero or one field nothing to compare; tags 3, 3 abort, so duplicates fail
  // too.
  for (size_t i = 1; i < f->fields().size(); ++i) {
    Promise(f->fields()[i - 1].tag < f->fields()[i].tag, "fields are strictly ascending");
  }
  velt::base::Result<velt::base::Bytes> again = f->Reencode();
  Promise(again.ok() && Same(*again, raw), "a frame that parses re-encodes to its own bytes");
  velt::base::Result<velt::base::Bytes> built = frame::Build(f->kind(), f->fields().list());
  Promise(built.ok() && Same(*built, f->Signed()), "Build of the fields gives the signed part");
  // Promise aborts when Build fails, so built holds a value here. The parsed signature is reused,
  // so no signing key is needed.
  velt::base::Result<velt::base::Bytes> sealed = frame::Seal(*built, f->Sig());
  Promise(sealed.ok() && Same(*sealed, raw), "Seal gives the frame back");
  return 0;
}
