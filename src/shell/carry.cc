// Carrying things out, and the merge a reunite leaves waiting. Carrying
// never adds an event: it copies the carrier, puts content out as files, or
// writes a bundle, each only where nothing stands yet.
#include <fmt/format.h>

#include <algorithm>

#include "base/io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "bundle/bundle.h"
#include "carrier/store.h"
#include "content/tree.h"
#include "event/names.h"
#include "session/record.h"
#include "session/refresh.h"
#include "shell/count.h"
#include "shell/library.h"
#include "shell/sentences.h"
#include "shell/vault.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

// Points every reference "main-N" that names one of `heads` at `merge`, so
// none is left naming a head the merge joined. Gives the names moved.
base::Result<std::vector<std::string>> joinRefs(carrier::Carrier& car,
                                                const std::vector<frame::ID>& heads,
                                                const frame::ID& merge) {
  VELT_ASSIGN_OR_RETURN(session::Refs refs, car.Refs());
  std::vector<std::string> moved;
  for (const auto& [name, target] : refs) {
    std::string_view rest = std::string_view(name).substr(std::min<size_t>(name.size(), 5));
    bool numbered = name.starts_with("main-") && !rest.empty() &&
                    rest.find_first_not_of("0123456789") == std::string_view::npos;
    if (numbered && std::find(heads.begin(), heads.end(), target) != heads.end()) {
      VELT_TRY(car.SetRef(name, merge));
      moved.push_back(name);
    }
  }
  return moved;
}

// Writes the merge into the berth: its "main-0" … at the heads it holds,
// then the merge stored with "main" and each of those at it. Nothing is
// reported: a berth that does not open or take the merge is left as it is.
void mergeIntoBerth(Session& s, const PendingMerge& m, const event::Signed& merge) {
  base::Result<carrier::Carrier> car = session::openCarrier(m.berth_dir, s.pass().view());
  if (!car.ok()) {
    return;
  }
  base::Result<carrier::Carrier::WriteLock> lock = car->Lock();
  if (!lock.ok()) {
    return;
  }
  for (size_t i = 0; i < m.heads.size(); ++i) {
    if (car->Get(m.heads[i]).ok()) {
      std::ignore = car->SetRef(fmt::format("main-{}", i), m.heads[i]);
    }
  }
  base::Result<ledger::Ledger> led = session::Replay(*car);
  if (!led.ok() || led->Add(merge.raw).state != ledger::State::kAccepted ||
      car->Put(merge.raw).err || car->SetRef("main", merge.id)) {
    return;
  }
  for (size_t i = 0; i < m.heads.size(); ++i) {
    if (car->SetRef(fmt::format("main-{}", i), merge.id)) {
      return;
    }
  }
  std::ignore = joinRefs(*car, m.heads, merge.id);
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
base::Result<size_t> exportTree(Session& s, const std::string& root, carrier::FS& out,
                                const content::Tree& tree) {
  size_t written = 0;
  for (const content::TreeEntry& entry : tree.entries) {
    content::Descriptor d{entry.hash, entry.size, std::string(content::kFileMediaType)};
    Blob blob = readBlob(root, d);
    if (blob.state != Blob::State::kChecked) {
      std::string path = term::Escape(entry.path);
      s.notes(blob.state == Blob::State::kMissing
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
base::Result<size_t> carryEvent(Session& s, OpenLedger& l, carrier::FS& out, const event::Signed& e,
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
    VELT_ASSIGN_OR_RETURN(root, contentRoot(s.library, s.vault, l.s.led.Genesis()));
  }
  std::string hash = d->hash.String();
  Blob blob = readBlob(*root, *d);
  if (blob.state != Blob::State::kChecked) {
    std::string shown = hash.substr(0, 8);
    s.notes(blob.state == Blob::State::kMissing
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

// The berth's declaration: anchor, kind and ruling, one blank per level.
std::string berthDeclaration(const frame::ID& anchor, const std::string& ruling) {
  base::Json decl = base::Json::object();
  decl["anchor"] = anchor.String();
  decl["kind"] = "berth";
  decl["ruling"] = ruling;
  return base::WriteJSON(decl, base::JsonStyle{.indent = 1}) + "\n";
}

}  // namespace

base::Result<std::string> reconcile(Session& s) {
  if (!s.pending_merge.has_value()) {
    return base::Error::New("there is nothing left to reconcile");
  }
  PendingMerge m = std::move(*s.pending_merge);
  s.pending_merge.reset();
  auto it = s.open.find(m.ledger);
  if (it == s.open.end()) {
    return base::Error::New("that ledger is no longer open");
  }
  OpenLedger& l = *it->second;
  VELT_ASSIGN_OR_RETURN(session::Session::Signer by, l.signer());
  std::vector<std::string> moved;
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l.record([&](session::Session& ss) {
    // Events recorded since the reunite are not in the merge's past, and
    // moving "main" to the merge would leave them on no branch.
    if (ss.led.Heads() != m.heads) {
      return base::Result<session::Recorded>(base::Error::New(
          "the ledger moved after the returned ledger was brought; bring it again, then "
          "reconcile"));
    }
    base::Result<session::Recorded> r =
        session::Record(ss, by, session::Draft{"velt", "velt.merge", {}, "main", m.heads});
    if (r.ok()) {
      base::Result<std::vector<std::string>> joined = joinRefs(ss.car, m.heads, r->event.id);
      if (joined.ok()) {
        moved = std::move(*joined);
      } else {
        s.notes(fmt::format("(the older heads' references stay: {})\n",
                            term::Escape(joined.error().Message())));
      }
    }
    return r;
  }));
  for (const std::string& name : moved) {
    l.refs[name] = done.event.id;
  }
  for (const base::Error& warning : done.warnings) {
    s.notes("warning: " + warning.Message() + "\n");
  }
  mergeIntoBerth(s, m, done.event);
  return "they met; neither was erased and neither won. " + done.event.id.String();
}

base::Result<std::string> carryLedger(Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(std::string dest, absolute(sentence.path));
  if (base::Exists(dest)) {
    return base::Errorf("there is something at {}; I will not write over it", term::Escape(dest));
  }
  VELT_TRY(base::MakeDirs(dest, 0700));
  // The copy is made under the ledger's lock, so no other writer moves it
  // while it is copied and the copy can be held against it.
  size_t accepted = 0;
  VELT_TRY(l->locked([&]() -> base::Error {
    VELT_ASSIGN_OR_RETURN(carrier::Carrier copy,
                          carrier::Carrier::Create(std::make_shared<carrier::FS>(dest),
                                                   s.pass().view(), l->s.car.Anchor(), {}));
    VELT_TRY(
        l->s.car.Each([&](const frame::ID&, base::ByteView raw) { return copy.Put(raw).err; }));
    VELT_ASSIGN_OR_RETURN(session::Refs refs, l->s.car.Refs());
    for (const auto& [name, id] : refs) {
      VELT_TRY(copy.SetRef(name, id));
    }
    if (!copy.SecretNames().empty()) {
      return base::Error::New("the copy holds key material; refusing");
    }
    accepted = l->counts().accepted;
    return {};
  }));
  base::Result<carrier::Carrier> again = session::openCarrier(dest, s.pass().view());
  if (!again.ok()) {
    return base::Wrapf(again.error(), "the copy would not open: {}");
  }
  base::Result<ledger::Ledger> led = session::Replay(*again);
  if (!led.ok()) {
    return base::Wrapf(led.error(), "the copy did not verify: {}");
  }
  ledger::Counts c = led->Tally();
  if (c.accepted != accepted || c.rejected + c.pending > 0 ||
      led->Genesis() != l->s.led.Genesis()) {
    return base::Error::New("the copy does not match the original");
  }
  if (!again->SecretNames().empty()) {
    return base::Error::New("the copy holds key material; refusing");
  }
  again->Close();
  VELT_TRY(base::WriteFile(dest + "/seat.json",
                           base::AsBytes(berthDeclaration(
                               l->s.led.Genesis(), std::string(base::TrimSpace(sentence.line)))),
                           base::Replace::kNo));
  s.notes(fmt::format("(went: {}, the branches and the berth's declaration; did not go: any key)\n",
                      countOf(c.accepted, "event")));
  return fmt::format(
      "carried; a whole copy at {}. The keys did not go — writing there needs a new entrusting.",
      term::Escape(dest));
}

base::Result<std::string> carryAddress(Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, s.require());
  VELT_ASSIGN_OR_RETURN(std::string dest, absolute(sentence.path));
  VELT_TRY(base::MakeDirs(dest, 0700));
  size_t before = l->s.led.Len();
  carrier::FS out(dest);
  std::optional<std::string> root;
  size_t written = 0;
  const std::string& at = sentence.address;
  for (const frame::ID& id : l->s.led.Order()) {
    const event::Signed& e = *l->s.led.Get(id);
    if (!event::ScopeCovers(at, e.event.address)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(size_t n, carryEvent(s, *l, out, e, root));
    written += n;
  }
  if (l->s.led.Len() != before) {
    return base::Error::New("export changed the ledger; that must never happen");
  }
  return fmt::format("carried; {} put out as files. Nothing in the ledger moved.",
                     countOf(written, "writing"));
}

base::Result<std::string> carryBundle(Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, s.require());
  VELT_ASSIGN_OR_RETURN(base::Bytes key, l->keyFor(sentence.who));
  base::Result<bundle::Disclosure> disclosure =
      bundle::Disclosable(l->s.led, key, frame::ID(), "", bundle::WithPast::kNo);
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
  VELT_ASSIGN_OR_RETURN(std::string file, bundle::Write("", key, l->s.led, disclosure->disclosed));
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
