// bind and bound: small clients of a running daemon that declare a harness
// and list the harnesses bound, each declaration in plain words.
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/io.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "term/escape.h"

namespace velt::cli {

namespace {

// One table serves the unknown, repeat, retry, compensate and ending declarations, which works
// because no word belongs to two of them. The views point at string literals, so they stay valid
// for the whole run.
const std::map<std::string_view, std::string_view>& glosses() {
  static const std::map<std::string_view, std::string_view> table = {
      {"refuse", "says it does not know that verb"},
      {"ignore", "passes over it without claiming anything"},
      {"idempotent", "with the same deduplication id, however many times it goes it lands once"},
      {"duplicates",
       "it lands again; that is not a fault of Velt, it is news about somewhere else"},
      {"may-retry", "it resends by itself, without asking"},
      {"never-retry", "it does not resend by itself; a person decides"},
      {"compensable", "there is an act that undoes it"},
      {"irreversible", "there is no way back; the receipt is the only trace left of it"},
      {"close-unknown", "closes it unknown and stops there"},
      {"ask-a-person", "closes it unknown and puts it in front of a person"},
  };
  return table;
}

// A word without a gloss comes back unchanged, so a declaration this table does not know is still
// shown: "ignore" gains its explanation in parentheses, "other" stays "other".
std::string glossed(const std::string& word) {
  auto it = glosses().find(word);
  return it == glosses().end() ? word : word + " (" + std::string(it->second) + ")";
}

// One connection to the daemon, asked one request at a time.
class HarnessConn {
 public:
  // Connects to the socket at path. The constructor is private, so a connection is first made
  // here, and only after connect has succeeded.
  static base::Result<HarnessConn> Dial(const std::string& path) {
    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Stays -1 when no socket could be made or the path is too long, so both cases reach the error
    // return below without a connect.
    int rc = -1;
    // Strictly less, to leave room for the ending zero byte that the zeroed addr already supplies;
    // a path that fills sun_path exactly is refused.
    if (fd.valid() && path.size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, path.data(), path.size());
      do {
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      } while (rc != 0 && errno == EINTR);
    } else if (fd.valid()) {
      // Set by hand because no system call has failed here, and the message below takes its reason
      // from errno.
      errno = ENAMETOOLONG;
    }
    if (rc != 0) {
      return base::Errorf("I could not reach the daemon at {}: {}", path,
                          base::PathError("dial unix", path, errno).Message());
    }
    return HarnessConn(std::move(fd));
  }

  // Sends the request as one line of JSON and waits for one line in return. It blocks until the
  // newline arrives, the daemon closes the connection or the read fails.
  base::Result<nlohmann::json> Ask(const base::Json& request) {
    std::string line = base::WriteJSON(request) + "\n";
    // send may take only part of the line; what it took is cut from the front and the loop goes on
    // with the remainder.
    for (std::string_view rest = line; !rest.empty();) {
      // With MSG_NOSIGNAL a daemon that has gone away gives an error to report, where SIGPIPE
      // would by default end the process.
      ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return base::PathError("write", "the daemon's socket", errno);
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    std::string answer;
    char c;
    for (;;) {
      // Read one byte at a time so that nothing after the newline is consumed; there is no buffer
      // in which to keep the start of a later reply.
      ssize_t n = ::recv(fd_.get(), &c, 1, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return base::PathError("read", "the daemon's socket", errno);
      }
      // A close before the newline is an error even if part of an answer has come, so a cut-off
      // reply is never parsed.
      if (n == 0) {
        return base::Error::New("read the daemon's socket: EOF");
      }
      if (c == '\n') {
        break;
      }
      answer.push_back(c);
    }
    VELT_ASSIGN_OR_RETURN(nlohmann::json reply, base::ParseJSON(answer));
    // The callers look up named members such as "ok" and "error", so an array or a bare value is
    // turned away here.
    if (!reply.is_object()) {
      return base::Error::New("json: the daemon's reply is not an object");
    }
    return reply;
  }

 private:
  explicit HarnessConn(base::Fd fd) : fd_(std::move(fd)) {}
  base::Fd fd_;
};

// Builds the error for a reply that okay turned down. The daemon's own reason is used, escaped for
// the terminal, unless it is absent, not a string or blank.
base::Error refused(const nlohmann::json& reply, std::string_view what) {
  auto it = reply.find("error");
  if (it != reply.end() && it->is_string() && !base::TrimSpace(it->get<std::string>()).empty()) {
    return base::Errorf("{}: {}", what, term::EscapeLine(it->get<std::string>()));
  }
  return base::Errorf("{}; the daemon said no and did not say why", what);
}

// Only a boolean true counts as success: a missing "ok", a 1 or the string "true" is a refusal.
// The type is tested first because get<bool> throws on other types.
bool okay(const nlohmann::json& reply) {
  auto it = reply.find("ok");
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// A harness as the daemon reported it, in plain words; what its binder
// declared is shown escaped.
std::string declared(const nlohmann::json& h) {
  // A missing or non-string member becomes empty text, so an incomplete report prints with a gap
  // and does not throw.
  auto raw = [&](const char* key) {
    auto it = h.find(key);
    return it != h.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto text = [&](const char* key) { return term::EscapeLine(raw(key)); };
  std::vector<std::string> verbs;
  // Elements that are not strings are passed over, and the count printed is that of the verbs
  // kept.
  if (auto it = h.find("can"); it != h.end() && it->is_array()) {
    for (const auto& v : *it) {
      if (v.is_string()) {
        verbs.push_back(term::EscapeLine(v.get<std::string>()));
      }
    }
  }
  std::string joined;
  for (const std::string& v : verbs) {
    joined += (joined.empty() ? "" : ", ") + v;
  }
  // The verdict is read from the reply, not worked out from the four declarations; if it is
  // missing or not a boolean, the text says "not safe".
  auto resend = h.find("mayResend");
  bool may_resend = resend != h.end() && resend->is_boolean() && resend->get<bool>();
  return fmt::format(
      "harness {}, version {}\n  what it can do ({}): {}\n  an unknown verb: {}\n"
      "  repeating: {}\n  retrying: {}\n  compensating: {}\n  a lost ending: {}\n{}\n",
      base::Quote(raw("namespace")), text("version"), verbs.size(), joined,
      glossed(text("unknown")), glossed(text("repeat")), glossed(text("retry")),
      glossed(text("compensate")), glossed(text("ending")),
      may_resend ? "  resending: safe"
                 : "  resending: not safe (on these four declarations alone; it is not forbidden)");
}

// The flags of a client: read from all the arguments, no carrier.
base::Error parseClient(FlagSet& fs, const Args& args) {
  VELT_TRY(fs.Parse(args));
  if (fs.asked_help) {
    fs.asked_help = false;
    fs.PrintUsage();
    return kAskedHelp;
  }
  // This also catches verbs separated by a blank: "--can read write" takes "read" as the value and
  // leaves "write" here.
  if (!fs.Args().empty()) {
    return base::Errorf("unexpected argument {}: {} takes only flags", base::Quote(fs.Args()[0]),
                        fs.name());
  }
  return {};
}

// Names in «» of the flags whose value is blank, in the order given.
std::string missing(const FlagSet& fs, std::initializer_list<const char*> names,
                    bool no_verbs = false) {
  std::string out;
  for (const char* name : names) {
    // For "can" the caller says whether any verb was left after splitting, since a value such as
    // "," is given yet holds none. The other flags are blank when empty or only white space.
    bool blank = std::string_view(name) == "can" ? no_verbs : base::TrimSpace(fs.Str(name)).empty();
    if (blank) {
      // The escapes are the UTF-8 bytes of the quotation marks; with namespace and unknown blank
      // the result is «--namespace», «--unknown».
      out += (out.empty() ? "" : ", ") + std::string("\xc2\xab--") + name + "\xc2\xbb";
    }
  }
  return out;
}

}  // namespace

base::Error runBind(const Args& args) {
  FlagSet fs("bind");
  fs.Synopsis("[flags]");
  fs.String("socket", "", "socket of the running daemon");
  fs.String("namespace", "", "the harness's own space for addresses and verbs");
  fs.String("version", "", "which version of the harness is speaking");
  fs.List("can", "a verb it can do, under the namespace; repeat or separate with commas");
  fs.String("unknown", "", "a verb inside its space it has never heard: refuse or ignore");
  fs.String("repeat", "",
            "what a second identical effect does at the destination: idempotent or duplicates");
  fs.String("retry", "", "whether it may send again on its own: may-retry or never-retry");
  fs.String("compensate", "", "whether an act undoes the effect: compensable or irreversible");
  fs.String("ending", "",
            "what it does when it never learns how the step ended: close-unknown or ask-a-person");
  VELT_TRY(parseClient(fs, args));
  if (fs.Str("socket").empty()) {
    return base::Error::New(
        "--socket was not given; without it I do not know where to bind the covenant");
  }
  // A copy, because Items returns a constant reference and the verbs are sorted before they are
  // sent.
  std::vector<std::string> verbs = fs.Items("can");
  if (std::string m = missing(fs, {"namespace", "version", "can", "unknown"}, verbs.empty());
      !m.empty()) {
    return base::Errorf(
        "the covenant has four clauses and all four are required; {} missing. I sent nothing", m);
  }
  if (std::string m = missing(fs, {"repeat", "retry", "compensate", "ending"}); !m.empty()) {
    return base::Errorf(
        "an effect has four declarations and all four are required; {} missing. I sent nothing", m);
  }
  // The request then does not depend on the order typed: "write,read" is sent as "read", "write".
  // Repeated verbs are kept.
  std::sort(verbs.begin(), verbs.end());
  VELT_ASSIGN_OR_RETURN(HarnessConn conn, HarnessConn::Dial(fs.Str("socket")));
  base::Json request = base::Json::object();
  request["op"] = "bind";
  request["namespace"] = fs.Str("namespace");
  request["version"] = fs.Str("version");
  request["can"] = verbs;
  // The flag names double as the request's keys, so renaming a flag would change what is sent. The
  // values go out as typed, without a check against the known words.
  for (const char* name : {"unknown", "repeat", "retry", "compensate", "ending"}) {
    request[name] = fs.Str(name);
  }
  VELT_ASSIGN_OR_RETURN(nlohmann::json reply, conn.Ask(request));
  if (!okay(reply)) {
    return refused(reply, "the harness was not bound");
  }
  // Shows what the daemon reported back, not what was typed; the harness's members are read from
  // the reply itself, beside "ok".
  base::Print("bound.\n" + declared(reply));
  return {};
}

base::Error runBound(const Args& args) {
  FlagSet fs("bound");
  fs.Synopsis("[flags]");
  fs.String("socket", "", "socket of the running daemon");
  VELT_TRY(parseClient(fs, args));
  if (fs.Str("socket").empty()) {
    return base::Error::New("--socket was not given; without it I do not know where to read");
  }
  VELT_ASSIGN_OR_RETURN(HarnessConn conn, HarnessConn::Dial(fs.Str("socket")));
  base::Json request = base::Json::object();
  request["op"] = "bound";
  VELT_ASSIGN_OR_RETURN(nlohmann::json reply, conn.Ask(request));
  if (!okay(reply)) {
    return refused(reply, "I could not read what is bound");
  }
  auto list = reply.find("harnesses");
  // A missing list, one of the wrong type and an empty one all give the same answer, and the
  // command succeeds.
  if (list == reply.end() || !list->is_array() || list->empty()) {
    base::Print("no harness is bound; Velt is carrying the meaning of no verb.\n");
    return {};
  }
  std::string out = fmt::format("{} harnesses bound:\n", list->size());
  for (const auto& h : *list) {
    if (h.is_object()) {
      // Each description ends with a newline, so the one added in front leaves a blank line
      // between harnesses.
      out += "\n" + declared(h);
    }
  }
  base::Print(out);
  return {};
}

}  // namespace velt::cli
