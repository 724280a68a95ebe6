// Announcements read back: bytes that decode encode to the same bytes, and
// text that reads gives announcements that each encode again.
#include "announce/announce.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace announce = velt::announce;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView bytes(data, size);
  velt::base::Result<announce::Announcement> one = announce::Decode(bytes);
  if (one.ok()) {
    velt::base::Result<velt::base::Bytes> again = one->Encode();
    Promise(again.ok() && velt::fuzz::Same(*again, bytes),
            "a decoded announcement encodes to the same bytes");
  }
  velt::base::Result<std::vector<announce::Announcement>> read =
      announce::ReadText(velt::fuzz::Text(data, size));
  if (read.ok()) {
    Promise(!read->empty(), "text that reads holds an announcement");
    for (const announce::Announcement& a : *read) {
      velt::base::Result<velt::base::Bytes> again = a.Encode();
      Promise(again.ok() && announce::Decode(*again).ok(),
              "an announcement read from text encodes and decodes again");
    }
  }
  return 0;
}
