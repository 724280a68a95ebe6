// Carrying things out, and the merge a reunite leaves waiting. Carrying
// never adds an event: it copies the carrier, puts content out as files, or
// writes a bundle, each only where nothing stands yet.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "bundle/bundle.h"
#include "carrier/descriptor.h"
#include "carrier/store.h"
#include "content/tree.h"
#include "event/names.h"
#include "session/live.h"
#include "session/record.h"
#include "session/session.h"
#include "base/path.h"
#include "shell/count.h"
#include "vault/library.h"
#include "shell/sentences.h"
#include "vault/vault.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

// Points every reference "main-N" that names one of `heads` at `merge`, so
// none is left naming a head the merge joined. Gives the names moved.
base::Result<std::vector<std::string>> joinRefs(session::Live& live,
                                                const std::vector<frame::ID>& heads,
                                                const frame::ID& merge) {
  std::vector<std::string> moved;
  session::Refs refs = live.refs();
  for (const auto& [name, target] : refs) {
    std::string_view rest = std::string_view(name).substr(std::min<size_t>(name.size(), 5));
    bool numbered = name.starts_with("main-") && !rest.empty() &&
                    rest.find_first_not_of("0123456789") == std::string_view::npos;
    if (numbered && std::find(heads.begin(), heads.end(), target) != heads.end()) {
      VELT_TRY(live.SetRef(name, merge));
      moved.push_back(name);
    }
  }
  return moved;
}

// Writes the merge into the berth: stored with "main" at it, and every
// "main-N" that named one of the heads it joins moved to it. The berth's
// keys are wiped however this ends; the first failure is returned.
base::Error mergeIntoBerth(vault::Session& s, const vault::PendingMerge& m, const event::Signed& merge) {
  base::Result<session::Live> berth = s.openLive(m.berth_dir);
  if (!berth.ok()) {
    return base::Wrapf(berth.error(), "the berth would not open: {}");
  }
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock lock, berth->Lock());
  base::Error err = berth->Commit(merge, "main");
  if (base::Is(err, session::kRejected) || base::Is(err, session::kPending)) {
    return base::Error::New("it did not accept the merge");
  }
  VELT_TRY(err);
  return joinRefs(*berth, m.heads, merge.id).error();
}

// Puts `bytes` out as `name` below the destination, never over anything:
// a file already there with exactly these bytes counts as carried.
base::Error putOut(carrier::FS& out, const std::string& name, base::ByteView bytes) {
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
// whose blob is missing or altered is reported and left behind.
base::Result<size_t> exportTree(vault::Session& s, const std::string& root, carrier::FS& out,
                                const content::Tree& tree) {
  size_t written = 0;
  for (const content::TreeEntry& entry : tree.entries) {
    content::Descriptor d{entry.hash, entry.size, std::string(content::kFileMediaType)};
    vault::Blob blob = vault::readBlob(root, d);
    if (blob.state != vault::Blob::State::kChecked) {
      std::string path = term::Escape(entry.path);
      s.notes(blob.state == vault::Blob::State::kMissing
                  ? fmt::format("({} from the tree is not in the library; left behind)\n", path)
                  : fmt::format("({} does not match its witness; left behind)\n", path));
      continue;
    }
    VELT_TRY(putOut(out, entry.path, blob.bytes));
    ++written;
  }
  return written;
}

// What one event puts out below the destination; the count of files.
base::Result<size_t> carryEvent(vault::Session& s, vault::OpenLedger& l, carrier::FS& out, const event::Signed& e,
                                std::optional<std::string>& root) {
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
    std::string shown = hash.substr(0, 8);
    s.notes(blob.state == vault::Blob::State::kMissing
                ? fmt::format("({} is not in the library; left behind)\n", shown)
                : fmt::format("({} does not match its witness; left behind)\n", shown));
    return 0;
  }
  if (d->media_type == content::kTreeMediaType) {
    base::Result<content::Tree> tree = content::DecodeTree(blob.bytes);
    if (!tree.ok()) {
      return 0;
    }
    return exportTree(s, *root, out, *tree);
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

}  // namespace

base::Result<std::string> reconcile(vault::Session& s) {
  if (!s.pending_merge.has_value()) {
    return base::Error::New("there is nothing left to reconcile");
  }
  // The merge stays pending until it is stored: a reconcile that fails
  // before that can be said again.
  const vault::PendingMerge m = *s.pending_merge;
  auto it = s.open.find(m.ledger);
  if (it == s.open.end()) {
    return base::Error::New("that ledger is no longer open");
  }
  vault::OpenLedger& l = *it->second;
  VELT_ASSIGN_OR_RETURN(session::Signer by, l.signer());
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l.record([&](session::Live& ss) {
    // Events recorded since the reunite are not in the merge's past, and
    // moving "main" to the merge would leave them on no branch.
    if (ss.led().Heads() != m.heads) {
      return base::Result<session::Recorded>(base::Error::New(
          "the ledger moved after the returned ledger was brought; bring it again, then "
          "reconcile"));
    }
    base::Result<session::Recorded> r =
        ss.Record(by, session::Draft{"velt", "velt.merge", {}, "main", m.heads});
    if (r.ok()) {
      base::Result<std::vector<std::string>> joined = joinRefs(ss, m.heads, r->event.id);
      if (!joined.ok()) {
        s.notes(fmt::format("(the older heads' references stay: {})\n",
                            term::Escape(joined.error().Message())));
      }
    }
    return r;
  }));
  s.pending_merge.reset();
  for (const base::Error& warning : done.warnings) {
    s.notes("warning: " + warning.Message() + "\n");
  }
  std::string reply = "they met; neither was erased and neither won. " + done.event.id.String();
  // The ledger holds the merge; a berth that did not take it gets it with
  // the next reunite, and is not said to have met.
  if (base::Error berth = mergeIntoBerth(s, m, done.event)) {
    reply += fmt::format(
        " The berth did not take the merge — {}. It is only here; bring the returned ledger "
        "again to give it.",
        term::Escape(berth.Message()));
  }
  return reply;
}

namespace {

// Makes the copy in the new folder `dest`: the carrier with every object and
// reference, checked against the ledger, then declared a berth.
base::Result<std::string> copyLedger(vault::Session& s, vault::OpenLedger& l, const std::string& dest,
                                     const Sentence& sentence) {
  // The copy is made under the ledger's lock, so no other writer moves it
  // while it is copied and the copy can be held against it.
  size_t accepted = 0;
  VELT_TRY(l.locked([&]() -> base::Error {
    VELT_ASSIGN_OR_RETURN(carrier::Carrier copy,
                          carrier::Carrier::Create(std::make_shared<carrier::FS>(dest),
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
                           base::AsBytes(berthDeclaration(
                               l.s.led().Genesis(), std::string(base::TrimSpace(sentence.line)))),
                           base::Replace::kNo));
  s.notes(fmt::format("(went: {}, the branches and the berth's declaration; did not go: any key)\n",
                      countOf(c.accepted, "event")));
  return fmt::format(
      "carried; a whole copy at {}. The keys did not go — writing there needs a new entrusting.",
      term::Escape(dest));
}

}  // namespace

base::Result<std::string> carryLedger(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(std::string dest, base::Absolute(sentence.path));
  if (base::Exists(dest)) {
    return base::Errorf("there is something at {}; I will not write over it", term::Escape(dest));
  }
  VELT_TRY(refuseDestination(s, dest));
  // A copy that fails part-way is taken away again, so that nothing half
  // made is left to be mistaken for a berth or to stand in a later carry's
  // way.
  std::vector<std::string> made;
  base::Error made_err = base::MakeDirs(dest, 0700, &made);
  base::Result<std::string> reply =
      made_err ? base::Result<std::string>(made_err) : copyLedger(s, *l, dest, sentence);
  if (!reply.ok()) {
    undoCopy(made);
  }
  return reply;
}

base::Result<std::string> carryAddress(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  VELT_ASSIGN_OR_RETURN(std::string dest, base::Absolute(sentence.path));
  VELT_TRY(refuseDestination(s, dest));
  VELT_TRY(base::MakeDirs(dest, 0700));
  size_t before = l->s.led().Len();
  carrier::FS out(dest);
  std::optional<std::string> root;
  size_t written = 0;
  const std::string& at = sentence.address;
  for (const frame::ID& id : l->s.led().Order()) {
    VELT_ASSIGN_OR_RETURN(event::Signed e, l->s.led().Body(id));
    if (!event::ScopeCovers(at, e.event.address)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(size_t n, carryEvent(s, *l, out, e, root));
    written += n;
  }
  if (l->s.led().Len() != before) {
    return base::Error::New("export changed the ledger; that must never happen");
  }
  return fmt::format("carried; {} put out as files. Nothing in the ledger moved.",
                     countOf(written, "writing"));
}

base::Result<std::string> carryBundle(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  VELT_ASSIGN_OR_RETURN(base::Bytes key, l->keyFor(sentence.who));
  base::Result<bundle::Disclosure> disclosure =
      bundle::Disclosable(l->s.led(), key, frame::ID(), "", bundle::WithPast::kNo);
  if (!disclosure.ok()) {
    if (base::Is(disclosure.error(), bundle::kNoLiveCovenant)) {
      return base::Error::New(
          "nothing is opened to them to read; first \"entrust reading <place> to <who>\"");
    }
    return disclosure.error();
  }
  if (disclosure->disclosed.empty()) {
    return base::Error::New("there is nothing under that opening to carry");
  }
  VELT_ASSIGN_OR_RETURN(std::string file, bundle::Write("", key, l->s.led(), disclosure->disclosed));
  s.notes(fmt::format("(bundled at {})\n", term::Escape(file)));
  std::string withheld = disclosure->withheld.empty()
                             ? std::string("nothing")
                             : fmt::format("ancestors that were never entrusted ({})",
                                           countOf(disclosure->withheld.size(), "event"));
  return fmt::format(
      "bundled to carry: {}, under the same grant whose reading you entrusted to them. {} did not "
      "go.",
      countOf(disclosure->disclosed.size(), "event"), withheld);
}

}  // namespace velt::shell
