// Content trees: whatever DecodeTree accepts is a version 1 tree of valid,
// sorted, unique paths whose entries encode to canonical bytes that decode
// to the same entries; refusals are the module's own kind. Any input that is
// a valid tree path makes a one-entry tree that round-trips too.
#include <vector>

#include "canon/canon.h"
#include "content/content.h"
#include "content/tree.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace content = velt::content;

namespace {

bool sameEntries(const std::vector<content::TreeEntry>& a,
                 const std::vector<content::TreeEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.path == y.path && x.size == y.size && x.hash == y.hash &&
           y.hash_hex == y.hash.String();
  });
}

// Encodes `entries`, then checks that the bytes are canonical and decode to
// the same entries.
void roundTrip(const std::vector<content::TreeEntry>& entries) {
  velt::base::Result<velt::base::Bytes> bytes = content::EncodeTree(entries);
  Promise(bytes.ok(), "the entries of a tree encode");
  Promise(velt::canon::Check(velt::base::AsText(*bytes)).ok(), "an encoded tree is canonical");
  velt::base::Result<content::Tree> back = content::DecodeTree(*bytes);
  Promise(back.ok() && sameEntries(entries, back->entries),
          "an encoded tree decodes to the same entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView bytes(data, size);
  if (velt::base::Result<content::Tree> tree = content::DecodeTree(bytes); tree.ok()) {
    Promise(tree->version == content::kTreeVersion, "a tree is of version 1");
    for (size_t i = 0; i < tree->entries.size(); ++i) {
      const content::TreeEntry& e = tree->entries[i];
      Promise(content::ValidTreePath(e.path).ok(), "every path of a tree is valid");
      Promise(i == 0 || tree->entries[i - 1].path < e.path, "paths are sorted and unique");
    }
    roundTrip(tree->entries);
  } else {
    Promise(velt::base::Is(tree.error(), content::kBadDescriptor),
            "a refused tree is a bad descriptor");
  }
  std::string_view text = velt::fuzz::Text(data, size);
  if (content::ValidTreePath(text).ok()) {
    content::TreeEntry e{std::string(text), size, velt::frame::Hash(bytes), ""};
    roundTrip({e});
  }
  return 0;
}
