// One connection to a running daemon, as a local program makes it: for the
// daemon's own tests and the end-to-end tests.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace velt::daemon::testing {

class Client {
 public:
  // Connects to the daemon at `path`; a read waits at most `wait_seconds`.
  explicit Client(const std::string& path, int wait_seconds = 30) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    timeval wait{wait_seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  // False when the daemon took not all of it.
  bool Send(std::string_view bytes) { return sendAll(bytes, MSG_NOSIGNAL); }
  // Sends what the socket takes without waiting; false when it took not all.
  bool SendNow(std::string_view bytes) { return sendAll(bytes, MSG_NOSIGNAL | MSG_DONTWAIT); }
  // The next reply line; empty at the end of the connection.
  std::string Line() {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        return "";
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& line) {
    Send(line + "\n");
    return Line();
  }
  nlohmann::json AskJSON(const nlohmann::json& request) {
    std::string reply = Ask(request.dump());
    return reply.empty() ? nlohmann::json() : nlohmann::json::parse(reply, nullptr, false);
  }

 private:
  bool sendAll(std::string_view bytes, int flags) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), flags);
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Waits up to `seconds` until a daemon takes connections at `path` (a
// socket file may be one a killed daemon left); whether one did.
inline bool AwaitDaemon(const std::string& path, double seconds = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (Client(path).connected()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Asks one request on a fresh connection; null when nobody answered.
inline nlohmann::json AskOnce(const std::string& path, const nlohmann::json& request) {
  Client c(path);
  return c.connected() ? c.AskJSON(request) : nlohmann::json();
}

}  // namespace velt::daemon::testing
