// How a payload reads on the surface.
#include <fmt/format.h>

#include "base/bytes.h"
#include "content/content.h"
#include "content/tree.h"
#include "shell/count.h"
#include "shell/sentences.h"
#include "term/escape.h"
#include "vault/library.h"

namespace velt::shell {

namespace {

// The longest checked text shown in place.
constexpr size_t kInlineLimit = 4096;

}  // namespace

// Yields one description for each outcome and no error, so a payload that cannot be shown does not
// stop a listing. Text that comes from the event or the library is escaped before it is shown.
std::string describePayload(vault::Session& s, const vault::OpenLedger& l, const event::Event& e) {
  if (e.verb != "content.put") {
    if (e.payload.empty()) {
      return "«" + term::Escape(e.verb) + "»";
    }
    return term::Escape(base::AsText(e.payload));
  }
  base::Result<content::Descriptor> d = content::Decode(e.payload);
  if (!d.ok()) {
    return "a payload that cannot be read";
  }
  std::string media = term::Escape(d->media_type);
  base::Result<std::string> root = vault::contentRoot(s.library, s.vault, l.s.led().Genesis());
  if (!root.ok()) {
    return fmt::format("a file, {} bytes {}; no library, so unread", d->size, media);
  }
  vault::Blob blob = vault::readBlob(*root, *d);
  // Both bad states return before the bytes are touched, so altered content is not shown.
  if (blob.state == vault::Blob::State::kMissing) {
    return fmt::format("a file, {} bytes {}; not in the library", d->size, media);
  }
  if (blob.state == vault::Blob::State::kAltered) {
    return "the file is there but does not match its witness — I will not show it";
  }
  const base::Bytes& bytes = blob.bytes;
  // The raw media type is compared, not the escaped one. A tree that fails to decode falls through
  // and is described like other content.
  if (d->media_type == "application/vnd.velt.tree+json") {
    if (base::Result<content::Tree> tree = content::DecodeTree(bytes); tree.ok()) {
      return fmt::format("a tree of {}; checked", countOf(tree->entries.size(), "file"));
    }
  }
  // A size of exactly 4096 is still shown in place; 4097 gives only size and type.
  if (d->size <= kInlineLimit) {
    return term::Escape(base::AsText(bytes)) + "  (checked)";
  }
  return fmt::format("a file, {} bytes {}; checked", d->size, media);
}

}  // namespace velt::shell
