#include "daemon/server.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "session/refresh.h"

namespace velt::daemon {

namespace {

// Events past which a refresh loads afresh instead of reading back one by
// one: a full load verifies on every core.
constexpr size_t kReadBackLimit = 2000;

bool writes(std::string_view op) {
  return op == "write" || op == "append" || op == "intent" || op == "outcome";
}

std::string opList() {
  std::string out;
  for (const char* op : kOps) {
    out += (out.empty() ? "" : ", ") + std::string(op);
  }
  return out;
}

}  // namespace

base::Json Fail(std::string_view message) {
  base::Json reply = base::Json::object();
  reply["error"] = std::string(message);
  reply["ok"] = false;
  return reply;
}

Server::Server(session::Session s, Options opts) : s_(std::move(s)), opts_(opts) {
  base::Result<std::map<std::string, frame::ID>> refs = s_.car.Refs();
  if (refs.ok()) {
    refs_ = std::move(refs).value();
  }
}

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
  std::lock_guard lock(mu_);
  if (r.op == "write" || r.op == "append") {
    if (opts_.read_only) {
      return Fail("read-only");
    }
    if (r.op == "write" && !opts_.allow_sign) {
      return Fail("signing disabled; use append with pre-signed bytes");
    }
  }
  // A writer holds the carrier's lock from before it reads the references
  // until it has moved them, like every other writer of the carrier.
  bool refused = opts_.read_only || (r.op != "append" && !opts_.allow_sign);
  std::optional<carrier::Carrier::WriteLock> held;
  if (writes(r.op) && !refused) {
    base::Result<carrier::Carrier::WriteLock> taken = s_.car.Lock();
    if (!taken.ok()) {
      return Fail(taken.error().Message());
    }
    held = std::move(taken).value();
  }
  if (base::Error err = refresh()) {
    return Fail(err.Message());
  }
  return dispatch(r, line);
}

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
  std::lock_guard lock(mu_);
  s_.Close();
}

base::Error Server::refresh() {
  base::Result<session::Refs> read = s_.car.Refs();
  if (!read.ok()) {
    return base::Wrapf(read.error(), "cannot read the carrier's references: {}");
  }
  // Events refused here are held in memory only, where a fresh load would
  // not have them: when the carrier moves, the ledger is loaded afresh.
  base::Result<session::CaughtUp> caught =
      session::CatchUp(s_, refs_, *read, extra_, kReadBackLimit);
  if (!caught.ok()) {
    return base::Wrapf(caught.error(),
                       "the carrier moved under this daemon and re-reading it failed: {}");
  }
  refreshed_events_ = caught->read_back;
  if (caught->loaded) {
    unstored_.clear();
    extra_ = false;
    ++full_loads_;
  }
  refs_ = std::move(read).value();
  return {};
}

base::Result<session::Session::Signer> Server::key(const std::string& name) {
  if (name.empty() || name == "root") {
    std::optional<base::Secret> root = s_.car.Secret("root");
    if (!root.has_value()) {
      return base::Error::New(
          "root key is not in this carrier (cold mode); use append with a pre-signed event");
    }
    return session::Session::Signer{std::move(*root), std::nullopt};
  }
  return s_.signer(name, "");
}

base::Result<std::vector<frame::ID>> Server::branchHead(const std::string& branch) {
  // The references were read by this request's refresh (under the carrier's
  // lock for a writer) and have moved only by this server since.
  auto it = refs_.find(branch);
  return std::vector<frame::ID>{it == refs_.end() ? s_.led.Genesis() : it->second};
}

base::Error Server::setRef(const std::string& name, const frame::ID& id) {
  VELT_TRY(s_.car.SetRef(name, id));
  refs_[name] = id;
  return {};
}

base::Error Server::add(event::Signed s) {
  ledger::Ledger& led = s_.led;
  const frame::ID id = s.id;
  base::Bytes raw = s.raw;
  ledger::Ledger::Added added = led.Adopt(std::move(s));
  if (added.err) {
    return added.err;
  }
  if (added.state != ledger::State::kAccepted) {
    // A refused event stays in memory, where a fresh load would not have it;
    // a pending one is kept to be stored should it settle as accepted.
    extra_ = true;
    if (added.state == ledger::State::kPending) {
      unstored_.emplace(id, std::move(raw));
    }
    return base::Errorf("event {}; not stored", ledger::String(added.state));
  }
  VELT_TRY(s_.car.Put(raw).err);
  // The arrival may have settled events held pending here: they are stored
  // before any reference can name them.
  for (auto it = unstored_.begin(); it != unstored_.end();) {
    if (led.StateOf(it->first) == ledger::State::kAccepted) {
      VELT_TRY(s_.car.Put(it->second).err);
      it = unstored_.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

base::Error Server::commitHeads() {
  std::vector<frame::ID> heads = s_.led.Heads();
  for (size_t i = 0; i < heads.size(); ++i) {
    std::string name = i == 0 ? "delivered" : fmt::format("delivered-{}", i + 1);
    VELT_TRY(setRef(name, heads[i]));
  }
  return {};
}

base::Json Server::status() {
  const ledger::Ledger& led = s_.led;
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
  for (const auto& [name, id] : refs_) {  // as this request's refresh read them
    branches[name] = id.String();
  }
  reply["branches"] = std::move(branches);
  base::Json grants = base::Json::array();
  for (const frame::ID& id : led.ActiveGrants()) {
    grants.push_back(id.String());
  }
  reply["grants"] = std::move(grants);
  reply["ok"] = true;
  return reply;
}

}  // namespace velt::daemon
