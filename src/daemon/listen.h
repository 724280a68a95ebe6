// The daemon's Unix-domain socket: listening, accepting, and serving each
// connection as JSON lines on its own task.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "base/io.h"
#include "base/result.h"
#include "daemon/server.h"

namespace velt::daemon {

// The longest request line read, its line feed aside.
inline constexpr size_t kMaxLine = 65535;
// Socket paths this long or longer cannot be bound.
inline constexpr size_t kMaxSocketPath = 104;
// Connections served at once; one more gets a failed reply and is closed.
inline constexpr size_t kMaxConnections = 64;
// A connection that sends nothing (or takes no reply) for this long gets a
// failed reply and is closed.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::minutes(10);

struct ServeOptions {
  size_t max_connections = kMaxConnections;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;  // 0: none
};

class Listener {
 public:
  Listener(Listener&&) noexcept = default;
  ~Listener() { Close(); }

  const std::string& path() const { return path_; }
  // Makes a waiting Serve return; safe from another task.
  void Shutdown();
  // Shuts down, closes, and removes the socket file if it is still this
  // listener's own (another daemon may have taken the path since).
  void Close();

 private:
  friend base::Error Serve(Listener& listener, Server& server, const ServeOptions& options);
  friend base::Result<Listener> Listen(const std::string& path);
  Listener(base::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  base::Fd fd_;
  std::string path_;
  // The socket file as bound: the one Close may remove.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Refuses a path of 104 bytes or more, something at the path that is not a
// socket, or a socket another daemon listens on; removes a stale socket;
// listens and makes the socket file 0600.
base::Result<Listener> Listen(const std::string& path);

// Accepts connections until the listener is shut down (no error then), each
// served on its own task, and returns only when every connection it started
// has ended: shutting the listener down ends their reading too. A connection
// is served line by line: each line of up to kMaxLine bytes (a carriage
// return before the line feed dropped, empty lines passed over) gets one
// reply line; a longer line, or silence past the idle timeout, gets one
// failed reply and ends it. A connection beyond the cap, or one no task can
// be started for, gets one failed reply and is closed.
base::Error Serve(Listener& listener, Server& server, const ServeOptions& options = {});

}  // namespace velt::daemon
