// Names of the copies sync engines make: any bytes give an original that is
// shorter, not empty, without '/', and no copy itself; and a name that is
// no copy, given each engine's marker (before its extension, the text from
// its last dot), comes back as itself.
#include <string>

#include "carrier/copy_name.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Text;
namespace carrier = velt::carrier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name = Text(data, size);
  std::optional<std::string> of = carrier::CopyOf(name);
  if (of.has_value()) {
    Promise(!of->empty() && of->size() < name.size(), "an original is shorter and not empty");
    Promise(of->find('/') == std::string::npos, "an original is one name");
    Promise(!carrier::CopyOf(*of).has_value(), "an original is no copy");
    return 0;
  }
  size_t dot = name.rfind('.');
  size_t cut = dot == std::string_view::npos ? name.size() : dot;
  if (cut == 0 || name.find('/') != std::string_view::npos) {
    return 0;
  }
  std::string stem(name.substr(0, cut));
  std::string ext(name.substr(cut));
  for (const char* marker :
       {".sync-conflict-20261215-120000-ABCDEFG", " (conflicted copy 2026-12-15 120000)",
        " (Ann's conflicted copy 2026-12-15)"}) {
    std::optional<std::string> back = carrier::CopyOf(stem + marker + ext);
    Promise(back.has_value() && *back == name, "a copy's name gives its original back");
  }
  return 0;
}
