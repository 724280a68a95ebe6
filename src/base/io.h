// The I/O kit: scoped descriptors, reads that accept only regular files up to
// a limit, atomic durable files, new folders made durable, checked output.
//
// Every error names the operation and the path ("open /x/y: no such file or
// directory"). Every descriptor is opened with O_CLOEXEC; every call is
// retried when a signal interrupts it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::base {

// The error text of an errno value, as "no such file or directory".
std::string ErrnoText(int err);
// "OP PATH: reason" for an errno value.
Error PathError(std::string_view op, std::string_view path, int err);

// A file descriptor closed when its owner lets go of it. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset(other.Release());
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports a failure ("close SHOWN: reason").
  Error Close(std::string_view shown);

 private:
  void reset(int fd = -1);
  int fd_ = -1;
};

// open(2) and openat(2) with O_CLOEXEC, retried on EINTR; -1 and errno on
// failure.
int OpenRetry(const char* path, int flags, mode_t mode = 0);
int OpenAtRetry(int dir, const char* name, int flags, mode_t mode = 0);

// What a read refuses, as kinds callers can test.
inline const Error kMissing = Error::Kind("no such file or directory");
inline const Error kNotRegular = Error::Kind("not a regular file");
inline const Error kTooLarge = Error::Kind("too large");
inline const Error kExists = Error::Kind("already exists");

enum class Links { kFollow, kRefuse };

// A regular file open for reading and its size when it was opened.
struct RegularFile {
  Fd fd;
  uint64_t size = 0;
};

// Opens a file for reading without blocking (a FIFO or a device never stalls
// the open) and accepts only a regular file: anything else fails with
// "PATH is not a regular file" (kNotRegular); nothing there is
// "open PATH: no such file or directory" (kMissing). With Links::kRefuse a final
// symbolic link fails with "PATH is a symbolic link; not following it".
Result<RegularFile> OpenRegular(const std::string& path, Links links = Links::kFollow);
// The size of an open descriptor that must be a regular file.
Result<uint64_t> RegularSize(int fd, std::string_view shown);

// Reads from `fd` until `buf` is full or the file ends; the count read.
Result<size_t> ReadUpTo(int fd, std::span<uint8_t> buf, std::string_view shown);
// Writes all of `data` to `fd` ("write SHOWN: reason" on failure).
Error WriteAll(int fd, std::string_view data, std::string_view shown);

// Fills `buf`; a file that ends first fails with "read SHOWN: short read".
Error ReadExactly(int fd, std::span<uint8_t> buf, std::string_view shown);

// A whole regular file of at most `limit` bytes: exactly the size it had when
// opened. A larger one fails with "PATH is N bytes; the limit is L"
// (kTooLarge) before anything is allocated.
Result<Bytes> ReadFileLimited(const std::string& path, size_t limit, Links links = Links::kFollow);
// The same into one buffer wiped when dropped: no copy of the content is left
// anywhere else.
Result<Secret> ReadSecretFile(const std::string& path, size_t limit, Links links = Links::kFollow);
// At most `limit` bytes of a stream such as standard input, into one wiped
// buffer; a stream holding more fails with "SHOWN holds more than L bytes"
// (kTooLarge) after reading at most L + 1.
Result<Secret> ReadSecretStream(int fd, size_t limit, std::string_view shown);

// Whether anything (a file, a folder, a dangling link) stands at `path`.
bool Exists(const std::string& path);

enum class Replace { kYes, kNo };
enum class Durable { kYes, kNo };

// The prefix of the temporary files an atomic write leaves only when it is
// interrupted.
inline constexpr std::string_view kTempPrefix = ".velt-tmp-";

// Writes `name` in the folder open as `dir` (named `dir_shown` in errors)
// atomically: a new owner-only (0600) temporary file beside it is written,
// synced and closed, then renamed into place, then the folder is synced. With
// Replace::kNo an existing `name` is never replaced ("PATH: already exists",
// kExists). Durable::kNo leaves out both syncs (for benchmarks). On every
// failure the temporary file is removed and the old content stays.
Error WriteFileAt(int dir, std::string_view dir_shown, std::string_view name, ByteView data,
                  Replace replace, Durable durable = Durable::kYes);
// The same for a path; its folder must exist.
Error WriteFile(const std::string& path, ByteView data, Replace replace);

// Writes the new file `path`, never over anything ("PATH: already exists",
// kExists), without giving the bytes a name before they are whole: they go
// to an unnamed owner-only file in the folder (O_TMPFILE), are synced, and
// only then linked in place, so a process killed on the way leaves nothing
// behind. A file system without unnamed files, or a process that cannot
// link one, gets WriteFile with Replace::kNo.
Error WriteNewFile(const std::string& path, ByteView data);

// Flushes a folder's entries to stable storage.
Error SyncDir(int dir, std::string_view shown);

// Creates the folder `path` and any missing parents with `mode`; an existing
// folder is fine. Each new folder is made durable in its parent. `created`,
// when given, receives the folders this call made, outermost first.
Error MakeDirs(const std::string& path, int mode, std::vector<std::string>* created = nullptr);

// Writes text to standard output; a failure is remembered by the stream and
// reported by FlushStdout.
void Print(std::string_view text);
// Flushes standard output and reports whether everything written to it
// arrived ("write /dev/stdout: no space left on device").
Error FlushStdout();

}  // namespace velt::base
