#include "event/names.h"

#include <algorithm>
#include <iterator>

#include "base/quote.h"
#include "base/utf8.h"
#include "event/errors.h"

namespace velt::event {

namespace {

struct RuneRange {
  char32_t first, last;
};

// The refused code points at U+0300 and above, sorted and disjoint; the ones
// below (the two control blocks) are tested directly.
// clang-format off
constexpr RuneRange kBadRunes[] = {
    {0x0300, 0x036F},    // combining diacritical marks
    {0x0483, 0x0489},    // combining Cyrillic marks
    {0x0591, 0x05BD},    // Hebrew points and accents
    {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},
    {0x0610, 0x061A},    // Arabic-script combining marks
    {0x064B, 0x065F},
    {0x0670, 0x0670},
    {0x06D6, 0x06DC},
    {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},
    {0x06EA, 0x06ED},
    {0x0711, 0x0711},    // Syriac combining marks
    {0x0730, 0x074A},
    {0x1AB0, 0x1AFF},    // combining diacritical marks, extended
    {0x1DC0, 0x1DFF},    // combining diacritical marks, supplement
    {0x200B, 0x200F},    // zero-width characters, directional marks
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x2069},    // bidirectional isolates
    {0x20D0, 0x20F0},    // combining marks for symbols
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFE20, 0xFE2F},    // combining half marks
    {0xFEFF, 0xFEFF},    // zero-width no-break space
    {0xFFFD, 0xFFFD},    // the replacement character
    {0xE0000, 0xE007F},  // tag characters
};
// clang-format on

constexpr size_t kBadRuneCount = std::size(kBadRunes);

constexpr bool sortedAndDisjoint() {
  for (size_t i = 0; i < kBadRuneCount; ++i) {
    if (kBadRunes[i].first > kBadRunes[i].last) {
      return false;
    }
    if (i > 0 && kBadRunes[i - 1].last >= kBadRunes[i].first) {
      return false;
    }
  }
  return true;
}
static_assert(sortedAndDisjoint());

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool badAscii(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool badRune(char32_t r) {
  if (r < 0x300) {
    return r < 0x20 || (r >= 0x7F && r <= 0x9F);
  }
  const RuneRange* end = kBadRunes + kBadRuneCount;
  // The first range whose last code point is not below r.
  const RuneRange* it = std::lower_bound(
      kBadRunes, end, r, [](const RuneRange& range, char32_t v) { return range.last < v; });
  return it != end && it->first <= r;
}

base::Error validText(std::string_view text) {
  // One pass: invalid UTF-8 anywhere wins over a refused code point, so the
  // first refused one is remembered until the end.
  bool refused = false;
  char32_t first_refused = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (badAscii(c) && !refused) {
        refused = true;
        first_refused = c;
      }
      ++i;
      continue;
    }
    base::Rune d = base::DecodeRune(text.substr(i));
    if (d.rune == base::kRuneError && d.size == 1) {
      return base::Wrapf(kBadName, "{}: invalid UTF-8");
    }
    if (!refused && badRune(d.rune)) {
      refused = true;
      first_refused = d.rune;
    }
    i += static_cast<size_t>(d.size);
  }
  if (refused) {
    return base::Wrapf(kBadName, "{}: disallowed rune U+{:04X}",
                       static_cast<uint32_t>(first_refused));
  }
  return {};
}

base::Error ValidAddress(std::string_view address) {
  if (address.empty() || address.size() > kMaxAddress) {
    return base::Wrapf(kBadName, "{}: address length ({})", address.size());
  }
  VELT_TRY(validText(address));
  size_t start = 0;
  while (true) {
    size_t slash = address.find('/', start);
    std::string_view part = address.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty()) {
      return base::Wrapf(kBadName, "{}: empty address component");
    }
    if (part.size() > kMaxComponent) {
      return base::Wrapf(kBadName, "{}: address component too long ({})", part.size());
    }
    if (part == "." || part == "..") {
      return base::Wrapf(kBadName, "{}: address component {}", base::Quote(part));
    }
    if (part.front() == ' ' || part.back() == ' ') {
      return base::Wrapf(kBadName, "{}: leading or trailing space in address component");
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    start = slash + 1;
  }
}

base::Error ValidVerb(std::string_view verb) {
  if (verb.empty() || verb.size() > kMaxVerb) {
    return base::Wrapf(kBadName, "{}: verb length ({})", verb.size());
  }
  VELT_TRY(validText(verb));
  if (verb.find('/') != std::string_view::npos) {
    return base::Wrapf(kBadName, "{}: \"/\" in verb");
  }
  if (IsReserved(verb) && !knownReserved(verb)) {
    return base::Wrapf(kBadName, "{}: unknown reserved verb {}", base::Quote(verb));
  }
  return {};
}

bool IsReserved(std::string_view verb) { return startsWith(verb, kReservedPrefix); }

bool knownReserved(std::string_view verb) {
  return verb == kVerbGenesis || verb == kVerbGrant || verb == kVerbRevoke || verb == kVerbMerge;
}

bool IsCoreTerritory(std::string_view address) { return ScopeCovers(kCoreAddress, address); }

bool ScopeCovers(std::string_view scope, std::string_view address) {
  if (scope.empty() || address == scope) {
    return true;
  }
  return address.size() > scope.size() && startsWith(address, scope) &&
         address[scope.size()] == '/';
}

bool ScopeWithin(std::string_view inner, std::string_view outer) {
  if (outer.empty()) {
    return true;
  }
  if (inner.empty()) {
    return false;
  }
  return ScopeCovers(outer, inner);
}

}  // namespace velt::event
