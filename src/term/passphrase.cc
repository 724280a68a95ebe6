/*
 * Obtains a passphrase from a file named in the environment, else from an environment variable,
 * else by a question on /dev/tty. The variable's value moves into a slot shared by the whole
 * process, and the request that uses it empties the slot. Questions go through one reader, which
 * fills a fixed buffer byte by byte, with a guard holding echo off for hidden ones; the other
 * asking functions wrap it and only change the type or refuse an empty answer.
 */
#include "term/passphrase.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "base/io.h"
#include "term/terminal_guard.h"

extern char** environ;

namespace velt::term {

namespace {

void writeAll(int fd, std::string_view s) { std::ignore = base::WriteAll(fd, s, "/dev/tty"); }

// Turns the terminal's echo off for its lifetime and back on at the end, or
// when a signal ends the process first (a line feed then ends the question's
// line). Input typed ahead stays.
class Hush {
 public:
  explicit Hush(int fd) : guard_(fd, "\n", fd) {
    struct termios t = guard_.settings();
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // When the settings could not be read, apply returns false, so hushed() reports that case as
    // well.
    hushed_ = guard_.apply(t);
  }
  bool hushed() const { return hushed_; }

 private:
  TerminalGuard guard_;
  bool hushed_ = false;
};

}  // namespace

std::string_view trimLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

base::Secret withoutLineEnds(const base::Secret& read) {
  return base::Secret(base::AsBytes(trimLineEnds(base::AsText(read.view()))));
}

base::Result<base::Secret> fromTTY(std::string_view prompt, Echo echo) {
  base::Fd fd(base::OpenRetry("/dev/tty", O_RDWR | O_NOCTTY));
  if (!fd.valid()) {
    return base::Error::New(
        echo == Echo::kHidden
            ? "a passphrase is needed and there is no terminal to ask on; set VELT_PASSPHRASE_FILE"
            : "there is no terminal to ask on");
  }
  // One buffer, set aside at once and wiped when it goes: the answer is
  // never copied while it is read.
  base::Secret buf(kPassphraseLimit + 1);
  size_t got = 0;
  int read_errno = 0;
  bool ended = false;
  {
    std::optional<Hush> hush;
    if (echo == Echo::kHidden) {
      hush.emplace(fd.get());
      if (!hush->hushed()) {
        writeAll(fd.get(), "no \"stty\" here \xe2\x80\x94 what you type will be visible.\n");
      }
    }
    writeAll(fd.get(), prompt);
    while (got < buf.size()) {
      // Reading one byte at a time leaves whatever follows the line feed in the terminal for the
      // next reader.
      ssize_t n = ::read(fd.get(), buf.data() + got, 1);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        read_errno = errno;
        break;
      }
      if (n == 0) {
        ended = true;
        break;
      }
      if (buf.data()[got++] == '\n') {
        break;
      }
    }
    if (echo == Echo::kHidden) {
      // The guard goes first, so the settings are back before the line feed that stands in for the
      // unechoed Enter.
      hush.reset();
      writeAll(fd.get(), "\n");
    }
  }
  if (got == 0 && read_errno != 0) {
    return base::PathError("read", "/dev/tty", read_errno);
  }
  // End of input is an error only when nothing was typed: "abc" ended without a line feed is the
  // answer "abc".
  if (got == 0 && ended) {
    return base::Error::New("read /dev/tty: EOF");
  }
  // The buffer is one byte larger than the limit, so filling it, at 65537 bytes, is what marks an
  // answer as too long.
  if (got == buf.size()) {
    return base::Errorf("the answer is longer than {} bytes", kPassphraseLimit);
  }
  return base::Secret(base::AsBytes(trimLineEnds(base::AsText(buf.view().first(got)))));
}

base::Result<std::string> askShown(std::string_view prompt) {
  VELT_ASSIGN_OR_RETURN(base::Secret answer, fromTTY(prompt, Echo::kShown));
  return std::string(base::AsText(answer.view()));
}

base::Result<base::Secret> ask(std::string_view prompt) {
  VELT_ASSIGN_OR_RETURN(base::Secret answer, fromTTY(prompt, Echo::kHidden));
  if (answer.empty()) {
    return base::Error::New("no passphrase was given");
  }
  return answer;
}

namespace {

constexpr std::string_view kPassphraseVariable = "VELT_PASSPHRASE=";

const char* setting(const char* name) {
  // A variable set to nothing gives null like a missing one, so an empty VELT_PASSPHRASE_FILE
  // names no file.
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// The passphrase taken from the environment and not used yet.
std::optional<base::Secret>& taken() {
  static std::optional<base::Secret> held;
  return held;
}

}  // namespace

void takePassphraseFromEnvironment() {
  bool found = false;
  std::optional<base::Secret> value;
  // The whole block is walked because a name can stand in it more than once. Each copy is wiped,
  // but only the first counts: if that one is empty, value stays unset whatever a later copy
  // holds.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(kPassphraseVariable)) {
      continue;
    }
    char* text = *e + kPassphraseVariable.size();
    const size_t size = std::strlen(text);
    if (!found && size > 0) {
      value.emplace(base::AsBytes(std::string_view(text, size)));  // the one getenv gives
    }
    found = true;
    // This must come before unsetenv, which drops the entry from the block without clearing its
    // text.
    sodium_memzero(text, size);
  }
  // A call that finds no variable leaves an earlier value in the slot, so calling again is
  // harmless. One that finds it replaces the slot, and an empty variable clears it.
  if (found) {
    ::unsetenv("VELT_PASSPHRASE");
    taken() = std::move(value);
  }
}

void forgetPassphraseFromEnvironment() {
  takePassphraseFromEnvironment();
  taken().reset();
}

bool passphraseFromEnvironment() {
  takePassphraseFromEnvironment();
  return setting("VELT_PASSPHRASE_FILE") != nullptr || taken().has_value();
}

base::Result<base::Secret> Passphrase(Confirm confirm) {
  if (const char* file = setting("VELT_PASSPHRASE_FILE")) {
    // The file wins, so a passphrase also given in the variable is wiped rather than left waiting.
    forgetPassphraseFromEnvironment();
    VELT_ASSIGN_OR_RETURN(base::Secret read, base::ReadSecretFile(file, kPassphraseLimit));
    return withoutLineEnds(read);
  }
  takePassphraseFromEnvironment();
  if (taken().has_value()) {
    base::Secret p = std::move(*taken());
    taken().reset();
    return p;
  }
  VELT_ASSIGN_OR_RETURN(base::Secret first, ask("passphrase: "));
  // The file and the variable have returned by now, so kTwice affects only an answer typed on the
  // terminal.
  if (confirm == Confirm::kTwice) {
    VELT_ASSIGN_OR_RETURN(base::Secret again, ask("passphrase again: "));
    if (again.size() != first.size() ||
        sodium_memcmp(again.data(), first.data(), first.size()) != 0) {
      return base::Error::New("the two passphrases differ; nothing was made");
    }
  }
  return first;
}

}  // namespace velt::term
