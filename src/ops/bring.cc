/*
 * Examines the path, imports what is there into the ledger's content root, then records the
 * descriptor the import returned. The import has to come first because its descriptor is the
 * payload of the event. What is wrong with the thing itself comes back in Brought::refused, while
 * trouble with the content root, the signer or the recording comes back as an error.
 */
#include "ops/bring.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/io.h"
#include "base/path.h"
#include "content/content.h"
#include "session/record.h"
#include "vault/library.h"

namespace velt::ops {

namespace {

// Why a thing cannot be brought, or nothing when it is a file or a folder;
// `folder` tells which.
std::optional<Refusal> lookAt(const std::string& path, bool& folder, base::Error& cause) {
  struct stat st;
  // lstat does not follow a link; with stat the S_ISLNK test below could never hold and the link's
  // target would be brought instead.
  if (::lstat(path.c_str(), &st) != 0) {
    // Just ENOENT counts as missing; a folder on the way that may not be searched gives EACCES,
    // hence kUnreadable with its cause.
    if (errno == ENOENT) {
      return Refusal::kMissing;
    }
    cause = base::PathError("stat", path, errno);
    return Refusal::kUnreadable;
  }
  if (S_ISLNK(st.st_mode)) {
    return Refusal::kLink;
  }
  folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) {
    return Refusal::kNeither;
  }
  return std::nullopt;
}

}  // namespace

base::Result<Brought> Bring(vault::Session& s, vault::OpenLedger& l, const std::string& thing,
                            const std::string& address) {
  VELT_ASSIGN_OR_RETURN(std::string root,
                        vault::contentRoot(s.library, s.vault, l.s.led().Genesis()));
  VELT_ASSIGN_OR_RETURN(std::string path, base::Absolute(thing));
  Brought out;
  bool folder = false;
  out.refused = lookAt(path, folder, out.cause);
  if (out.refused) {
    return out;
  }
  base::Result<content::Descriptor> d =
      folder ? vault::importFolder(root, path) : vault::importFile(root, path);
  if (!d.ok()) {
    out.refused = Refusal::kUnreadable;
    out.cause = d.error();
    return out;
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, d->Encode());
  VELT_ASSIGN_OR_RETURN(keys::Signer by, l.signer());
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l.record([&](session::Live& ss) {
    return ss.Record(by, session::Draft{address, "content.put", payload, "main", {}});
  }));
  out.id = done.event.id;
  out.warnings = std::move(done.warnings);
  return out;
}

}  // namespace velt::ops
