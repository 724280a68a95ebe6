/*
 * Picks the source of a new passphrase, reads it, strips trailing line ends and refuses an empty
 * result. A name given by the caller wins over the one in the environment, and the terminal is
 * asked when neither gives one. The terminal path first looks at the terminal's mode, because its
 * questions need whole-line input, and asks twice so that a typing slip shows. The length check
 * stands apart: it yields a warning text and refuses nothing.
 */
#include "term/new_passphrase.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "base/io.h"
#include "base/utf8.h"
#include "term/passphrase.h"

namespace velt::term {

namespace {

constexpr std::string_view kNothingChanged = "nothing was changed";

enum class Terminal { kNone, kLines, kKeys };

// The controlling terminal: none, reading whole lines, or reading keys (the
// full screen holds it).
Terminal terminal() {
  base::Fd fd(base::OpenRetry("/dev/tty", O_RDWR | O_NOCTTY));
  if (!fd.valid()) {
    return Terminal::kNone;
  }
  struct termios t {};
  // Settings that cannot be read count as kLines, so the question is still tried.
  return ::tcgetattr(fd.get(), &t) == 0 && (t.c_lflag & ICANON) == 0 ? Terminal::kKeys
                                                                     : Terminal::kLines;
}

base::Result<base::Secret> fromTerminal() {
  switch (terminal()) {
    case Terminal::kNone:
      return base::Error::New(
          "a new passphrase is needed and there is no terminal to ask on; name a file with "
          "--new-passphrase-file or VELT_NEW_PASSPHRASE_FILE");
    case Terminal::kKeys:
      return base::Error::New(
          "the full screen cannot ask for a new passphrase; say it on the line surface (velt "
          "VAULT -plain), or name a file in VELT_NEW_PASSPHRASE_FILE");
    case Terminal::kLines:
      break;
  }
  VELT_ASSIGN_OR_RETURN(base::Secret first, fromTTY("new passphrase: ", Echo::kHidden));
  // An empty first answer skips the second question; NewPassphrase then refuses it with its own
  // message.
  if (first.empty()) {
    return first;
  }
  VELT_ASSIGN_OR_RETURN(base::Secret again, fromTTY("the new passphrase again: ", Echo::kHidden));
  // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
  // sides.
  if (again.size() != first.size() ||
      sodium_memcmp(again.data(), first.data(), first.size()) != 0) {
    return base::Errorf("the two passphrases differ; {}", kNothingChanged);
  }
  return first;
}

}  // namespace

base::Result<base::Secret> NewPassphrase(const std::string& file) {
  std::string named = file;
  if (named.empty()) {
    const char* env = std::getenv("VELT_NEW_PASSPHRASE_FILE");
    named = env != nullptr ? env : "";
  }
  base::Result<base::Secret> read =
      named == "-"    ? base::ReadSecretStream(STDIN_FILENO, kPassphraseLimit, "standard input")
      : named.empty() ? fromTerminal()
                      : base::ReadSecretFile(named, kPassphraseLimit);
  if (!read.ok()) {
    return read.error();
  }
  base::Secret pass = withoutLineEnds(*read);
  if (pass.empty()) {
    return base::Errorf("a passphrase cannot be empty; {}", kNothingChanged);
  }
  return pass;
}

std::optional<std::string> ShortWarning(const base::Secret& passphrase) {
  size_t chars = 0;
  for (uint8_t b : passphrase.view()) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is 0xC3 0xA9 and adds
    // one, not two.
    chars += (b & 0xC0) != 0x80 ? 1 : 0;
  }
  if (chars >= kShortPassphrase) {
    return std::nullopt;
  }
  return fmt::format(
      "the new passphrase is only {} character{} long; one of several words is far harder to "
      "guess",
      chars, chars == 1 ? "" : "s");
}

}  // namespace velt::term
