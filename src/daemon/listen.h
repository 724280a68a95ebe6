// The daemon's Unix-domain socket: listening, accepting, and serving each
// connection as JSON lines on its own task.
#pragma once

#include <string>

#include "base/io.h"
#include "base/result.h"
#include "daemon/server.h"

namespace velt::daemon {

// The longest request line read, its line feed aside.
inline constexpr size_t kMaxLine = 65535;
// Socket paths this long or longer cannot be bound.
inline constexpr size_t kMaxSocketPath = 104;

class Listener {
 public:
  Listener(base::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Listener(Listener&&) noexcept = default;
  ~Listener() { Close(); }

  const std::string& path() const { return path_; }
  // Makes a waiting Serve return; safe from another task.
  void Shutdown();
  // Shuts down, closes, and removes the socket file.
  void Close();

 private:
  friend base::Error Serve(Listener& listener, Server& server);
  friend base::Result<Listener> Listen(const std::string& path);
  base::Fd fd_;
  std::string path_;
};

// Refuses a path of 104 bytes or more, something at the path that is not a
// socket, or a socket another daemon listens on; removes a stale socket;
// listens and makes the socket file 0600.
base::Result<Listener> Listen(const std::string& path);

// Accepts connections until the listener is shut down (no error then), each
// served on its own task.
base::Error Serve(Listener& listener, Server& server);

// Serves one connection until it ends: each line of up to kMaxLine bytes (a
// carriage return before the line feed dropped, empty lines passed over)
// gets one reply line; a longer line gets one failed reply and ends it.
void ServeConnection(base::Fd conn, Server& server);

}  // namespace velt::daemon
