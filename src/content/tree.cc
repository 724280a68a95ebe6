/*
 * Writes a folder listing as canonical JSON and reads it back. EncodeTree sorts a copy of the
 * entries, checks them and marshals them. DecodeTree works in two stages: the text is first parsed
 * and copied into a Tree, where only the JSON types are checked, and then the version, count,
 * paths, order and hashes are judged. The reading helpers return plain "json:" errors, which
 * DecodeTree wraps in kBadDescriptor in one place. Both directions share ValidTreePath, so they
 * agree on which paths are allowed.
 */
#include "content/tree.h"

#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "canon/canon.h"
#include "canon/read.h"
#include "content/content.h"

namespace velt::content {

namespace {

using Map = canon::Value::Map;

// A number is quoted as it was spelled, so the message shows why it did not fit, as with -1 or
// 1.0; other values are named by kind only.
base::Error cannotRead(const canon::Value& v, std::string_view into) {
  if (const canon::Number* n = v.number_if()) {
    return base::Errorf("json: cannot read number {} into {}", n->text, into);
  }
  return base::Errorf("json: cannot read {} into {}", v.kind_name(), into);
}

// The member `name` as a standard reader finds it: an exact match wins, else
// the first whose name matches without regard to letter case. Null when
// absent or null, which leaves the field as it is.
const canon::Value* member(const Map& m, std::string_view name) {
  auto it = m.find(std::string(name));
  if (it == m.end()) {
    it = std::find_if(m.begin(), m.end(),
                      [&](const auto& kv) { return base::MemberNameMatches(kv.first, name); });
  }
  // An exact match that is null ends the search too: {"path":null,"PATH":"a"} leaves the path
  // unset.
  if (it == m.end() || it->second.is_null()) {
    return nullptr;
  }
  return &it->second;
}

base::Error readString(const Map& m, std::string_view name, std::string_view into,
                       std::string& out) {
  const canon::Value* v = member(m, name);
  // Absence is no error here. The field keeps its default, and DecodeTree later refuses the
  // defaults that are not acceptable, such as an empty path.
  if (v == nullptr) {
    return {};
  }
  const std::string* s = v->string_if();
  if (s == nullptr) {
    return cannotRead(*v, into);
  }
  out = *s;
  return {};
}

// An integer member, read as a standard reader reads a number into an
// integer field: the whole text a decimal integer that fits, no fraction,
// no exponent (and for an unsigned field, no sign).
template <typename T>
base::Error readInteger(const Map& m, std::string_view name, std::string_view into, T& out) {
  const canon::Value* v = member(m, name);
  if (v == nullptr) {
    return {};
  }
  const canon::Number* n = v->number_if();
  if (n == nullptr) {
    return cannotRead(*v, into);
  }
  const char* end = n->text.data() + n->text.size();
  T parsed{};
  auto [ptr, ec] = std::from_chars(n->text.data(), end, parsed);
  // from_chars stops at the first character it cannot use, so both tests are needed. "1.0" parses
  // as 1 but leaves ".0" unread; 18446744073709551616 is out of range for uint64_t; "-1" is no
  // match at all for an unsigned type. `out` is untouched in each case.
  if (ec != std::errc() || ptr != end) {
    return cannotRead(*v, into);
  }
  out = parsed;
  return {};
}

base::Error readEntry(const canon::Value& v, TreeEntry& entry) {
  // A null entry stays at its defaults, and its empty path then fails ValidTreePath.
  if (v.is_null()) {
    return {};
  }
  const Map* m = v.map_if();
  if (m == nullptr) {
    return cannotRead(v, "a tree entry");
  }
  VELT_TRY(readString(*m, "path", "the tree entry's path", entry.path));
  VELT_TRY(readInteger(*m, "size", "the tree entry's size", entry.size));
  VELT_TRY(readString(*m, "hash", "the tree entry's hash", entry.hash_hex));
  return {};
}

base::Error readTree(const canon::Value& doc, Tree& tree) {
  // A null document leaves version at 0, which DecodeTree refuses as unknown.
  if (doc.is_null()) {
    return {};
  }
  const Map* m = doc.map_if();
  if (m == nullptr) {
    return cannotRead(doc, "a tree");
  }
  if (const canon::Value* entries = member(*m, "entries")) {
    const canon::Value::List* list = entries->list_if();
    if (list == nullptr) {
      return cannotRead(*entries, "the tree's entries");
    }
    tree.entries.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      VELT_TRY(readEntry((*list)[i], tree.entries[i]));
    }
  }
  // Read after the entries, so an entry of the wrong type is reported before a version of the
  // wrong type.
  return readInteger(*m, "velt_tree", "the tree's velt_tree", tree.version);
}

// Reads the one JSON value of `text` into `doc`; nothing but whitespace may
// follow it.
base::Error readWhole(std::string_view text, canon::Value& doc) {
  canon::Reader in(text);
  VELT_TRY(in.ReadValue(&doc));
  in.SkipSpace();
  if (!in.AtEnd()) {
    return base::Errorf("json: invalid character after the tree at offset {}", in.offset());
  }
  return {};
}

}  // namespace

base::Error ValidTreePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxTreePath) {
    return base::Wrapf(kBadDescriptor, "{}: tree path length");
  }
  if (!base::ValidUTF8(path)) {
    return base::Wrapf(kBadDescriptor, "{}: tree path is not valid UTF-8");
  }
  if (path.front() == '/' || path.find('\\') != std::string_view::npos) {
    return base::Wrapf(kBadDescriptor, "{}: tree path must be relative with \"/\" ({})",
                       base::Quote(path));
  }
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    // For the last segment slash is npos, and substr cuts the oversized count to the end of the
    // path. A trailing "/" leaves start at the path's end, which yields an empty segment and is
    // refused.
    std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return base::Wrapf(kBadDescriptor, "{}: tree path segment {}", base::Quote(segment));
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    start = slash + 1;
  }
}

base::Result<base::Bytes> EncodeTree(std::span<const TreeEntry> entries) {
  // Checked first, so an oversized list is neither copied nor sorted.
  if (entries.size() > kMaxTreeEntries) {
    return base::Wrapf(kBadDescriptor, "{}: {} entries, limit {}", entries.size(), kMaxTreeEntries);
  }
  std::vector<TreeEntry> sorted(entries.begin(), entries.end());
  // std::string compares bytes as unsigned values, so non-ASCII names sort after ASCII ones.
  // DecodeTree compares with the same operator; the two must stay in step or it would refuse what
  // is written here.
  std::sort(sorted.begin(), sorted.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  canon::Value::List list;
  list.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    TreeEntry& e = sorted[i];
    VELT_TRY(ValidTreePath(e.path));
    // Sorting has put equal paths side by side, so looking at the previous entry is enough: a, b,
    // a becomes a, a, b.
    if (i > 0 && e.path == sorted[i - 1].path) {
      return base::Wrapf(kBadDescriptor, "{}: duplicate tree path {}", base::Quote(e.path));
    }
    e.hash_hex = e.hash.String();
    list.emplace_back(Map{{"hash", e.hash_hex}, {"path", e.path}, {"size", e.size}});
  }
  Map tree{{"entries", std::move(list)}, {"velt_tree", kTreeVersion}};
  base::Result<std::string> text = canon::Marshal(canon::Value(std::move(tree)));
  if (!text.ok()) {
    return base::Wrapf(kBadDescriptor, "{}: {}", text.error().Message());
  }
  return base::ToBytes(*text);
}

base::Result<Tree> DecodeTree(base::ByteView bytes) {
  Tree tree;
  canon::Value doc;
  base::Error err = readWhole(base::AsText(bytes), doc);
  if (!err) {
    err = readTree(doc, tree);
  }
  if (err) {
    // Only the message text is carried over, so callers can match the result against
    // kBadDescriptor but not against the parser's own error.
    return base::Wrapf(kBadDescriptor, "{}: {}", err.Message());
  }
  // Comes before the checks on entries, so a tree of another version is reported as such and not
  // by rules that belong to this one.
  if (tree.version != kTreeVersion) {
    return base::Wrapf(kBadDescriptor, "{}: unknown tree version {}", tree.version);
  }
  if (tree.entries.size() > kMaxTreeEntries) {
    return base::Wrapf(kBadDescriptor, "{}: too many entries");
  }
  for (size_t i = 0; i < tree.entries.size(); ++i) {
    TreeEntry& e = tree.entries[i];
    VELT_TRY(ValidTreePath(e.path));
    // "<=" covers both faults: a smaller path is out of order and an equal one is a duplicate. The
    // entries are never sorted here.
    if (i > 0 && e.path <= tree.entries[i - 1].path) {
      return base::Wrapf(kBadDescriptor, "{}: tree entries not sorted and unique");
    }
    // hash_hex keeps the spelling that was read, so its letter case may differ from hash.String().
    base::Result<frame::ID> hash = frame::ParseID(e.hash_hex);
    if (!hash.ok()) {
      return base::Wrapf(kBadDescriptor, "{}: entry hash: {}", hash.error().Message());
    }
    e.hash = *hash;
  }
  return tree;
}

}  // namespace velt::content
