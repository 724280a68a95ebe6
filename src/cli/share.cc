// The disclosure commands: share and unshare record a covenant's making and
// ending, covenants lists those live at a point, announce prints each head.
#include <fmt/format.h>

#include <cstdio>

#include "announce/announce.h"
#include "base/io.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "covenant/covenant.h"
#include "ops/authority.h"
#include "query/find_id.h"
#include "session/live.h"

namespace velt::cli {

namespace {

// A 32-byte key given in hex, of either case.
std::optional<base::Bytes> hexKey(const std::string& text) {
  // Bad digits and a wrong length give the same empty result: 64 digits make 32 bytes and pass, 62
  // make 31 and do not. Whether the bytes form a usable key is not checked here.
  base::Result<base::Bytes> key = base::Unhex(text);
  if (!key.ok() || key->size() != 32) {
    return std::nullopt;
  }
  return *key;
}

}  // namespace

// Checks what it can before opening the ledger: both keys and the branch name first, then the room
// id, which needs the loaded ledger to be resolved. The share is recorded by ops::Share, and what
// follows only reports it.
base::Error runShare(const Args& args) {
  CommandFlags cf = newFlags("share", args);
  FlagSet& fs = cf.flags;
  fs.String("to", "", "recipient Ed25519 public key, hex");
  fs.String("scope", "", "address prefix; empty means the whole ledger");
  fs.String("room", "", "id of the one event to disclose, instead of a scope");
  fs.String("seal-to", "", "recipient X25519 key for sealed content, hex");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  covenant::Share share;
  std::optional<base::Bytes> to = hexKey(fs.Str("to"));
  if (!to.has_value()) {
    return base::Error::New("--to must be a 64-character hex Ed25519 public key");
  }
  share.subject = std::move(*to);
  // An omitted --seal-to leaves the field at its default, while a malformed one stops the command
  // instead of being ignored.
  if (!fs.Str("seal-to").empty()) {
    std::optional<base::Bytes> seal_to = hexKey(fs.Str("seal-to"));
    if (!seal_to.has_value()) {
      return base::Error::New("--seal-to must be a 64-character hex X25519 key");
    }
    share.seal_to = std::move(*seal_to);
  }
  share.scope = fs.Str("scope");
  bool room = !fs.Str("room").empty();
  // Done ahead of Live::Open, so a bad branch name is refused without loading the ledger.
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  // Holds a value exactly when `room` is true, since a failed lookup returns; the message below
  // relies on this when it dereferences room_id.
  std::optional<frame::ID> room_id;
  if (room) {
    base::Result<frame::ID> id = query::FindID(s.led(), fs.Str("room"));
    if (!id.ok()) {
      return base::Wrapf(id.error(), "--room: {}");
    }
    room_id = *id;
  }
  // Handed over as a callable, so the signer is chosen when ops::Share asks for it and not before.
  // It holds `s` and `fs` by reference and must not outlive this function.
  auto root = [&] { return s.ChooseSigner({"root", fs.Str("root-key")}); };
  VELT_ASSIGN_OR_RETURN(session::Recorded done,
                        ops::Share(s, root, share, room_id, fs.Str("branch")));
  printWarnings(done.warnings);
  // Follows the same split as the share: with --room the message speaks of the one event and
  // leaves the scope out.
  std::string reach =
      room ? "room " + room_id->Short() + " \xe2\x80\x94 that one event, and nothing else"
           : "scope " + base::Quote(share.scope);
  // The first 16 hex digits are the first 8 of the key's 32 bytes. They come from the text as
  // typed, so upper-case input is shown in upper case.
  base::Print(fmt::format("shared with {}...  {}  covenant {}\n", fs.Str("to").substr(0, 16), reach,
                          done.event.id.Short()));
  base::Print("this permits a transfer; it does not start one\n");
  return {};
}

// Leaves the lookup and the judgement to ops::TakeBack, told by kShare which kind of event is
// meant. A refusal comes back as a successful result with `refused` set and the event's standing,
// which is turned into words here.
base::Error runUnshare(const Args& args) {
  CommandFlags cf = newFlags("unshare", args);
  FlagSet& fs = cf.flags;
  fs.String("target", "", "id of the share event to withdraw");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  auto root = [&] { return s.ChooseSigner({"root", fs.Str("root-key")}); };
  VELT_ASSIGN_OR_RETURN(
      ops::TakenBack taken,
      ops::TakeBack(s, fs.Str("target"), ops::Taking::kShare, root, fs.Str("branch")));
  const frame::ID& target = taken.target;
  if (taken.refused) {
    // Each standing that has a better answer than "not a share" returns its own message. There is
    // no default case, so a compiler that warns about unhandled enumerators can point here when a
    // standing is added.
    switch (taken.standing) {
      case query::Standing::kUnknown:
        return base::Error::New("there is no such event in this ledger");
      case query::Standing::kLiveGrant:
      case query::Standing::kRevokedGrant:
        return base::Errorf("{} is a grant, not a share; revoke takes back a grant",
                            target.Short());
      case query::Standing::kEndedShare:
        return base::Errorf("covenant {} is not live; there is nothing to withdraw",
                            target.Short());
      // These two leave the switch and get the general message after it.
      case query::Standing::kOther:
      case query::Standing::kLiveShare:
        break;
    }
    return base::Errorf("{} is not a share; there is nothing to withdraw", target.Short());
  }
  const session::Recorded& done = taken.done;
  printWarnings(done.warnings);
  base::Print(fmt::format("withdrew {}  (from here on, not in the past)  event {}\n",
                          target.Short(), done.event.id.Short()));
  return {};
}

// Lists the covenants live at one event, or at the heads when --at is left out. It records
// nothing.
base::Error runCovenants(const Args& args) {
  CommandFlags cf = newFlags("covenants", args);
  FlagSet& fs = cf.flags;
  fs.String("at", "", "event id to evaluate at; default is the heads");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  // Left empty, it stands for the heads, as the flag's text says; --at puts a single id in it.
  std::vector<frame::ID> at;
  if (!fs.Str("at").empty()) {
    VELT_ASSIGN_OR_RETURN(frame::ID id, query::FindID(s.led(), fs.Str("at")));
    // An id can resolve and still not be accepted in this ledger. Such an event is answered as if
    // it were absent, not used as a point to evaluate at.
    if (s.led().StateOf(id) != ledger::State::kAccepted) {
      return base::Error::New("there is no such event in this ledger");
    }
    at.push_back(id);
  }
  std::vector<covenant::Covenant> live = covenant::ActiveAt(s.led(), at);
  // An empty list is an answer and not a failure, so the command still succeeds.
  if (live.empty()) {
    base::Print("no live covenants; nothing may be disclosed\n");
    return {};
  }
  std::string out;
  for (const covenant::Covenant& c : live) {
    // The room is tested first, because a covenant for one event with an empty scope would
    // otherwise be listed as reaching the whole ledger. After that an empty scope means
    // everything, and any other is printed as its prefix.
    std::string reach = c.reach().IsRoom() ? "room " + c.room.Short() + " (that one event)"
                        : c.scope.empty()  ? "scope (whole ledger)"
                                           : "scope " + c.scope;
    // The subject is cut to 16 of its hex digits, enough to match against the start of the key
    // given to share.
    out += fmt::format("{}  -> {}  {}{}\n", c.id.Short(), base::Hex(c.subject).substr(0, 16), reach,
                       c.seal_to.empty() ? "" : "  sealed");
  }
  base::Print(out);
  return {};
}

// Writes two lines for each head: the encoded announcement in hex to standard output, and its size
// and readable form to standard error. Redirecting standard output therefore collects the
// announcements alone.
base::Error runAnnounce(const Args& args) {
  CommandFlags cf = newFlags("announce", args);
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(cf.flags));
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  std::vector<frame::ID> heads = s.led().Heads();
  if (heads.empty()) {
    return base::Error::New("no heads to announce");
  }
  // The tally of accepted events in the whole ledger, taken once; with several heads each
  // announcement carries the same number, not the length of its own history.
  size_t count = s.led().Tally().accepted;
  for (const frame::ID& head : heads) {
    // Find's result is dereferenced unchecked, which rests on the heads coming from this same
    // ledger.
    announce::Announcement a = announce::New(s.led().Genesis(), head, static_cast<int64_t>(count),
                                             std::string(s.led().Find(head)->address));
    // A failure here ends the command after the earlier heads have already been printed.
    VELT_ASSIGN_OR_RETURN(base::Bytes bytes, a.Encode());
    base::Print(base::Hex(bytes) + "\n");
    // Standard output may be buffered while standard error is not, so without the flush a head's
    // readable line could appear before its hex.
    std::fflush(stdout);
    std::string line = fmt::format("  {} bytes  {}\n", bytes.size(), a.String());
    std::fputs(line.c_str(), stderr);
  }
  return {};
}

}  // namespace velt::cli
