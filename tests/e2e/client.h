// Talking to a daemon over its socket from end-to-end tests: JSON lines,
// one request a line, one reply a line.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velt::e2e {

// One connection to a daemon.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return connected_; }
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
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
  // The reply as JSON; null when there was none.
  nlohmann::json AskJSON(const nlohmann::json& request) {
    std::string reply = Ask(request.dump());
    return reply.empty() ? nlohmann::json() : nlohmann::json::parse(reply, nullptr, false);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Asks one request on a fresh connection; null when nobody answered.
inline nlohmann::json AskOnce(const std::string& path, const nlohmann::json& request) {
  Client c(path);
  return c.connected() ? c.AskJSON(request) : nlohmann::json();
}

}  // namespace velt::e2e
