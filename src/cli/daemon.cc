// The daemon command: serve one carrier on a Unix-domain socket until an
// interrupt or terminate signal.
#include <fmt/format.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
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
  std::thread([&listener, ending] {
    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    std::fputs("\nshutting down\n", stderr);
    listener.Shutdown();
  }).detach();
  base::Error served = daemon::Serve(listener, server);
  listener.Close();
  server.Close();
  return served;
}

}  // namespace velt::cli
