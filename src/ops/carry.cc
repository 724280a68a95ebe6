#include "ops/carry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/ending.h"
#include "base/io.h"
#include "base/json.h"
#include "base/path.h"
#include "carrier/inside.h"
#include "content/tree.h"
#include "event/names.h"
#include "ops/staged.h"
#include "session/session.h"
#include "store/open.h"
#include "vault/vault.h"

namespace velt::ops {

namespace {

using LeftBehindFn = std::function<void(const LeftBehind&)>;

// What an Outlet's put fails with when another file stands in the way; the
// Outlet keeps the Bar.
const base::Error kBarred = base::Error::Kind("carry: barred");

// Where carried files are put out: a folder, with the files and folders this
// carry made in it, so that a carry that does not finish takes them away
// again. Each file is put out whole or not at all.
class Outlet {
 public:
  Outlet(const std::string& root, const base::HoldEnding& ending)
      : ending_(ending), root_(root), fs_(store::Open(root)) {}

  // Puts `bytes` out as `name`, never over anything: a file already there
  // with exactly these bytes counts as carried. Stops when asked to end.
  base::Error put(const std::string& name, base::ByteView bytes) {
    VELT_TRY(ending_.Check());
    std::vector<std::string> missing;
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      if (!base::Exists(root_ + "/" + name.substr(0, at))) {
        missing.push_back(root_ + "/" + name.substr(0, at));
      }
    }
    base::Error err = fs_->WriteNew(name, bytes);
    for (const std::string& folder : missing) {
      if (base::Exists(folder)) {
        made_.push_back(folder);
      }
    }
    if (!err) {
      made_.push_back(root_ + "/" + name);
      return {};
    }
    if (!base::Is(err, base::kExists)) {
      return err;
    }
    base::Result<base::Bytes> there = fs_->Read(name, bytes.size());
    if (there.ok() && base::ByteView(*there).size() == bytes.size() &&
        std::equal(there->begin(), there->end(), bytes.begin())) {
      return {};
    }
    VELT_ASSIGN_OR_RETURN(std::string place, fs_->path(name));
    barred_ = Bar{Bar::Why::kOtherFile, std::move(place), ""};
    return kBarred;
  }
  // Why a put was barred (after kBarred).
  const std::optional<Bar>& barred() const { return barred_; }
  // Takes away what this carry made, the latest first.
  void undo() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::remove(it->c_str());  // a folder only while empty
    }
    made_.clear();
  }

 private:
  const base::HoldEnding& ending_;
  std::string root_;
  std::shared_ptr<store::FS> fs_;
  std::vector<std::string> made_;
  std::optional<Bar> barred_;
};

// Puts every file of a tree out at its path below the destination; an entry
// whose blob is missing or altered is told and left behind.
base::Result<size_t> exportTree(const std::string& root, Outlet& out, const content::Tree& tree,
                                const LeftBehindFn& left_behind) {
  size_t written = 0;
  for (const content::TreeEntry& entry : tree.entries) {
    content::Descriptor d{entry.hash, entry.size, std::string(content::kFileMediaType)};
    vault::Blob blob = vault::readBlob(root, d);
    if (blob.state != vault::Blob::State::kChecked) {
      left_behind(LeftBehind{entry.path, true, blob.state});
      continue;
    }
    VELT_TRY(out.put(entry.path, blob.bytes));
    ++written;
  }
  return written;
}

// What one event puts out below the destination; the count of files.
base::Result<size_t> carryEvent(vault::Session& s, vault::OpenLedger& l, Outlet& out,
                                const event::Signed& e, std::optional<std::string>& root,
                                const LeftBehindFn& left_behind) {
  if (e.event.verb != "content.put") {
    if (e.event.payload.empty()) {
      return 0;
    }
    VELT_TRY(out.put(e.id.String().substr(0, 16) + ".txt", e.event.payload));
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
  VELT_TRY(out.put(hash.substr(0, 16) + d->Extension(), blob.bytes));
  return 1;
}

// Refuses a destination that carrying out must never write into: one that
// is itself a symbolic link, one inside a carrier, or one among the vault's
// ledgers. Its files there would be taken for the carrier's own and break
// it. The path is judged as it resolves, so a link higher up does not lead
// around this.
base::Result<std::optional<Bar>> barredDestination(const vault::Session& s,
                                                   const std::string& dest) {
  struct stat st;
  if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::optional<Bar>(Bar{Bar::Why::kLink, dest, ""});
  }
  VELT_ASSIGN_OR_RETURN(carrier::Inside in, carrier::InsideCarrier(dest));
  if (in.store_dir) {
    return std::optional<Bar>(Bar{Bar::Why::kCarrierStore, dest, ""});
  }
  if (!in.carrier.empty()) {
    return std::optional<Bar>(Bar{Bar::Why::kCarrier, dest, in.carrier});
  }
  VELT_ASSIGN_OR_RETURN(std::string ledgers, base::Absolute(vault::ledgersDir(s.vault)));
  VELT_ASSIGN_OR_RETURN(std::string ledgers_real, base::Resolved(ledgers));
  if (base::Within(in.real, ledgers_real)) {
    return std::optional<Bar>(Bar{Bar::Why::kLedgers, dest, ""});
  }
  return std::optional<Bar>();
}

// Puts out what every event at or beneath `address` holds; the count of
// files.
base::Result<size_t> putOut(vault::Session& s, vault::OpenLedger& l, const std::string& address,
                            Outlet& out, const LeftBehindFn& left_behind) {
  size_t before = l.s.led().Len();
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

// The berth's declaration: anchor, kind and ruling, one blank per level.
std::string berthDeclaration(const frame::ID& anchor, const std::string& ruling) {
  base::Json decl = base::Json::object();
  decl["anchor"] = anchor.String();
  decl["kind"] = "berth";
  decl["ruling"] = ruling;
  return base::WriteJSON(decl, base::JsonStyle{.indent = 1}) + "\n";
}

// Makes the copy in the new folder `dest`: the carrier with every object and
// reference, checked against the ledger, then declared a berth. Stops
// between its steps when asked to end. `waited` is the ledger's lock, taken
// before the hold on ending began; it goes once the copy is made.
base::Result<Copied> copyLedger(vault::Session& s, vault::OpenLedger& l, const std::string& dest,
                                const std::string& ruling, const base::HoldEnding& ending,
                                std::optional<carrier::WriteLock>& waited) {
  // The copy is made under the ledger's lock, so no other writer moves it
  // while it is copied and the copy can be held against it.
  size_t accepted = 0;
  VELT_TRY(l.locked([&]() -> base::Error {
    VELT_ASSIGN_OR_RETURN(
        carrier::Carrier copy,
        carrier::Carrier::Create(store::Open(dest), s.pass().view(), l.s.car().Anchor(), {}));
    VELT_TRY(l.s.car().objects().Each([&](const frame::ID&, base::ByteView raw) {
      base::Error asked = ending.Check();
      return asked ? asked : copy.objects().Put(raw).err;
    }));
    VELT_TRY(ending.Check());
    VELT_ASSIGN_OR_RETURN(load::Refs refs, l.s.car().refs().All());
    for (const auto& [name, id] : refs) {
      VELT_ASSIGN_OR_RETURN(carrier::BranchName branch, carrier::BranchName::Check(name));
      VELT_TRY(copy.refs().Set(branch, id));
    }
    if (!copy.keyring().Names().empty()) {
      return base::Error::New("the copy holds key material; refusing");
    }
    accepted = l.counts().accepted;
    return {};
  }));
  waited.reset();
  base::Result<carrier::Carrier> again = session::openCarrier(dest, s.pass().view());
  if (!again.ok()) {
    return base::Wrapf(again.error(), "the copy would not open: {}");
  }
  if (!again->keyring().Names().empty()) {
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
  VELT_TRY(ending.Check());
  VELT_TRY(store::Open(dest)->WriteNew(
      "seat.json", base::AsBytes(berthDeclaration(l.s.led().Genesis(), ruling))));
  return Copied{dest, c.accepted, std::nullopt};
}

}  // namespace

base::Result<Copied> CarryLedger(vault::Session& s, vault::OpenLedger& l, const std::string& path,
                                 const std::string& ruling) {
  VELT_ASSIGN_OR_RETURN(std::string dest, base::Absolute(path));
  Copied barred;
  if (base::Exists(dest)) {
    barred.barred = Bar{Bar::Why::kOccupied, dest, ""};
    return barred;
  }
  VELT_ASSIGN_OR_RETURN(barred.barred, barredDestination(s, dest));
  if (barred.barred) {
    return barred;
  }
  // The copy is made beside its place and put there only when whole, so
  // that nothing half made is left to be mistaken for a berth or to stand
  // in a later carry's way; a copy that fails or is asked to end goes.
  // The ledger's lock is waited for before ending is held off, so that a
  // person can still end a carry waiting for another writer at once.
  std::optional<carrier::WriteLock> waited;
  {
    VELT_ASSIGN_OR_RETURN(carrier::WriteLock lock, l.s.Lock());
    waited.emplace(std::move(lock));
  }
  base::HoldEnding ending;
  VELT_ASSIGN_OR_RETURN(Staged staged, Staged::Begin(dest));
  VELT_ASSIGN_OR_RETURN(Copied copied, copyLedger(s, l, staged.Path(), ruling, ending, waited));
  VELT_TRY(ending.Check());
  if (base::Error err = staged.Place()) {
    if (!base::Is(err, base::kExists)) {
      return err;
    }
    barred.barred = Bar{Bar::Why::kOccupied, dest, ""};  // it came while the copy was made
    return barred;
  }
  copied.dest = dest;
  return copied;
}

base::Result<Carried> CarryAddress(vault::Session& s, vault::OpenLedger& l,
                                   const std::string& address, const std::string& path,
                                   const std::function<void(const LeftBehind&)>& left_behind) {
  VELT_ASSIGN_OR_RETURN(std::string dest, base::Absolute(path));
  Carried carried;
  VELT_ASSIGN_OR_RETURN(carried.barred, barredDestination(s, dest));
  if (carried.barred) {
    return carried;
  }
  // A new folder is made beside its place and put there when whole; in a
  // folder already there, the files this carry put out go again when it
  // does not finish or is asked to end.
  base::HoldEnding ending;
  std::optional<Staged> staged;
  if (!base::Exists(dest)) {
    VELT_ASSIGN_OR_RETURN(Staged made, Staged::Begin(dest));
    staged.emplace(std::move(made));
  }
  Outlet out(staged ? staged->Path() : dest, ending);
  base::Result<size_t> written = putOut(s, l, address, out, left_behind);
  bool occupied = false;  // something came to stand there while they were put out
  if (written.ok() && staged) {
    if (base::Error err = staged->Place()) {
      occupied = base::Is(err, base::kExists);
      written = err;
    }
  }
  if (!written.ok()) {
    out.undo();
    const base::Error& err = written.error();
    if (base::Is(err, kBarred) && out.barred()) {
      carried.barred = out.barred();
      return carried;
    }
    if (occupied) {
      carried.barred = Bar{Bar::Why::kOccupied, dest, ""};
      return carried;
    }
    return err;
  }
  carried.files = *written;
  return carried;
}

}  // namespace velt::ops
