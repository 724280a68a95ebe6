#include "session/recover.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/io.h"
#include "carrier/copy_name.h"
#include "load/gather.h"
#include "store/fs.h"

namespace velt::session {

namespace {

namespace fs = std::filesystem;

// How deep and how wide a search below `from` goes.
constexpr int kDeepest = 24;
constexpr size_t kMostEntries = 2'000'000;

// The name `name` had before a sync engine's versioning or conflict
// marked it: "NAME~20270103-101010" and the conflict copies' forms.
std::string unversioned(const std::string& name) {
  std::string out = name;
  if (std::optional<std::string> of = carrier::CopyOf(out)) {
    out = *of;
  }
  size_t tilde = out.rfind('~');
  if (tilde != std::string::npos && out.size() - tilde == 16 && out[tilde + 9] == '-') {
    std::string_view stamp = std::string_view(out).substr(tilde + 1);
    bool digits = std::all_of(stamp.begin(), stamp.end(),
                              [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    if (digits) {
      out.resize(tilde);
    }
  }
  return out;
}

// Every event of this carrier in object files below `from`: files whose
// name, without a version's marks, and folder are those of an object.
std::vector<event::Signed> objectsBelow(carrier::Carrier& car, const std::string& from,
                                        size_t& looked) {
  std::vector<event::Signed> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
  size_t entries = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++entries > kMostEntries) {
      break;
    }
    if (it.depth() >= kDeepest) {
      it.disable_recursion_pending();
    }
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) {
      continue;
    }
    std::string folder = it->path().parent_path().filename().string();
    std::string name = ".velt/objects/" + folder + "/" + unversioned(it->path().filename());
    if (!carrier::Objects::IsName(name)) {
      continue;
    }
    ++looked;
    base::Result<base::Bytes> box =
        base::ReadFileLimited(it->path().string(), carrier::kObjectLimit, base::Links::kRefuse);
    if (!box.ok()) {
      continue;
    }
    base::Result<carrier::Objects::Named> named =
        car.objects().OpenNamed(name, std::move(box).value());
    if (!named.ok()) {
      continue;  // another carrier's, or damaged
    }
    base::Result<event::Signed> e = event::Parse(named->raw);
    if (e.ok()) {
      out.push_back(std::move(e).value());
    }
  }
  return out;
}

// The carrier in `from` when it is one of the ledger `anchor` and opens
// with `passphrase`.
std::optional<carrier::Carrier> sameLedgerAt(const std::string& from, base::ByteView passphrase,
                                             const frame::ID& anchor) {
  if (!base::Exists(from + "/velt.json")) {
    return std::nullopt;
  }
  base::Result<carrier::Carrier> copy =
      carrier::Carrier::Open(std::make_shared<store::FS>(from), passphrase);
  if (!copy.ok() || copy->Anchor() != anchor) {
    return std::nullopt;
  }
  return std::move(copy).value();
}

// Offers the events named here and not here that the carrier in `from`
// holds, if it is one of this ledger, again until it has no more of them.
void offerFromCarrier(Live& s, const std::string& from, base::ByteView passphrase, size_t& looked) {
  std::optional<carrier::Carrier> copy = sameLedgerAt(from, passphrase, s.car().Anchor());
  if (!copy.has_value()) {
    return;
  }
  ++looked;
  std::unordered_set<frame::ID> asked;
  for (bool more = true; more;) {
    more = false;
    Absence absent = s.Absent();
    std::vector<frame::ID> wanted = absent.missing;
    wanted.insert(wanted.end(), absent.waiting.begin(), absent.waiting.end());
    for (const frame::ID& id : wanted) {
      if (!asked.insert(id).second) {
        continue;
      }
      base::Result<base::Bytes> raw = copy->objects().Get(id);
      base::Result<event::Signed> e =
          raw.ok() ? event::Parse(*raw) : base::Result<event::Signed>(raw.error());
      if (e.ok()) {
        // Offered at once, so that what it names in turn is asked for next.
        std::ignore = s.Offer(std::move(e).value());
        more = true;
      }
    }
  }
}

}  // namespace

base::Result<TakenBack> TakeBack(Live& s, const std::string& from, base::ByteView passphrase) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  TakenBack out;
  const ledger::Counts before = s.Stored();
  std::vector<event::Signed> found = objectsBelow(s.car(), from, out.looked);
  std::erase_if(found, [&](const event::Signed& e) { return s.led().Has(e.id); });
  load::SortParentsFirst(found);
  for (event::Signed& e : found) {
    // One that waits for another is held until that one comes, and stored
    // then; the ledger's refusals are no failure of the search.
    std::ignore = s.Offer(std::move(e));
  }
  offerFromCarrier(s, from, passphrase, out.looked);
  const ledger::Counts after = s.Stored();
  out.taken = (after.accepted + after.rejected + after.pending) -
              (before.accepted + before.rejected + before.pending);
  out.left = s.Absent();
  return out;
}

base::Result<bool> TakeBackGenesis(carrier::Carrier& car, const std::string& from,
                                   base::ByteView passphrase) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, car.lock().Take());
  const frame::ID anchor = car.Anchor();
  std::optional<base::Bytes> found;
  size_t looked = 0;
  for (event::Signed& e : objectsBelow(car, from, looked)) {
    if (e.id == anchor) {
      found = std::move(e.raw);
      break;
    }
  }
  if (!found.has_value()) {
    if (std::optional<carrier::Carrier> copy = sameLedgerAt(from, passphrase, anchor)) {
      // Get checks that the bytes hash to the anchor.
      if (base::Result<base::Bytes> raw = copy->objects().Get(anchor);
          raw.ok() && event::Parse(*raw).ok()) {
        found = std::move(raw).value();
      }
    }
  }
  if (!found.has_value()) {
    return false;
  }
  // A damaged file in its place is replaced by what checks out.
  VELT_ASSIGN_OR_RETURN(std::string name, car.objects().File(anchor));
  if (car.objects().Get(anchor).ok()) {
    return true;
  }
  VELT_TRY(car.store().Remove(name));
  VELT_TRY(car.objects().Put(*found).err);
  return true;
}

base::Result<std::vector<Moved>> GoOn(Live& s) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  const ledger::Ledger& led = s.led();
  std::unordered_map<frame::ID, size_t> at;
  const std::vector<frame::ID>& order = led.Order();
  for (size_t i = 0; i < order.size(); ++i) {
    at.emplace(order[i], i);
  }
  auto newest = [&](const std::vector<frame::ID>& ids) -> std::optional<frame::ID> {
    std::optional<frame::ID> best;
    for (const frame::ID& id : ids) {
      if (at.contains(id) && (!best || at[id] > at[*best])) {
        best = id;
      }
    }
    return best;
  };
  std::vector<Moved> moves;
  for (const auto& [branch, head] : s.refs()) {
    if (led.Has(head) && led.StateOf(head) == ledger::State::kAccepted) {
      continue;
    }
    std::vector<frame::ID> accepted;
    if (led.Has(head)) {
      // Down the held events it stands on to the accepted ones.
      std::vector<frame::ID> next{head};
      std::unordered_set<frame::ID> seen{head};
      while (!next.empty()) {
        frame::ID id = next.back();
        next.pop_back();
        // A pending event's parents are in its body (Find knows accepted
        // events only).
        base::Result<event::Signed> e = led.Body(id);
        if (!e.ok()) {
          continue;
        }
        for (const frame::ID& parent : e->event.parents) {
          if (!seen.insert(parent).second || !led.Has(parent)) {
            continue;
          }
          if (led.StateOf(parent) == ledger::State::kAccepted) {
            accepted.push_back(parent);
          } else {
            next.push_back(parent);
          }
        }
      }
    }
    // What it stands on is not here, or breaks off where an event is not
    // here: the newest accepted head, then.
    std::optional<frame::ID> to = newest(accepted);
    if (!to.has_value()) {
      to = newest(led.Heads());
    }
    if (to.has_value()) {
      moves.push_back(Moved{branch, head, *to});
    }
  }
  // Main's own reference file, there and unreadable: main stands nowhere,
  // and goes on from the newest head.
  if (!s.refs().contains("main")) {
    VELT_ASSIGN_OR_RETURN(std::string file, s.car().refs().File("main"));
    const std::vector<carrier::Unread>& unread = s.car().refs().Unreadable();
    std::optional<frame::ID> to = newest(led.Heads());
    if (to.has_value() &&
        std::any_of(unread.begin(), unread.end(), [&](const auto& u) { return u.file == file; })) {
      moves.push_back(Moved{"main", std::nullopt, *to});
    }
  }
  for (const Moved& m : moves) {
    VELT_TRY(s.SetRef(m.branch, m.to));
  }
  return moves;
}

}  // namespace velt::session
