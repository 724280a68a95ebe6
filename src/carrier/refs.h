// A carrier's references (carrier.h): branch name → head ID, sealed under
// objKey and stored under names hidden with nameKey (refs.cc), and the
// conflict copies sync engines make of them, read as further heads of the
// branch each names (ref_copies.cc).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "carrier/branch_name.h"
#include "carrier/unread.h"
#include "frame/id.h"

namespace velt::carrier {

class Core;
class WriterLock;

class Refs {
 public:
  Refs(Core& core, WriterLock& lock) : c_(core), lock_(lock) {}
  Refs(const Refs&) = delete;
  Refs& operator=(const Refs&) = delete;

  // Points the branch `name` at `id`.
  base::Error Set(const BranchName& name, const frame::ID& id);
  // Removes the reference `name`; a name without one is no error.
  base::Error Drop(const std::string& name);
  // The head of a branch; nullopt (and no error) when it was never set, bare
  // kCorrupt when its file does not read back as a reference.
  base::Result<std::optional<frame::ID>> Get(const std::string& name);
  // Every branch and its head. A reference file of another carrier's history
  // (Carrier::Others) is skipped; one that does not read back as a reference
  // of this carrier is skipped and reported (Unreadable). I/O errors, and a file
  // where the folder should be, fail the walk.
  base::Result<std::map<std::string, frame::ID>> All();
  // The reference files the last All skipped as unreadable, and why.
  const std::vector<carrier::Unread>& Unreadable() const { return unread_; }
  // The store name the reference of the branch `name` is kept under.
  base::Result<std::string> File(std::string_view name);

  // A file that does not read back, and why.
  struct Damage {
    std::string file;  // its store name
    base::Error cause;
  };
  // The first reference file, in the order of the store names, that does
  // not open, does not hold a reference or is not in its own place; none
  // when every one reads back.
  base::Result<std::optional<Damage>> Damaged();

  // A conflict copy of a reference: a further head of the branch it names.
  struct HeadCopy {
    frame::ID id;
    std::string file;  // its store name
  };
  struct CopyList {
    // By branch; each branch's copies in the order of their files. A copy
    // holding the head its reference holds is listed too.
    std::map<std::string, std::vector<HeadCopy>> heads;
    std::vector<carrier::Unread> unread;
  };
  // The conflict copies in .velt/refs, read. Any other file there that is
  // not a reference is left out (Carrier::Strays lists it). I/O errors fail
  // it. (ref_copies.cc)
  base::Result<CopyList> Copies();
  // Removes the given conflict copies of references (store names as Copies
  // gives them), under the writer lock; a name that is no conflict copy of a
  // reference is refused before anything is removed, one already gone is no
  // error.
  base::Error DropCopies(const std::vector<std::string>& files);

 private:
  // The reference stored in the file `file`: its branch name and head; or
  // that it went meanwhile, that it is another carrier's, or why it does not
  // read back. I/O errors fail it.
  struct RefRead {
    std::optional<std::pair<std::string, frame::ID>> ref;
    bool gone = false;
    bool foreign = false;
    std::string why;
  };
  base::Result<RefRead> readRef(const std::string& file);

  Core& c_;
  WriterLock& lock_;
  std::vector<carrier::Unread> unread_;
};

}  // namespace velt::carrier
