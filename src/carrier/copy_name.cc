#include "carrier/copy_name.h"

#include <array>

namespace velt::carrier {

namespace {

constexpr std::string_view kSyncthing = ".sync-conflict-";
constexpr std::string_view kCopy = "conflicted copy";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `s` at `at` holds `n` digits.
bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) {
    return false;
  }
  for (size_t i = at; i < at + n; ++i) {
    if (!isDigit(s[i])) {
      return false;
    }
  }
  return true;
}

// An extension, or nothing: what may follow a marker.
bool extensionOrEnd(std::string_view rest) { return rest.empty() || rest.front() == '.'; }

// The name without a Syncthing marker at `at`, when one starts there.
std::optional<std::string> withoutSyncthing(std::string_view name, size_t at) {
  size_t p = at + kSyncthing.size();
  if (!digits(name, p, 8) || p + 8 >= name.size() || name[p + 8] != '-' ||
      !digits(name, p + 9, 6) || p + 15 >= name.size() || name[p + 15] != '-') {
    return std::nullopt;
  }
  size_t end = p + 16;
  while (end < name.size() && isAlnum(name[end])) {
    ++end;
  }
  if (end == p + 16 || !extensionOrEnd(name.substr(end))) {
    return std::nullopt;
  }
  return std::string(name.substr(0, at)).append(name.substr(end));
}

// Whether the text inside the parentheses of a cloud client's marker is one.
bool cloudInside(std::string_view in) {
  size_t copy = in.find(kCopy);
  if (copy == std::string_view::npos) {
    return false;
  }
  std::string_view after = in.substr(copy + kCopy.size());
  if (!after.empty() && after.front() != ' ') {
    return false;
  }
  std::string_view who = in.substr(0, copy);
  if (who.empty()) {
    return true;
  }
  for (std::string_view tail : {std::string_view("'s "), std::string_view("\xE2\x80\x99s ")}) {
    if (who.size() > tail.size() && who.ends_with(tail)) {
      who.remove_suffix(tail.size());
      return who.find_first_of("()") == std::string_view::npos;
    }
  }
  return false;
}

// The name without a cloud client's marker whose " (" is at `at`, when one
// starts there.
std::optional<std::string> withoutCloud(std::string_view name, size_t at) {
  size_t open = at + 1;
  int depth = 0;
  for (size_t i = open; i < name.size(); ++i) {
    if (name[i] == '(') {
      ++depth;
    } else if (name[i] == ')' && --depth == 0) {
      if (!cloudInside(name.substr(open + 1, i - open - 1)) ||
          !extensionOrEnd(name.substr(i + 1))) {
        return std::nullopt;
      }
      return std::string(name.substr(0, at)).append(name.substr(i + 1));
    }
  }
  return std::nullopt;
}

// The name with its last marker taken out: an engine puts its marker at
// the end of the name, before the extension, so one further left is part of
// the original (a name may hold a parenthesis of its own).
std::optional<std::string> stripOne(std::string_view name) {
  for (size_t at = name.size(); at-- > 1;) {
    std::optional<std::string> out;
    if (name.substr(at).starts_with(kSyncthing)) {
      out = withoutSyncthing(name, at);
    } else if (name[at] == ' ' && at + 1 < name.size() && name[at + 1] == '(') {
      out = withoutCloud(name, at);
    }
    if (out.has_value()) {
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CopyOf(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> out = stripOne(name);
  // Each pass takes at least a marker's length away: a bounded loop.
  while (out.has_value()) {
    std::optional<std::string> again = stripOne(*out);
    if (!again.has_value()) {
      break;
    }
    out = std::move(again);
  }
  return out;
}

bool IsEngineFile(std::string_view name) {
  // Markers and settings of the folder itself.
  static constexpr std::array<std::string_view, 10> kExact = {
      ".stfolder",   ".stignore",  ".stversions", ".DS_Store",     "Thumbs.db",
      "desktop.ini", ".directory", ".dropbox",    ".dropbox.attr", ".dropbox.cache"};
  for (std::string_view exact : kExact) {
    if (name == exact) {
      return true;
    }
  }
  // AppleDouble companions "._NAME"; "Icon\r" of a folder on a Mac.
  return IsEngineTemp(name) || name.starts_with("._") || name == "Icon\r";
}

bool IsEngineTemp(std::string_view name) {
  return (name.starts_with(".syncthing.") || name.starts_with("~syncthing~")) &&
         name.ends_with(".tmp");
}

}  // namespace velt::carrier
