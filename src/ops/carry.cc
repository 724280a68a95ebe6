#include "ops/carry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/io.h"
#include "base/json.h"
#include "base/path.h"
#include "carrier/descriptor.h"
#include "store/fs.h"
#include "content/tree.h"
#include "event/names.h"
#include "session/session.h"
#include "term/escape.h"
#include "vault/vault.h"

namespace velt::ops {

namespace {

using LeftBehindFn = std::function<void(const LeftBehind&)>;

// Puts `bytes` out as `name` below the destination, never over anything:
// a file already there with exactly these bytes counts as carried.
base::Error putOut(store::FS& out, const std::string& name, base::ByteView bytes) {
  base::Error err = out.WriteNew(name, bytes);
  if (!base::Is(err, base::kExists)) {
    return err;
  }
  base::Result<base::Bytes> there = out.Read(name, bytes.size());
  if (there.ok() && base::ByteView(*there).size() == bytes.size() &&
      std::equal(there->begin(), there->end(), bytes.begin())) {
    return {};
  }
  VELT_ASSIGN_OR_RETURN(std::string shown, out.path(name));
  return base::Errorf("there is something else at {}; I will not write over it",
                      term::Escape(shown));
}

// Puts every file of a tree out at its path below the destination; an entry
// whose blob is missing or altered is told and left behind.
base::Result<size_t> exportTree(const std::string& root, store::FS& out,
                                const content::Tree& tree, const LeftBehindFn& left_behind) {
  size_t written = 0;
  for (const content::TreeEntry& entry : tree.entries) {
    content::Descriptor d{entry.hash, entry.size, std::string(content::kFileMediaType)};
    vault::Blob blob = vault::readBlob(root, d);
    if (blob.state != vault::Blob::State::kChecked) {
      left_behind(LeftBehind{entry.path, true, blob.state});
      continue;
    }
    VELT_TRY(putOut(out, entry.path, blob.bytes));
    ++written;
  }
  return written;
}

// What one event puts out below the destination; the count of files.
base::Result<size_t> carryEvent(vault::Session& s, vault::OpenLedger& l, store::FS& out,
                                const event::Signed& e, std::optional<std::string>& root,
                                const LeftBehindFn& left_behind) {
  if (e.event.verb != "content.put") {
    if (e.event.payload.empty()) {
      return 0;
    }
    VELT_TRY(putOut(out, e.id.String().substr(0, 16) + ".txt", e.event.payload));
    return 1;
  }
  base::Result<content::Descriptor> d = content::Decode(e.event.payload);
  if (!d.ok()) {
    return 0;
  }
  if (!root.has_value()) {
    VELT_ASSIGN_OR_RETURN(root, vault::contentRoot(s.library, s.vault, l.s.led().Genesis()));
  }
  std::string hash = d->hash.String();
  vault::Blob blob = vault::readBlob(*root, *d);
  if (blob.state != vault::Blob::State::kChecked) {
    left_behind(LeftBehind{hash.substr(0, 8), false, blob.state});
    return 0;
  }
  if (d->media_type == content::kTreeMediaType) {
    base::Result<content::Tree> tree = content::DecodeTree(blob.bytes);
    if (!tree.ok()) {
      return 0;
    }
    return exportTree(*root, out, *tree, left_behind);
  }
  VELT_TRY(putOut(out, hash.substr(0, 16) + d->Extension(), blob.bytes));
  return 1;
}

// `path` as it resolves on disk: the deepest part that exists with every
// symbolic link in it followed, and the rest as written.
base::Result<std::filesystem::path> resolved(const std::filesystem::path& path) {
  std::filesystem::path there = path;
  std::filesystem::path rest;
  struct stat st;
  while (::lstat(there.c_str(), &st) != 0 && there.has_relative_path()) {
    rest = rest.empty() ? there.filename() : there.filename() / rest;
    there = there.parent_path();
  }
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(there, ec);
  if (ec) {
    return base::PathError("resolve", term::Escape(there.string()), ec.value());
  }
  return rest.empty() ? real : real / rest;
}

// Refuses a destination that carrying out must never write into: one that
// is itself a symbolic link, one inside a carrier (a .velt folder on its way,
// or a velt.json at it or above it), or one among the vault's ledgers. Its
// files there would be taken for the carrier's own and break it. The path is
// judged as it resolves, so a link higher up does not lead around this.
base::Error refuseDestination(const vault::Session& s, const std::string& dest) {
  std::string shown = term::Escape(dest);
  struct stat st;
  if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return base::Errorf("{} is a symbolic link; I will not write through it", shown);
  }
  VELT_ASSIGN_OR_RETURN(std::filesystem::path real, resolved(dest));
  for (const std::filesystem::path& way : {std::filesystem::path(dest), real}) {
    for (const std::filesystem::path& part : way) {
      if (part.native() == carrier::kStoreDir) {
        return base::Errorf(
            "{} is inside a carrier's own .velt folder; I will not write into a carrier", shown);
      }
    }
  }
  for (std::filesystem::path p = real;; p = p.parent_path()) {
    if (base::Exists((p / carrier::kDescriptorName).string())) {
      return base::Errorf("{} is inside the carrier at {}; I will not write into a carrier", shown,
                          term::Escape(p.string()));
    }
    if (p == p.parent_path()) {
      break;
    }
  }
  VELT_ASSIGN_OR_RETURN(std::string ledgers, base::Absolute(vault::ledgersDir(s.vault)));
  VELT_ASSIGN_OR_RETURN(std::filesystem::path ledgers_real, resolved(ledgers));
  if (std::mismatch(ledgers_real.begin(), ledgers_real.end(), real.begin(), real.end()).first ==
      ledgers_real.end()) {
    return base::Errorf(
        "{} is inside the vault's ledgers folder; I will not write among the ledgers", shown);
  }
  return {};
}

// Removes a copy that was not finished: the destination with everything in
// it, then the folders made above it while they stay empty. `made` holds
// the folders made for it, outermost first, the destination last.
void undoCopy(const std::vector<std::string>& made) {
  if (made.empty()) {
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(made.back(), ec);
  for (auto it = made.rbegin() + 1; it != made.rend(); ++it) {
    ::rmdir(it->c_str());
  }
}

// The berth's declaration: anchor, kind and ruling, one blank per level.
std::string berthDeclaration(const frame::ID& anchor, const std::string& ruling) {
  base::Json decl = base::Json::object();
  decl["anchor"] = anchor.String();
  decl["kind"] = "berth";
  decl["ruling"] = ruling;
  return base::WriteJSON(decl, base::JsonStyle{.indent = 1}) + "\n";
}

// Makes the copy in the new folder `dest`: the carrier with every object and
// reference, checked against the ledger, then declared a berth.
base::Result<Copied> copyLedger(vault::Session& s, vault::OpenLedger& l, const std::string& dest,
                                const std::string& ruling) {
  // The copy is made under the ledger's lock, so no other writer moves it
  // while it is copied and the copy can be held against it.
  size_t accepted = 0;
  VELT_TRY(l.locked([&]() -> base::Error {
    VELT_ASSIGN_OR_RETURN(carrier::Carrier copy,
                          carrier::Carrier::Create(std::make_shared<store::FS>(dest),
                                                   s.pass().view(), l.s.car().Anchor(), {}));
    VELT_TRY(
        l.s.car().Each([&](const frame::ID&, base::ByteView raw) { return copy.Put(raw).err; }));
    VELT_ASSIGN_OR_RETURN(session::Refs refs, l.s.car().Refs());
    for (const auto& [name, id] : refs) {
      VELT_TRY(copy.SetRef(name, id));
    }
    if (!copy.SecretNames().empty()) {
      return base::Error::New("the copy holds key material; refusing");
    }
    accepted = l.counts().accepted;
    return {};
  }));
  base::Result<carrier::Carrier> again = session::openCarrier(dest, s.pass().view());
  if (!again.ok()) {
    return base::Wrapf(again.error(), "the copy would not open: {}");
  }
  if (!again->SecretNames().empty()) {
    return base::Error::New("the copy holds key material; refusing");
  }
  base::Result<session::Live> copy = session::Live::Adopt(std::move(again).value());
  if (!copy.ok()) {
    return base::Wrapf(copy.error(), "the copy did not verify: {}");
  }
  ledger::Counts c = copy->led().Tally();
  if (c.accepted != accepted || c.rejected + c.pending > 0 ||
      copy->led().Genesis() != l.s.led().Genesis()) {
    return base::Error::New("the copy does not match the original");
  }
  copy->Close();
  VELT_TRY(base::WriteFile(dest + "/seat.json",
                           base::AsBytes(berthDeclaration(l.s.led().Genesis(), ruling)),
                           base::Replace::kNo));
  return Copied{dest, c.accepted};
}

}  // namespace

base::Result<Copied> CarryLedger(vault::Session& s, vault::OpenLedger& l, const std::string& path,
                                 const std::string& ruling) {
  VELT_ASSIGN_OR_RETURN(std::string dest, base::Absolute(path));
  if (base::Exists(dest)) {
    return base::Errorf("there is something at {}; I will not write over it", term::Escape(dest));
  }
  VELT_TRY(refuseDestination(s, dest));
  // A copy that fails part-way is taken away again, so that nothing half
  // made is left to be mistaken for a berth or to stand in a later carry's
  // way.
  std::vector<std::string> made;
  base::Error made_err = base::MakeDirs(dest, 0700, &made);
  base::Result<Copied> copied =
      made_err ? base::Result<Copied>(made_err) : copyLedger(s, l, dest, ruling);
  if (!copied.ok()) {
    undoCopy(made);
  }
  return copied;
}

base::Result<size_t> CarryAddress(vault::Session& s, vault::OpenLedger& l,
                                  const std::string& address, const std::string& path,
                                  const std::function<void(const LeftBehind&)>& left_behind) {
  VELT_ASSIGN_OR_RETURN(std::string dest, base::Absolute(path));
  VELT_TRY(refuseDestination(s, dest));
  VELT_TRY(base::MakeDirs(dest, 0700));
  size_t before = l.s.led().Len();
  store::FS out(dest);
  std::optional<std::string> root;
  size_t written = 0;
  for (const frame::ID& id : l.s.led().Order()) {
    VELT_ASSIGN_OR_RETURN(event::Signed e, l.s.led().Body(id));
    if (!event::ScopeCovers(address, e.event.address)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(size_t n, carryEvent(s, l, out, e, root, left_behind));
    written += n;
  }
  if (l.s.led().Len() != before) {
    return base::Error::New("export changed the ledger; that must never happen");
  }
  return written;
}

}  // namespace velt::ops
