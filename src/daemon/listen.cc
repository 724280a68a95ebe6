#include "daemon/listen.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velt::daemon {

namespace {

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

// Writes all of `data`; false when the peer is gone.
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
  fd_ = base::Fd();
  ::unlink(path_.c_str());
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
  // From here the socket file goes again on every way out.
  Listener listener(std::move(fd), path);
  if (::listen(listener.fd_.get(), SOMAXCONN) != 0) {
    return base::PathError("listen", path, errno);
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    return base::PathError("chmod", path, errno);
  }
  return listener;
}

base::Error Serve(Listener& listener, Server& server) {
  for (;;) {
    int conn = ::accept4(listener.fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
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
    std::thread([conn, &server] { ServeConnection(base::Fd(conn), server); }).detach();
  }
}

void ServeConnection(base::Fd conn, Server& server) {
  std::string buffer;
  char chunk[4096];
  size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  bool at_end = false;
  for (;;) {
    size_t nl = buffer.find('\n', scanned);
    if (nl == std::string::npos) {
      scanned = buffer.size();
      if (at_end) {
        if (buffer.empty()) {
          return;
        }
        nl = buffer.size();  // the last line needs no line feed
      } else if (buffer.size() > kMaxLine) {
        endAfter(conn.get(),
                 Fail(fmt::format("request line too long: the limit is {} bytes", kMaxLine)));
        return;
      } else {
        ssize_t n = ::recv(conn.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0) {
          endAfter(conn.get(), Fail(base::ErrnoText(errno)));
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
      endAfter(conn.get(),
               Fail(fmt::format("request line too long: the limit is {} bytes", kMaxLine)));
      return;
    }
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty() && !reply(conn.get(), server.Handle(line))) {
      return;
    }
    buffer.erase(0, std::min(nl + 1, buffer.size()));
    scanned = 0;
  }
}

}  // namespace velt::daemon
