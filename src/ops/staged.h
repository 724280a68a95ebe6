// A new folder made whole away from its place and only then put there: it is
// made under a temporary name beside the place and renamed into it when
// whole, so that nothing half made is ever found where it is to stand.
//
// The temporary name is the I/O kit's temporary prefix, "carry-" and random
// digits: like every temporary it is no ledger and no seat to what lists
// folders. While it is being made the folder is locked (flock(2) on the
// folder itself), which tells what a killed process left from what another
// one is still making; the next folder staged beside it clears the first.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace velt::ops {

// The start of a staged folder's temporary name.
inline const std::string kStagedPrefix = std::string(base::kTempPrefix) + "carry-";

class Staged {
 public:
  // Makes the folders above the absolute `dest` that are missing, clears
  // the staged folders killed processes left beside it, and makes the
  // temporary folder (0700).
  static base::Result<Staged> Begin(const std::string& dest);
  // Unless it was put in place: the temporary folder with everything in it
  // goes, then the folders made above it while they stay empty.
  ~Staged();
  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&&) = delete;
  Staged(const Staged&) = delete;

  // The temporary folder, to make the new one in.
  const std::string& Path() const { return temp_; }
  // Renames the temporary folder to its place, never over anything there
  // ("DEST: already exists", base::kExists), and makes the rename durable.
  base::Error Place();

 private:
  Staged() = default;

  std::string dest_;
  std::string parent_;
  std::string temp_;
  std::vector<std::string> made_;  // the folders made above, outermost first
  base::Fd parent_fd_;
  base::Fd lock_;
  bool placed_ = false;
};

}  // namespace velt::ops
