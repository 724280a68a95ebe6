// The commands that record one event each (write, grant, revoke, merge) and
// branch, which lists or points branches.
#include <fmt/format.h>
#include <unistd.h>

#include "base/io.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/sync_lines.h"
#include "event/grant.h"
#include "event/names.h"
#include "keys/entries.h"
#include "ledger/ledger.h"
#include "ops/authority.h"
#include "query/find_id.h"
#include "session/live.h"
#include "session/record.h"
#include "term/escape.h"

namespace velt::cli {

namespace {

// Taken from the event format itself, so that the command and the format cannot come to disagree
// about the largest payload.
constexpr size_t kInlineLimit = event::kMaxPayload;

base::Error overInlineLimit(uint64_t size) {
  return base::Errorf(
      "payload is {} bytes; the inline limit is {}. Large content belongs outside the ledger, "
      "referenced by hash",
      size, kInlineLimit);
}

// The payload of `write`: the message, or the bytes of a regular file or of
// standard input, held to the inline limit (standard input is never read
// beyond one byte more than the limit). An event is permanent, so an empty
// one is written only when asked for in so many words.
base::Result<base::Bytes> payloadOf(const FlagSet& fs) {
  const std::string& file = fs.Str("payload-file");
  if (file.empty()) {
    // Given tells a flag that was left out from one set to nothing: --message '' goes on and
    // yields a payload of 0 bytes, while no flag at all is refused.
    if (!fs.Given("message")) {
      return base::Error::New(
          "say --message TEXT, or --payload-file FILE; an empty event is --message ''");
    }
    return base::ToBytes(fs.Str("message"));
  }
  if (!fs.Str("message").empty()) {
    return base::Error::New("give --message or --payload-file, not both");
  }
  if (file == "-") {
    base::Bytes bytes(kInlineLimit + 1);
    VELT_ASSIGN_OR_RETURN(size_t n, base::ReadUpTo(STDIN_FILENO, bytes, "standard input"));
    if (n > kInlineLimit) {
      return overInlineLimit(n);
    }
    bytes.resize(n);
    return bytes;
  }
  VELT_ASSIGN_OR_RETURN(base::RegularFile f, base::OpenRegular(file));
  // Tested before the buffer is made, so a huge file is refused without taking memory for it.
  if (f.size > kInlineLimit) {
    return overInlineLimit(f.size);
  }
  base::Bytes bytes(f.size);
  // Reads just the number of bytes noted at opening, so a file that grows in the meantime cannot
  // push the payload past the limit.
  VELT_TRY(base::ReadExactly(f.fd.get(), bytes, file));
  return bytes;
}

// The signer of a command that takes --key and --root-key: a key file, when
// given, before the name; on a cold carrier the refusal offers both.
keys::Wanted withKeyFlag(const FlagSet& fs) {
  keys::Wanted wanted{fs.Str("key"), fs.Str("root-key")};
  wanted.key_flag = keys::KeyFlag::kTaken;
  return wanted;
}

std::vector<std::string> splitVerbs(const std::string& verbs) {
  std::vector<std::string> out;
  if (verbs.empty()) {
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t comma = verbs.find(',', start);
    // For the last piece comma is npos, and npos - start is still more than what remains, so
    // substr stops at the end of the string. In "a,b" the first round takes 1 character from 0,
    // the second takes all from 2.
    out.push_back(verbs.substr(start, comma - start));
    if (comma == std::string::npos) {
      return out;
    }
    start = comma + 1;
  }
}

}  // namespace

// Checks what it can from the flags alone, reads the payload, and only then opens the session, so
// a bad flag or an oversized payload is refused before the ledger is touched.
base::Error runWrite(const Args& args) {
  CommandFlags cf = newFlags("write", args);
  FlagSet& fs = cf.flags;
  fs.String("address", "", "what this event is about");
  fs.String("verb", "note", "verb");
  fs.String("message", "", "text payload");
  fs.String("payload-file", "", "read the payload bytes from a file, or - for stdin");
  fs.String("key", "", "signing key name (default: root)");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  // Standard input can be read to its end only once, so the second reader would find nothing. The
  // test is skipped when help was asked for, so that help wins over the complaint.
  if (!fs.asked_help && fs.Str("passphrase-file") == "-" && fs.Str("payload-file") == "-") {
    return base::Error::New(
        "--passphrase-file - and --payload-file - would both read standard input; give one of "
        "them a file");
  }
  // Also the place where a request for help ends the command, with an error in place of a
  // passphrase. Tests for required flags therefore stay below it, or asking for help would be
  // answered with "--address is required".
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  if (fs.Str("address").empty()) {
    return base::Error::New("--address is required");
  }
  // The flag may be left out, so the empty name has to pass this check; ChooseSigner then falls
  // back to the root key.
  VELT_TRY(keys::CheckKeptKeyName(fs.Str("key")));
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  // Read before the session is opened, so that waiting for standard input does not happen with the
  // ledger open.
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, payloadOf(fs));
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  VELT_ASSIGN_OR_RETURN(keys::Signer by, s.ChooseSigner(withKeyFlag(fs)));
  // The payload is moved into the draft and must not be used after this. The output below is taken
  // from the recorded event, not from the flags.
  VELT_ASSIGN_OR_RETURN(
      session::Recorded done,
      s.Record(by,
               session::Draft{
                   fs.Str("address"), fs.Str("verb"), std::move(payload), fs.Str("branch"), {}}));
  printWarnings(done.warnings);
  base::Print(fmt::format("{}  {}  {}\n", done.event.id.Short(), done.event.event.address,
                          done.event.event.verb));
  printNotes(s.car());
  s.CloseForExit();
  return {};
}

// Follows the order of runWrite: passphrase, flag checks, session, signer, event. It has no --key
// flag, so the signer is asked for by the fixed name root, or from the --root-key file.
base::Error runGrant(const Args& args) {
  CommandFlags cf = newFlags("grant", args);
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
  // This names a key about to be made, hence a different check from the one for --key in write and
  // merge, which names a key already kept.
  VELT_TRY(keys::CheckKeyName(name));
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  VELT_ASSIGN_OR_RETURN(keys::Signer root, s.ChooseSigner({"root", fs.Str("root-key")}));
  // Empty flags are meaningful here, not missing: an empty scope covers the whole ledger and an
  // empty verb list any non-reserved verb, so leaving out both gives the widest grant. Only
  // delegate has to be asked for.
  event::Grant grant;
  grant.scope = fs.Str("scope");
  grant.verbs = splitVerbs(fs.Str("verbs"));
  grant.delegate = fs.On("delegate");
  VELT_ASSIGN_OR_RETURN(session::Recorded done, ops::Grant(s, root, ops::Grantee{{}, name},
                                                           std::move(grant), fs.Str("branch")));
  printWarnings(done.warnings);
  base::Print(fmt::format("granted to {}  grant {}\n", base::Quote(name), done.event.id.Short()));
  printNotes(s.car());
  return {};
}

base::Error runRevoke(const Args& args) {
  CommandFlags cf = newFlags("revoke", args);
  FlagSet& fs = cf.flags;
  fs.String("target", "", "id of the grant event");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  // Passed as a function, so that TakeBack decides whether and when a signer is chosen. It holds s
  // and fs by reference and must not outlive this call.
  auto root = [&] { return s.ChooseSigner({"root", fs.Str("root-key")}); };
  VELT_ASSIGN_OR_RETURN(
      ops::TakenBack taken,
      ops::TakeBack(s, fs.Str("target"), ops::Taking::kGrant, root, fs.Str("branch")));
  const frame::ID& target = taken.target;
  // A refusal arrives as an ordinary value, which the macro above lets through, so both refused
  // cases have to return before taken.done is used. The revoked grant is tested first, because the
  // broader test below would catch it too.
  if (taken.refused && taken.standing == query::Standing::kRevokedGrant) {
    return base::Errorf("grant {} is revoked already; there is nothing to revoke", target.Short());
  }
  if (taken.refused) {
    // Anything else that is no live grant is refused in the words the
    // ledger has for a revocation of it, though none was signed.
    return base::Errorf("event {}; not stored: {}", ledger::String(ledger::State::kRejected),
                        ledger::String(ledger::Reason::kBadRevoke));
  }
  printWarnings(taken.done.warnings);
  base::Print(fmt::format("revoked {} (from here on, not in the past)\n", target.Short()));
  printNotes(s.car());
  return {};
}

// Records an event on the --branch side that joins in the history of --from. Like write, it
// accepts --key as well as --root-key.
base::Error runMerge(const Args& args) {
  CommandFlags cf = newFlags("merge", args);
  FlagSet& fs = cf.flags;
  fs.String("branch", "main", "destination branch");
  fs.String("from", "", "source branch");
  fs.String("key", "", "signing key name");
  fs.String("root-key", "", "root key file, for a cold carrier");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  // The source has no default, while the destination falls back to main: --from draft alone merges
  // draft into main.
  if (fs.Str("from").empty()) {
    return base::Error::New("--from is required");
  }
  VELT_TRY(keys::CheckKeptKeyName(fs.Str("key")));
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  VELT_ASSIGN_OR_RETURN(keys::Signer by, s.ChooseSigner(withKeyFlag(fs)));
  // Destination first, then source. Both are plain strings, so swapping them would still compile
  // and would merge the other way round.
  VELT_ASSIGN_OR_RETURN(session::Recorded done,
                        session::Merge(s, by, fs.Str("branch"), fs.Str("from")));
  printWarnings(done.warnings);
  base::Print(fmt::format("merged {}\n", done.event.id.Short()));
  printNotes(s.car());
  return {};
}

// Two commands in one: with --create it points a branch at the event given by --at, without it it
// lists the branches. Neither chooses a signer, since no event is written. --at counts only for
// the first, --long only for the second.
base::Error runBranch(const Args& args) {
  CommandFlags cf = newFlags("branch", args);
  FlagSet& fs = cf.flags;
  fs.String("create", "", "name of a new branch");
  fs.String("at", "", "event id the branch points at");
  fs.Bool("long", false, "full ids");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  const std::string& name = fs.Str("create");
  if (!name.empty()) {
    VELT_TRY(carrier::BranchName::Check(name).error());
    VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
    // Looked up in the loaded ledger, so the session has to be open first. The result is tested by
    // hand and not with the macro, so that the error can name the flag it came from.
    base::Result<frame::ID> at = query::FindID(s.led(), fs.Str("at"));
    if (!at.ok()) {
      return base::Wrapf(at.error(), "--at: {}");
    }
    VELT_TRY(session::MoveBranch(s, name, *at));
    base::Print(fmt::format("branch {} at {}\n", base::Quote(name), at->Short()));
    printNotes(s.car());
    return {};
  }
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  VELT_ASSIGN_OR_RETURN(auto refs, s.car().refs().All());
  std::string out;
  for (const auto& [branch, id] : refs) {
    // A name stored by an older velt may hold controls: shown escaped.
    out += base::PadRight(term::EscapeLine(branch), 16) + " " +
           (fs.On("long") ? id.String() : id.Short()) + "\n";
  }
  base::Print(out);
  return {};
}

}  // namespace velt::cli
