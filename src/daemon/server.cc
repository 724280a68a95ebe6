#include "daemon/server.h"

#include <fmt/format.h>

#include <utility>

#include "base/quote.h"
#include "carrier/descriptor.h"
#include "session/copies.h"

namespace velt::daemon {

namespace {

// Names the ops that run under the carrier's write lock. A new op that moves references must be
// added here, or it would run after a mere refresh, open to writers in other processes.
bool writes(std::string_view op) {
  return op == "write" || op == "append" || op == "intent" || op == "outcome";
}

std::string moved(const base::Error& err) {
  return base::Wrapf(err, "the carrier moved under this daemon and re-reading it failed: {}")
      .Message();
}

std::string opList() {
  std::string out;
  for (const char* op : kOps) {
    out += (out.empty() ? "" : ", ") + std::string(op);
  }
  return out;
}

}  // namespace

// Encode sorts the keys, so this goes out as {"error":"…","ok":false}.
base::Json Fail(std::string_view message) {
  base::Json reply = base::Json::object();
  reply["error"] = std::string(message);
  reply["ok"] = false;
  return reply;
}

Server::Server(session::Live live, Options opts)
    : live_(std::move(live)), store_(live_.car().sharedStore()), opts_(opts) {}

std::string Server::Encode(const base::Json& reply) {
  return base::WriteJSON(
      reply, {.indent = 0, .html = base::HtmlEscape::kYes, .keys = base::KeyOrder::kSorted});
}

base::Json Server::Handle(std::string_view line) {
  base::Result<Request> request = DecodeRequest(line);
  if (!request.ok()) {
    return Fail("bad request: " + request.error().Message());
  }
  const Request& r = *request;
  if (r.op == "write" || r.op == "append") {
    if (opts_.read_only) {
      return Fail("read-only");
    }
    if (r.op == "write" && !opts_.allow_sign) {
      return Fail("signing disabled; use append with pre-signed bytes");
    }
  }
  // A writer holds the carrier's lock from before it reads the references
  // until it has moved them, like every other writer of the carrier. It
  // waits for that lock before taking the server's own: a writer of another
  // process holding the carrier stalls only the writers here.
  bool refused = opts_.read_only || (r.op != "append" && !opts_.allow_sign);
  std::optional<base::Fd> taken;
  if (writes(r.op) && !refused) {
    base::Result<base::Fd> fd = store_->Lock(carrier::kStoreDir);
    if (!fd.ok()) {
      return Fail(fd.error().Message());
    }
    taken = std::move(fd).value();
  }
  base::MutexLock lock(mu_);
  std::optional<carrier::WriteLock> held;
  if (taken.has_value()) {
    base::Result<carrier::WriteLock> locked = live_.Lock(std::move(*taken));
    if (!locked.ok()) {
      return Fail(moved(locked.error()));
    }
    held = std::move(locked).value();
  } else if (base::Error err = live_.Refresh()) {
    return Fail(moved(err));
  }
  return run(r, line);
}

base::Json Server::run(const Request& r, std::string_view line) {
  unread_ = {};
  base::Json reply = dispatch(r, line);
  // An operation that records is not run twice: its failure stands, and the
  // next request meets the mended ledger.
  if (unread_ && live_.Mend(std::exchange(unread_, {})) && !writes(r.op)) {
    reply = dispatch(r, line);
  }
  unread_ = {};
  return reply;
}

base::Result<event::Signed> Server::body(const frame::ID& id) {
  base::Result<event::Signed> s = live_.led().Body(id);
  if (!s.ok() && !unread_) {
    unread_ = s.error();  // Mend tells whether it says the file changed or went
  }
  return s;
}

// Takes the raw line along with the request because the receipt ops decode it again into a type of
// their own.
base::Json Server::dispatch(const Request& r, std::string_view line) {
  const std::string& op = r.op;
  if (op == "status") {
    return status();
  }
  if (op == "log") {
    return log(r.limit);
  }
  if (op == "get") {
    return get(r.id);
  }
  if (op == "announce") {
    return announce();
  }
  if (op == "bind") {
    return bind(r);
  }
  if (op == "bound") {
    return bound();
  }
  if (op == "answer") {
    return answer(r);
  }
  if (op == "intent") {
    return intent(line);
  }
  if (op == "outcome") {
    return outcome(line);
  }
  if (op == "receipts") {
    return receipts(line);
  }
  if (op == "append") {
    return append(r.raw);
  }
  if (op == "write") {
    return write(r);
  }
  return Fail(fmt::format("unknown op {}; the ops are {}", base::Quote(op), opList()));
}

void Server::Close() {
  base::MutexLock lock(mu_);
  live_.Close();
}

base::Result<keys::Signer> Server::key(const std::string& name) {
  return live_.ChooseSigner({name, "", keys::Face::kDaemon});
}

base::Json Server::status() {
  const ledger::Ledger& led = live_.led();
  ledger::Counts counts = led.Tally();
  base::Json reply = base::Json::object();
  reply["anchor"] = led.Genesis().String();
  reply["root"] = base::Hex(led.Root());
  reply["accepted"] = counts.accepted;
  reply["rejected"] = counts.rejected;
  reply["pending"] = counts.pending;
  base::Json heads = base::Json::array();
  for (const frame::ID& id : led.Heads()) {
    heads.push_back(id.String());
  }
  reply["heads"] = std::move(heads);
  base::Json branches = base::Json::object();
  for (const auto& [name, id] : live_.refs()) {  // as this request's refresh read them
    branches[name] = id.String();
  }
  reply["branches"] = std::move(branches);
  // Further heads of branches, from sync engines' copies of their references.
  base::Json copies = base::Json::object();
  std::vector<frame::ID> in_copies;
  if (base::Result<carrier::Refs::CopyList> found = live_.car().refs().Copies(); found.ok()) {
    for (const auto& [name, heads] : found->heads) {
      base::Json list = base::Json::array();
      for (const carrier::Refs::HeadCopy& copy : heads) {
        list.push_back({{"file", copy.file}, {"id", copy.id.String()}});
      }
      copies[name] = std::move(list);
    }
    in_copies = session::CopyHeads(*found);
  }
  reply["copies"] = std::move(copies);
  // Heads nothing names, those in the copies aside: another device's events
  // no branch took up yet, which the next write on main joins.
  base::Json unnamed = base::Json::array();
  for (const frame::ID& id : session::UnnamedHeads(led, live_.refs(), in_copies)) {
    unnamed.push_back(id.String());
  }
  reply["unnamed"] = std::move(unnamed);
  // Events named here and not here: on their way from another device, or
  // held here once and gone since.
  session::Absence absent = live_.Absent();
  reply["waiting"] = absent.waiting.size();
  reply["missing"] = absent.missing.size();
  base::Json grants = base::Json::array();
  for (const frame::ID& id : led.ActiveGrants()) {
    grants.push_back(id.String());
  }
  reply["grants"] = std::move(grants);
  reply["ok"] = true;
  return reply;
}

}  // namespace velt::daemon
