// The commands that record one event each (write, grant, revoke, merge) and
// branch, which lists or points branches.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "base/file.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/session.h"
#include "cli/stamp.h"
#include "crypto/ed25519.h"
#include "event/grant.h"
#include "event/names.h"

namespace velt::cli {

namespace {

constexpr size_t kInlineLimit = event::kMaxPayload;

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

// At most `limit` bytes of standard input.
base::Result<base::Bytes> readStdin(size_t limit) {
  base::Bytes out;
  out.resize(limit);
  size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(STDIN_FILENO, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return base::PathError("read", "/dev/stdin", errno);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The payload of `write`: the message, or the bytes of a file or of
// standard input, held to the inline limit.
base::Result<base::Bytes> payloadOf(const FlagSet& fs) {
  const std::string& file = fs.Str("payload-file");
  if (file.empty()) {
    return base::ToBytes(fs.Str("message"));
  }
  if (!fs.Str("message").empty()) {
    return base::Error::New("give --message or --payload-file, not both");
  }
  base::Bytes bytes;
  if (file == "-") {
    VELT_ASSIGN_OR_RETURN(bytes, readStdin(kInlineLimit + 1));
  } else {
    VELT_ASSIGN_OR_RETURN(std::string text, base::ReadFile(file));
    bytes = base::ToBytes(text);
  }
  if (bytes.size() > kInlineLimit) {
    return base::Errorf(
        "payload is {} bytes; the inline limit is {}. Large content belongs outside the ledger, "
        "referenced by hash",
        bytes.size(), kInlineLimit);
  }
  return bytes;
}

// Builds the event at the session's carrier with the signer's authority and
// the default attestations, signs it with fresh bytes and commits it on
// `branch`.
base::Result<event::Signed> record(Session& s, const Session::Signer& by,
                                   std::vector<frame::ID> parents, std::string_view address,
                                   std::string_view verb, base::Bytes payload,
                                   const std::string& branch) {
  event::Event e;
  e.carrier = s.car.Anchor();
  e.parents = std::move(parents);
  e.authority = by.authority;
  e.address = address;
  e.verb = verb;
  e.payload = std::move(payload);
  e.attest = stamp();
  VELT_ASSIGN_OR_RETURN(event::Signed signed_event, event::SignFresh(std::move(e), by.key.view()));
  VELT_TRY(s.commit(signed_event, branch));
  return signed_event;
}

// record() with the head of `branch` as the one parent.
base::Result<event::Signed> recordOnBranch(Session& s, const Session::Signer& by,
                                           std::string_view address, std::string_view verb,
                                           base::Bytes payload, const std::string& branch) {
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> parents, s.branchHead(branch));
  return record(s, by, std::move(parents), address, verb, std::move(payload), branch);
}

std::vector<std::string> splitVerbs(const std::string& verbs) {
  std::vector<std::string> out;
  if (verbs.empty()) {
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t comma = verbs.find(',', start);
    out.push_back(verbs.substr(start, comma - start));
    if (comma == std::string::npos) {
      return out;
    }
    start = comma + 1;
  }
}

}  // namespace

base::Error runWrite(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("write", args));
  FlagSet& fs = cf.flags;
  fs.String("address", "", "what this event is about");
  fs.String("verb", "note", "verb");
  fs.String("message", "", "text payload");
  fs.String("payload-file", "", "read the payload bytes from a file, or - for stdin");
  fs.String("key", "", "signing key name (default: root)");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  if (fs.Str("address").empty()) {
    return base::Error::New("--address is required");
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, payloadOf(fs));
  VELT_ASSIGN_OR_RETURN(Session s, openSession(cf.dir, pass.view()));
  VELT_ASSIGN_OR_RETURN(Session::Signer by, s.signer(fs.Str("key"), ""));
  VELT_ASSIGN_OR_RETURN(event::Signed done, recordOnBranch(s, by, fs.Str("address"), fs.Str("verb"),
                                                           std::move(payload), fs.Str("branch")));
  print(fmt::format("{}  {}  {}\n", done.id.Short(), done.event.address, done.event.verb));
  return {};
}

base::Error runGrant(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("grant", args));
  FlagSet& fs = cf.flags;
  fs.String("to", "", "name for the new key");
  fs.String("scope", "", "address prefix; empty means the whole ledger");
  fs.String("verbs", "", "comma-separated verbs; empty means any non-reserved verb");
  fs.Bool("delegate", false, "allow this key to grant further");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  const std::string& name = fs.Str("to");
  if (name.empty()) {
    return base::Error::New("--to is required");
  }
  VELT_ASSIGN_OR_RETURN(Session s, openSession(cf.dir, pass.view()));
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Ed25519Generate());
  event::Grant grant;
  base::ByteView subject = key.view().last(crypto::kPublicKeySize);
  grant.subject.assign(subject.begin(), subject.end());
  grant.scope = fs.Str("scope");
  grant.verbs = splitVerbs(fs.Str("verbs"));
  grant.delegate = fs.On("delegate");
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  VELT_ASSIGN_OR_RETURN(Session::Signer root, s.signer("root", fs.Str("root-key")));
  VELT_ASSIGN_OR_RETURN(event::Signed done,
                        recordOnBranch(s, root, event::kCoreAddress, event::kVerbGrant,
                                       std::move(payload), fs.Str("branch")));
  std::map<std::string, base::Secret> entries;
  entries.emplace("key:" + name, std::move(key));
  entries.emplace("authority:" + name, base::Secret(base::AsBytes(done.id.String())));
  VELT_TRY(s.car.SetSecrets(pass.view(), entries));
  print(fmt::format("granted to {}  grant {}\n", base::Quote(name), done.id.Short()));
  return {};
}

base::Error runRevoke(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("revoke", args));
  FlagSet& fs = cf.flags;
  fs.String("target", "", "id of the grant event");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_ASSIGN_OR_RETURN(frame::ID target, frame::ParseID(fs.Str("target")));
  VELT_ASSIGN_OR_RETURN(Session s, openSession(cf.dir, pass.view()));
  base::Bytes payload = event::Revoke{target}.Encode();
  VELT_ASSIGN_OR_RETURN(Session::Signer root, s.signer("root", fs.Str("root-key")));
  VELT_TRY(recordOnBranch(s, root, event::kCoreAddress, event::kVerbRevoke, std::move(payload),
                          fs.Str("branch"))
               .error());
  print(fmt::format("revoked {} (from here on, not in the past)\n", target.Short()));
  return {};
}

base::Error runMerge(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("merge", args));
  FlagSet& fs = cf.flags;
  fs.String("branch", "main", "destination branch");
  fs.String("from", "", "source branch");
  fs.String("key", "", "signing key name");
  fs.String("root-key", "", "root key file, for a cold carrier");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  if (fs.Str("from").empty()) {
    return base::Error::New("--from is required");
  }
  VELT_ASSIGN_OR_RETURN(Session s, openSession(cf.dir, pass.view()));
  const std::string& branch = fs.Str("branch");
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> into, s.branchHead(branch));
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> from, s.branchHead(fs.Str("from")));
  if (into[0] == from[0]) {
    return base::Error::New("both branches point at the same head; nothing to merge");
  }
  VELT_ASSIGN_OR_RETURN(Session::Signer by, s.signer(fs.Str("key"), fs.Str("root-key")));
  VELT_ASSIGN_OR_RETURN(event::Signed done, record(s, by, {into[0], from[0]}, event::kCoreAddress,
                                                   event::kVerbMerge, {}, branch));
  print(fmt::format("merged {}\n", done.id.Short()));
  return {};
}

base::Error runBranch(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("branch", args));
  FlagSet& fs = cf.flags;
  fs.String("create", "", "name of a new branch");
  fs.String("at", "", "event id the branch points at");
  fs.Bool("long", false, "full ids");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_ASSIGN_OR_RETURN(Session s, openSession(cf.dir, pass.view()));
  const std::string& name = fs.Str("create");
  if (!name.empty()) {
    base::Result<frame::ID> at = frame::ParseID(fs.Str("at"));
    if (!at.ok()) {
      return base::Wrapf(at.error(), "--at: {}");
    }
    if (s.led.StateOf(*at) != ledger::State::kAccepted || !s.led.Has(*at)) {
      return base::Error::New("a branch may only point at an accepted event");
    }
    VELT_TRY(s.car.SetRef(name, *at));
    print(fmt::format("branch {} at {}\n", base::Quote(name), at->Short()));
    return {};
  }
  VELT_ASSIGN_OR_RETURN(auto refs, s.car.Refs());
  std::string out;
  for (const auto& [branch, id] : refs) {
    out += base::PadRight(branch, 16) + " " + (fs.On("long") ? id.String() : id.Short()) + "\n";
  }
  print(out);
  return {};
}

}  // namespace velt::cli
