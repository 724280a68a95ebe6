// The terminal escaper over any bytes: what it writes is UTF-8 that no
// terminal acts on (no control but the line feed Escape keeps), text
// without controls or bytes that are not UTF-8 comes out unchanged, and
// EscapeLine keeps everything on one line.
#include "base/utf8.h"
#include "promise.h"
#include "term/escape.h"

using velt::fuzz::Promise;
namespace base = velt::base;

namespace {

void checkSafe(std::string_view out, bool lines) {
  Promise(base::ValidUTF8(out), "what is written is UTF-8");
  while (!out.empty()) {
    base::Rune r = base::DecodeRune(out);
    Promise(!base::IsControl(r.rune) || (lines && r.rune == '\n'),
            "no control reaches the terminal");
    out.remove_prefix(static_cast<size_t>(r.size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = velt::fuzz::Text(data, size);
  std::string many = velt::term::Escape(in);
  std::string one = velt::term::EscapeLine(in);
  checkSafe(many, true);
  checkSafe(one, false);
  const bool plain = base::ValidUTF8(in) && !base::HasControl(in) &&
                     in.find("\xef\xbf\xbd") == std::string_view::npos;
  if (plain) {
    Promise(many == in, "plain text is left as it is");
    Promise(one == in, "plain text is left as it is on one line");
  }
  Promise(
      base::RuneCount(many) >= base::RuneCount(in) && base::RuneCount(one) >= base::RuneCount(in),
      "no character is dropped");
  return 0;
}
