// The daemon command: serve one carrier on a Unix-domain socket until an
// interrupt or terminate signal.
#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "daemon/listen.h"
#include "daemon/server.h"
#include "session/live.h"

namespace velt::cli {

base::Error runDaemon(const Args& args) {
  CommandFlags cf = newFlags("daemon", args);
  FlagSet& fs = cf.flags;
  fs.String("socket", "", "unix socket path");
  fs.Bool("read-only", false, "refuse all writes");
  fs.Bool("no-sign", false, "refuse the write op; append still works");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  const std::string& socket = fs.Str("socket");
  if (socket.empty()) {
    return base::Error::New("--socket is required");
  }
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  pass.Wipe();
  // The signals are waited for by one task; every task started from here on
  // inherits them blocked.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  VELT_ASSIGN_OR_RETURN(daemon::Listener listener, daemon::Listen(socket));
  daemon::Options opts{fs.On("read-only"), !fs.On("no-sign")};
  size_t accepted = s.led().Tally().accepted;
  std::string anchor = s.led().Genesis().String();
  daemon::Server server(std::move(s), opts);
  std::string banner = fmt::format(
      "velt daemon on {}\n  anchor {}\n  {} accepted events, read-only={} signing={}\n"
      "  no timers, no watchers: only a request can write an event\n",
      socket, anchor, accepted, opts.read_only, opts.allow_sign);
  std::fputs(banner.c_str(), stderr);
  // The waiter prints and shuts the listener down on the first signal; once
  // serving has ended for any reason it is woken to end without a word, so it
  // never outlives the listener.
  std::atomic<bool> served{false};
  std::thread waiter;
  try {
    waiter = std::thread([&listener, &served, ending] {
      int sig = 0;
      while (sigwait(&ending, &sig) != 0) {
      }
      if (!served.load()) {
        std::fputs("\nshutting down\n", stderr);
        listener.Shutdown();
      }
    });
  } catch (const std::system_error& e) {
    return base::Errorf("daemon: cannot wait for signals: {}", e.code().message());
  }
  base::Error result = daemon::Serve(listener, server);
  served.store(true);
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  listener.Close();
  server.Close();
  return result;
}

}  // namespace velt::cli
