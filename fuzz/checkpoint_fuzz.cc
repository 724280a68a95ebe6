// Checkpoint bases and log records: what decodes holds together (object
// files ascending, a record's frame not empty) and encodes back the same.
#include "ledger/image.h"
#include "load/checkpoint.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace load = velt::load;

// Tries the same input as a base and then as a record; refused input breaks no promise, so each
// check runs only on what decodes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView in(data, size);
  if (velt::base::Result<load::Base> base = load::DecodeBase(in); base.ok()) {
    // The strict comparison rules out duplicate keys as well as disorder; lists of none or one
    // pass.
    for (size_t i = 1; i < base->files.size(); ++i) {
      Promise(base->files[i - 1].key < base->files[i].key, "object files ascend");
    }
    for (size_t i = 1; i < base->missing.size(); ++i) {
      Promise(base->missing[i - 1] < base->missing[i], "missing events ascend");
    }
    // Fails every read, so decoding the image gets no event bytes from elsewhere.
    velt::ledger::Reader none = [](const velt::frame::ID&) {
      return velt::base::Result<velt::base::Bytes>(velt::base::Error::New("no reads"));
    };
    // EncodeBase takes a ledger, not image bytes, so a base whose image is refused skips the round
    // trip.
    if (velt::base::Result<velt::ledger::Ledger> led =
            velt::ledger::Image::Decode(base->image, none);
        led.ok()) {
      velt::base::Bytes again =
          load::EncodeBase(base->id, base->stamps, base->files, base->missing, *led);
      velt::base::Result<load::Base> back = load::DecodeBase(again);
      // Compares fields, not input bytes, and leaves the image out.
      Promise(back.ok() && back->id == base->id && back->files == base->files &&
                  back->stamps == base->stamps && back->missing == base->missing,
              "a base encodes its stamps, files and missing events back");
    }
  }
  if (velt::base::Result<load::Record> rec = load::DecodeRecord(in); rec.ok()) {
    bool stored = rec->kind == load::Record::Kind::kStored;
    Promise(!stored || !rec->frame.empty(), "a stored event's record holds a frame");
    // Any kind but kStored and kHeld falls through to EncodeSettled, so a new kind needs its own
    // branch here.
    velt::base::Bytes again = stored ? load::EncodeRecord(rec->file, rec->frame)
                              : rec->kind == load::Record::Kind::kHeld
                                  ? load::EncodeHeld(rec->folder, rec->stamp, rec->digest)
                                  : load::EncodeSettled(rec->base, rec->folder, rec->stamp);
    Promise(Same(again, velt::base::Bytes(in.begin(), in.end())), "a record encodes back the same");
  }
  return 0;
}
