// Faulty: an FS whose changes to the disk are counted, one point each
// (a write, a new file, an append, a removal, a folder made or removed, a
// lock taken, a link, a sync), and stopped at a chosen one: that one point
// fails, or the process "crashes" there and every operation from then on,
// reads included, fails. What is on the disk is what the real FS did before
// the point; the state of the process is as if it were killed there. For
// the tests that stop each write path at every point in turn
// (ops/crash_test.cc), run on it through the opener (store/open.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "store/fs.h"

namespace velt::store {

// What a stopped point, and every operation after a crash, fails with.
inline const base::Error kInjected = base::Error::Kind("a fault injected by a test");

// The plan every Faulty store of one run shares: which point stops, and how,
// and the points met so far.
class Faults {
 public:
  enum class Mode {
    kCount,  // nothing stops: the points are counted
    kFail,   // the point `at` fails and changes nothing; the rest go on
    kCrash,  // the point `at` and everything after it fail
  };
  // Points are numbered from 1. A crash at a write leaves the temporary file
  // a writer killed before its rename leaves; one at a removal of many names
  // removes the first half of them. With `lose_unsynced`, a crash is a power
  // cut too: what was appended or linked since the last Sync of the disk is
  // lost (each such file cut back to its old size and half of what was
  // added, a torn record; each such link gone).
  explicit Faults(Mode mode = Mode::kCount, size_t at = 0, bool lose_unsynced = false)
      : mode_(mode), at_(at), lose_(lose_unsynced) {}

  // The points met so far, each named ("write .velt/refs/…").
  std::vector<std::string> Met() const;
  // Whether the stopping point was met (and, for kCrash, everything since
  // failed).
  bool Stopped() const;
  // Whether anything appended or linked is still unsynced.
  bool Unsynced() const;

 private:
  friend class Faulty;
  // kCrash at the stopping point itself, kDead at every point after it.
  enum class Verdict { kGo, kFail, kCrash, kDead };
  // Meets one point, named `what`; what the Faulty store does with it.
  Verdict meet(std::string what);
  // kInjected after a crash.
  base::Error alive() const;
  // Noted by the store: an append to `path` of a file then `before` bytes
  // long, a link made at `path`, a sync of the disk.
  void appended(const std::string& path, uint64_t before);
  void linked(const std::string& path);
  void synced();
  // What a power cut loses, undone on the disk (under the lock).
  void lose() REQUIRES(mu_);

  mutable base::Mutex mu_;
  const Mode mode_;
  const size_t at_;
  const bool lose_;
  std::vector<std::string> met_ GUARDED_BY(mu_);
  bool crashed_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::vector<std::pair<std::string, uint64_t>> appends_ GUARDED_BY(mu_);  // path, size before
  std::vector<std::string> links_ GUARDED_BY(mu_);
};

class Faulty : public FS {
 public:
  Faulty(std::string root, std::shared_ptr<Faults> faults,
         base::Durable durable = base::Durable::kYes)
      : FS(std::move(root), durable), faults_(std::move(faults)) {}

  base::Result<bool> Exists(std::string_view name) override;
  base::Result<std::vector<std::string>> List(std::string_view prefix) override;
  base::Result<std::vector<Listed>> Catalog(std::string_view prefix) override;
  base::Result<std::vector<std::string>> Files(std::string_view dir) override;
  base::Result<base::Bytes> Read(std::string_view name, size_t limit) override;
  base::Result<base::HugeBytes> ReadLarge(std::string_view name, size_t limit) override;
  base::Result<std::string> Identity() override;
  base::Result<std::optional<Stamp>> StampOf(std::string_view dir) override;

  base::Error Append(std::string_view name, base::ByteView data) override;
  base::Error Write(std::string_view name, base::ByteView data) override;
  base::Error WriteNew(std::string_view name, base::ByteView data) override;
  base::Error Remove(std::string_view name) override;
  base::Error RemoveFolder(std::string_view dir) override;
  base::Error MakeFolders(std::string_view dir, const std::vector<std::string>& names) override;
  base::Result<base::Fd> Lock(std::string_view dir) override;
  base::Result<std::optional<base::Fd>> TryLock(std::string_view dir) override;
  base::Error LinkTo(std::string_view name, FS& to, std::string_view as, size_t limit) override;
  base::Error Sync() override;
  base::Error RemoveAll(const std::vector<std::string>& names) override;

 private:
  // Meets the point `op` on `name`: no error to go on, kInjected to stop.
  base::Error point(std::string_view op, std::string_view name);
  base::Error written(std::string_view op, std::string_view name, base::ByteView data,
                      bool replace);

  std::shared_ptr<Faults> faults_;
};

}  // namespace velt::store
