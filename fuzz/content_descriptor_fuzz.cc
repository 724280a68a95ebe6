// Content descriptors: there is one encoding of a descriptor, so whatever
// Decode accepts encodes to the same bytes; refusals are the module's own
// kind or the field list's; and no accepted media type leads a blob's path
// out of its folder.
#include <filesystem>

#include "content/content.h"
#include "frame/errors.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace content = velt::content;
namespace frame = velt::frame;

namespace {

bool fieldListError(const velt::base::Error& err) {
  for (const velt::base::Error* kind :
       {&frame::kOverLimit, &frame::kNotAscending, &frame::kEmptyField, &frame::kTruncated,
        &frame::kTooMany}) {
    if (velt::base::Is(err, *kind)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView bytes(data, size);
  velt::base::Result<content::Descriptor> d = content::Decode(bytes);
  if (!d.ok()) {
    Promise(velt::base::Is(d.error(), content::kBadDescriptor) || fieldListError(d.error()),
            "a refused descriptor is a bad descriptor or a bad field list");
    return 0;
  }
  Promise(size == content::kEncodedFixedSize + d->media_type.size(), "58 + n bytes");
  velt::base::Result<velt::base::Bytes> again = d->Encode();
  Promise(again.ok() && Same(*again, bytes), "a decoded descriptor encodes to its own bytes");

  std::string ext = d->Extension();
  Promise(ext.find('/') == std::string::npos, "an extension holds no separator");
  const std::filesystem::path dir = "/blobs";
  std::filesystem::path path = content::BlobPath(dir.string(), *d);
  std::string hex = d->hash.String();
  Promise(path.parent_path() == dir / hex.substr(0, 2), "a blob stays in its fan-out folder");
  Promise(path.filename().string() == hex.substr(2) + ext, "a blob is named by its hash");
  return 0;
}
