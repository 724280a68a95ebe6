// Field lists: there is one encoding of a set of fields, so whatever
// DecodeFields accepts encodes to the same bytes, and Get finds every field.
#include "frame/fields.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace frame = velt::frame;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView bytes(data, size);
  velt::base::Result<frame::Fields> fields = frame::DecodeFields(bytes);
  if (!fields.ok()) {
    return 0;
  }
  Promise(fields->size() <= frame::kMaxFields, "at most 16 fields");
  for (const frame::Field& f : *fields) {
    Promise(!f.value.empty() && f.value.size() <= frame::kMaxValueSize,
            "values of 1 to 8192 bytes");
    std::optional<velt::base::ByteView> got = fields->Get(f.tag);
    Promise(got.has_value() && Same(*got, f.value), "Get finds each field's value");
  }
  velt::base::Result<velt::base::Bytes> again = frame::EncodeFields(fields->list());
  Promise(again.ok() && Same(*again, bytes), "a decoded field list encodes to its own bytes");
  return 0;
}
