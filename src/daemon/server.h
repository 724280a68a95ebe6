// The daemon's server: one open carrier and its loaded ledger served to
// local programs, one request at a time under one lock.
//
// Every reply is one JSON object with "ok"; a failed reply has exactly
// "error" and "ok" (false). Before each operation the server brings its
// ledger up to date with the carrier (another process may have written, a
// sync engine may have brought or taken objects); an operation that writes
// also holds the carrier's writer lock
// from before that until its references have moved. A writer waits for the
// carrier's lock before it takes the server's own, so readers are never
// stalled behind a writer of another process. Every event recorded goes
// through the live session.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/secret.h"
#include "daemon/request.h"
#include "event/event.h"
#include "frame/id.h"
#include "harness/harness.h"
#include "session/live.h"

namespace velt::daemon {

struct Options {
  bool read_only = false;  // refuse every operation that records an event
  bool allow_sign = true;  // allow the operations that sign with a key of the carrier
};

// The operations, in the order their names are listed.
inline constexpr const char* kOps[] = {"status",  "log",      "get",    "announce",
                                       "bind",    "bound",    "answer", "intent",
                                       "outcome", "receipts", "append", "write"};

class Server {
 public:
  Server(session::Live live, Options opts);

  // Decodes one request line, runs it under the lock and gives the reply.
  base::Json Handle(std::string_view line) EXCLUDES(mu_);

  // Closes the carrier (its keys wiped) once no operation runs.
  void Close() EXCLUDES(mu_);

  // The reply's one line of text, keys sorted, HTML-safe, without its line
  // feed.
  static std::string Encode(const base::Json& reply);

  // How many events the last refresh read back from moved references, and
  // how many full loads refreshes have made; for tests and benchmarks.
  size_t refreshed_events() const {
    base::MutexLock lock(mu_);
    return live_.read_back();
  }
  size_t full_loads() const {
    base::MutexLock lock(mu_);
    return live_.full_loads();
  }

 private:
  friend class Keeper;

  base::Json dispatch(const Request& r, std::string_view line) REQUIRES(mu_);
  // Runs the operation; when a body it read did not read back because its
  // file changed or went since the ledger was loaded, the ledger is loaded
  // whole, once, and a reading operation is answered again from it.
  base::Json run(const Request& r, std::string_view line) REQUIRES(mu_);

  // An event's body, read for the operation under way; the first failure is
  // kept for run, to mend when it says the event's file changed or went.
  base::Result<event::Signed> body(const frame::ID& id) REQUIRES(mu_);

  // The private key and authority for a key name ("" and "root" for root).
  base::Result<keys::Signer> key(const std::string& name) REQUIRES(mu_);

  base::Json status() REQUIRES(mu_);
  base::Json write(const Request& r) REQUIRES(mu_);
  base::Json append(const std::string& raw) REQUIRES(mu_);
  base::Json get(const std::string& id) REQUIRES(mu_);
  base::Json log(int64_t limit) REQUIRES(mu_);
  base::Json announce() REQUIRES(mu_);
  base::Json bind(const Request& r) REQUIRES(mu_);
  base::Json bound() REQUIRES(mu_);
  base::Json answer(const Request& r) REQUIRES(mu_);
  base::Json intent(std::string_view line) REQUIRES(mu_);
  base::Json outcome(std::string_view line) REQUIRES(mu_);
  base::Json receipts(std::string_view line) REQUIRES(mu_);

  mutable base::Mutex mu_;
  session::Live live_ GUARDED_BY(mu_);
  // The carrier's store, for taking its writer lock outside mu_.
  std::shared_ptr<store::Store> store_;
  Options opts_;
  harness::Register bound_ GUARDED_BY(mu_);
  // The first body of this operation that did not read back.
  base::Error unread_ GUARDED_BY(mu_);
};

// A failed reply: {"error": message, "ok": false}.
base::Json Fail(std::string_view message);

}  // namespace velt::daemon
