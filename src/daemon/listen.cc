#include "daemon/listen.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace velt::daemon {

namespace {

// How long connections still busy when serving ends may finish the request
// in hand and write its reply before their sockets are shut down whole.
constexpr std::chrono::seconds kClosingGrace{2};

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Whether a daemon answers at the socket `path`.
bool someoneListens(const std::string& path) {
  base::Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) {
    return false;
  }
  sockaddr_un addr = addressOf(path);
  int rc;
  do {
    rc = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Writes all of `data`; false when the peer is gone or takes nothing for the
// send timeout.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool reply(int fd, const base::Json& r) { return sendAll(fd, Server::Encode(r) + "\n"); }

// Ends a connection after a last failed reply without resetting it: what the
// peer still sends is read and dropped for a moment, so the reply is not lost
// to a reset.
void endAfter(int fd, const base::Json& last) {
  reply(fd, last);
  ::shutdown(fd, SHUT_WR);
  timeval wait{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char drop[4096];
  for (size_t dropped = 0; dropped < (1u << 20);) {
    ssize_t n = ::recv(fd, drop, sizeof drop, 0);
    if (n <= 0) {
      break;
    }
    dropped += static_cast<size_t>(n);
  }
}

// Turns a connection away with one failed reply, its message made by
// `why`, on the accepting task: nothing waits on the peer.
template <typename Why>
void refuse(int fd, Why why) noexcept {
  try {
    std::string line = Server::Encode(Fail(why())) + "\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } catch (...) {
    // Closed without its reply: nothing is left to tell it with.
  }
  ::shutdown(fd, SHUT_WR);
}

// "10 minutes", "30 seconds", "250 ms".
std::string spell(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms > 0 && ms % 60000 == 0) {
    return fmt::format("{} minute{}", ms / 60000, ms == 60000 ? "" : "s");
  }
  if (ms > 0 && ms % 1000 == 0) {
    return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
  }
  return fmt::format("{} ms", ms);
}

void setTimeout(int fd, int option, std::chrono::milliseconds d) {
  timeval tv{static_cast<time_t>(d.count() / 1000),
             static_cast<suseconds_t>(d.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Serves one connection until the peer ends it, a write fails, a read fails
// or times out, or serving ends (`closing`): no request is started then.
void serveConnection(int fd, Server& server, const ServeOptions& options,
                     const std::atomic<bool>& closing) {
  std::string buffer;
  char chunk[4096];
  size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  bool at_end = false;
  for (;;) {
    if (closing.load()) {
      return;
    }
    size_t nl = buffer.find('\n', scanned);
    if (nl == std::string::npos) {
      scanned = buffer.size();
      if (at_end) {
        if (buffer.empty()) {
          return;
        }
        nl = buffer.size();  // the last line needs no line feed
      } else if (buffer.size() > kMaxLine) {
        endAfter(fd, Fail(fmt::format("request line too long: the limit is {} bytes", kMaxLine)));
        return;
      } else {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          endAfter(fd, Fail(fmt::format("no request for {}; the connection is closed",
                                        spell(options.idle_timeout))));
          return;
        }
        if (n < 0) {
          endAfter(fd, Fail(base::ErrnoText(errno)));
          return;
        }
        if (n == 0) {
          at_end = true;
        } else {
          buffer.append(chunk, static_cast<size_t>(n));
        }
        continue;
      }
    }
    std::string_view line(buffer.data(), nl);
    if (line.size() > kMaxLine) {
      endAfter(fd, Fail(fmt::format("request line too long: the limit is {} bytes", kMaxLine)));
      return;
    }
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty() && !reply(fd, server.Handle(line))) {
      return;
    }
    buffer.erase(0, std::min(nl + 1, buffer.size()));
    scanned = 0;
  }
}

// The connections one Serve has started: each one's socket while it is
// served (owned here from admission to its end), and the tasks serving
// them until they are joined. Tasks are started and joined only by the
// accepting task.
class Connections {
 public:
  explicit Connections(size_t cap) : cap_(cap) {}
  ~Connections() { EndAll(); }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  const std::atomic<bool>& closing() const { return closing_; }

  // Takes `fd` in and gives its number, or nothing when the cap is reached.
  std::optional<uint64_t> Admit(int fd) {
    base::MutexLock lock(mu_);
    if (live_.size() >= cap_) {
      return std::nullopt;
    }
    uint64_t id = ++last_;
    live_.emplace(id, fd);
    return id;
  }

  // Starts the task serving connection `id`; a task that cannot be started
  // throws, and the connection is still admitted.
  template <typename F>
  void Start(uint64_t id, F body) {
    std::thread& slot = tasks_[id];  // room made before the task exists
    try {
      slot = std::thread(std::move(body));
    } catch (...) {
      tasks_.erase(id);
      throw;
    }
  }

  // Forgets connection `id` and closes its socket: by its task as it ends,
  // or by the accepting task when no task could be started.
  void Release(uint64_t id) noexcept {
    base::MutexLock lock(mu_);
    auto it = live_.find(id);
    if (it != live_.end()) {
      // Closed under the lock, so EndAll never shuts down a number reused.
      ::close(it->second);
      live_.erase(it);
    }
    ended_.push_back(id);
    changed_.SignalAll();
  }

  // Joins the tasks whose connections have ended.
  void Reap() {
    std::vector<uint64_t> ended;
    {
      base::MutexLock lock(mu_);
      ended.swap(ended_);
    }
    for (uint64_t id : ended) {
      auto it = tasks_.find(id);
      if (it != tasks_.end()) {
        it->second.join();
        tasks_.erase(it);
      }
    }
  }

  // Ends every connection and joins every task: reading stops at once, the
  // request in hand may finish and write its reply for a grace period, and
  // then each socket still open is shut down whole.
  void EndAll() noexcept {
    {
      base::MutexLock lock(mu_);
      closing_.store(true);
      for (const auto& [id, fd] : live_) {
        ::shutdown(fd, SHUT_RD);
      }
      auto deadline = std::chrono::steady_clock::now() + kClosingGrace;
      while (!live_.empty() && changed_.WaitUntil(mu_, deadline)) {
      }
      for (const auto& [id, fd] : live_) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (auto& [id, task] : tasks_) {
      task.join();
    }
    tasks_.clear();
  }

 private:
  const size_t cap_;
  std::atomic<bool> closing_{false};
  base::Mutex mu_;
  base::CondVar changed_;
  uint64_t last_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, int> live_ GUARDED_BY(mu_);
  std::vector<uint64_t> ended_ GUARDED_BY(mu_);  // released, not yet joined
  std::map<uint64_t, std::thread> tasks_;        // the accepting task's alone
};

// The task serving one admitted connection: nothing it throws escapes.
void connectionTask(Connections& conns, uint64_t id, int fd, Server& server,
                    const ServeOptions& options) noexcept {
  try {
    serveConnection(fd, server, options, conns.closing());
  } catch (const std::exception& e) {
    try {
      endAfter(fd, Fail(fmt::format("the daemon failed on this connection: {}", e.what())));
    } catch (...) {
      // Closed without a reply.
    }
  } catch (...) {
    // Closed without a reply.
  }
  conns.Release(id);
}

// Admits one accepted connection and starts its task, or turns it away with
// a failed reply when the cap is reached or no task can be started.
void admit(base::Fd conn, Connections& conns, Server& server, const ServeOptions& options) {
  std::optional<uint64_t> id = conns.Admit(conn.get());
  if (!id.has_value()) {
    refuse(conn.get(), [&] {
      return fmt::format(
          "too many connections: this daemon serves at most {} at once; try again when one has "
          "ended",
          options.max_connections);
    });
    return;
  }
  int fd = conn.Release();  // the connections' own from here
  setTimeout(fd, SO_RCVTIMEO, options.idle_timeout);
  setTimeout(fd, SO_SNDTIMEO, options.idle_timeout);
  try {
    conns.Start(*id, [&conns, &server, &options, n = *id, fd] {
      connectionTask(conns, n, fd, server, options);
    });
  } catch (const std::system_error& e) {
    refuse(fd, [&] { return "cannot serve this connection now: " + e.code().message(); });
    conns.Release(*id);
  } catch (...) {
    refuse(fd, [] { return std::string("cannot serve this connection now: out of memory"); });
    conns.Release(*id);
  }
}

}  // namespace

void Listener::Shutdown() {
  if (fd_.valid()) {
    ::shutdown(fd_.get(), SHUT_RDWR);
  }
}

void Listener::Close() {
  if (!fd_.valid()) {
    return;
  }
  Shutdown();
  // Removed only while it is still the socket bound here: another daemon may
  // have taken the path since, or something else been put there. Compared
  // before the socket closes, while its file cannot yet be reused.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
      st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  fd_ = base::Fd();
}

base::Result<Listener> Listen(const std::string& path) {
  if (path.size() >= kMaxSocketPath) {
    return base::Errorf(
        "daemon: socket path is {} bytes; the limit is about {}. Use a shorter path", path.size(),
        kMaxSocketPath);
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return base::Errorf("daemon: {} exists and is not a socket", path);
    }
    if (someoneListens(path)) {
      return base::Errorf("daemon: another daemon is listening on {}", path);
    }
    if (::unlink(path.c_str()) != 0) {
      return base::Wrapf(base::PathError("remove", path, errno), "daemon: stale socket: {}");
    }
  }
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return base::PathError("socket", path, errno);
  }
  sockaddr_un addr = addressOf(path);
  // Made owner-only from the start, then set so whatever the umask.
  mode_t old = ::umask(0177);
  int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  ::umask(old);
  if (bound != 0) {
    return base::PathError("listen", path, bind_errno);
  }
  if (::lstat(path.c_str(), &st) != 0) {
    return base::PathError("stat", path, errno);
  }
  // From here the socket file goes again on every way out.
  Listener listener(std::move(fd), path);
  listener.dev_ = st.st_dev;
  listener.ino_ = st.st_ino;
  if (::listen(listener.fd_.get(), SOMAXCONN) != 0) {
    return base::PathError("listen", path, errno);
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    return base::PathError("chmod", path, errno);
  }
  return listener;
}

base::Error Serve(Listener& listener, Server& server, const ServeOptions& options) {
  // Declared first so that it ends, its tasks joined, on every way out.
  Connections conns(options.max_connections);
  for (;;) {
    conns.Reap();
    int accepted = ::accept4(listener.fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      if (errno == EINVAL || errno == EBADF) {
        return {};  // shut down
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of room for now: wait a moment rather than end the daemon.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return base::PathError("accept", listener.path(), errno);
    }
    try {
      admit(base::Fd(accepted), conns, server, options);
    } catch (...) {
      // Out of memory taking it in: the connection is closed unanswered and
      // the daemon goes on.
    }
  }
}

}  // namespace velt::daemon
