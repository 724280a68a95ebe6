// A store for benchmarks: the files FS writes, without its two fsyncs per
// write, so that tens of thousands of objects can be made in seconds.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "carrier/store.h"

namespace velt::bench {

class NoSyncStore : public carrier::Store {
 public:
  explicit NoSyncStore(std::string root) : fs_(std::move(root)) {}
  base::Result<bool> Exists(std::string_view name) override { return fs_.Exists(name); }
  base::Result<std::vector<std::string>> List(std::string_view prefix) override {
    return fs_.List(prefix);
  }
  base::Result<base::Bytes> Read(std::string_view name, size_t limit) override {
    return fs_.Read(name, limit);
  }
  base::Error Write(std::string_view name, base::ByteView data) override {
    VELT_ASSIGN_OR_RETURN(std::string path, fs_.path(name));
    VELT_TRY(base::MakeDirs(std::filesystem::path(path).parent_path().string(), 0700));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      return base::PathError("open", path, errno);
    }
    ssize_t n = ::write(fd, data.data(), data.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(data.size())) {
      return base::PathError("write", path, errno);
    }
    return {};
  }

 private:
  carrier::FS fs_;
};

}  // namespace velt::bench
