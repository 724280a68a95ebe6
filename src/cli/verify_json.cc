// verify --json: the verdict as one JSON object, whatever happens.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>

#include "announce/check.h"
#include "base/io.h"
#include "base/json.h"
#include "cli/passphrase.h"
#include "cli/verify.h"
#include "event/event.h"
#include "session/live.h"
#include "session/session.h"
#include "session/verify.h"

namespace velt::cli {

namespace {

// The version of the object below; it grows when a member's meaning changes.
constexpr int kSchema = 1;

// Starts as an explicit array, so that an empty list is written as [] and not as null.
base::Json shorts(const std::vector<announce::Short>& list) {
  base::Json out = base::Json::array();
  for (const announce::Short& s : list) {
    out.push_back(s.String());
  }
  return out;
}

// Gives the ids in full, where the text summary prints their short form; an empty list is [] here
// too.
base::Json ids(const std::vector<frame::ID>& list) {
  base::Json out = base::Json::array();
  for (const frame::ID& id : list) {
    out.push_back(id.String());
  }
  return out;
}

// What the "damaged" member is built from when the ledger does not load; an empty file becomes
// null there.
struct Damage {
  std::string file;  // relative to the carrier folder; empty when no file is to blame
  std::string cause;
};

// The first file of the carrier in `dir` that keeps its ledger from loading:
// velt.json, a reference, or an event's object (the genesis, then every
// event the references reach, newest first).
Damage firstDamage(const std::string& dir, base::ByteView pass, const base::Error& failure) {
  // Opened afresh, because the caller's carrier was moved into the session that failed. The checks
  // then go in order of need: the descriptor gives access to the references, and the references
  // lead to the events.
  base::Result<carrier::Carrier> car = session::openCarrier(dir, pass);
  if (!car.ok()) {
    return {"velt.json", car.error().Message()};
  }
  // Three outcomes are told apart: the check itself fails and the folder is blamed, one reference
  // is damaged and its file is named, or nothing is found and the search goes on to the events.
  base::Result<std::optional<carrier::Refs::Damage>> ref = car->refs().Damaged();
  if (!ref.ok()) {
    return {".velt/refs", ref.error().Message()};
  }
  if (ref->has_value()) {
    return {(*ref)->file, (*ref)->cause.Message()};
  }
  base::Result<std::map<std::string, frame::ID>> refs = car->refs().All();
  if (!refs.ok()) {
    return {".velt/refs", refs.error().Message()};
  }
  // A queue, taken from the front and filled at the back: the genesis is tried first, then the
  // head of each reference, then their parents, level by level.
  std::deque<frame::ID> todo = {car->Anchor()};
  for (const auto& [name, id] : *refs) {
    todo.push_back(id);
  }
  std::set<frame::ID> seen;
  while (!todo.empty()) {
    frame::ID id = todo.front();
    todo.pop_front();
    // Branches share history, so an event can be queued more than once. The failed insert skips
    // the repeat, which keeps each object to one read and the walk finite.
    if (!seen.insert(id).second) {
      continue;
    }
    base::Result<base::Bytes> raw = car->objects().Get(id);
    // A read error is carried over into the parse result, so that one test below catches both;
    // raw.ok() then chooses between the wording for an unreadable object and for one that does not
    // parse.
    base::Result<event::Signed> e =
        raw.ok() ? event::Parse(*raw) : base::Result<event::Signed>(raw.error());
    if (!e.ok()) {
      base::Result<std::string> file = car->objects().File(id);
      std::string cause = raw.ok() ? fmt::format("event {}: {}", id.Short(), e.error().Message())
                                   : fmt::format("the event {} is not there or does not open: {}",
                                                 id.Short(), e.error().Message());
      return {file.ok() ? *file : "", cause};
    }
    if (id != car->Anchor()) {
      todo.insert(todo.end(), e->event.parents.begin(), e->event.parents.end());
    }
  }
  // Each event reached could be read and parsed, so no file can be named, and the cause is the
  // error the ledger failed with.
  return {"", failure.Message()};
}

}  // namespace

base::Error verifyJSON(CommandFlags& cf) {
  // Every member is set to null before any work, so a run that ends early prints the same keys as
  // a full one. Null then means that the run did not get as far as that member or had nothing to
  // put there.
  base::Json doc;
  doc["schema"] = kSchema;
  doc["ok"] = false;
  doc["error"] = nullptr;
  for (const char* key :
       {"anchor", "root", "counts", "heads", "branches", "grants", "rejected", "pending", "damaged",
        "since", "unsound", "found", "waiting", "missing", "checkpoint"}) {
    doc[key] = nullptr;
  }
  base::Error failure;
  // Prints the object and ends with the error verify ends with.
  auto finish = [&](base::Error err) {
    // Both "ok" and "error" come from the one error, so they cannot contradict each other: an
    // empty error gives true and null. It prints, so it must be called once, as the last step of a
    // path.
    doc["ok"] = !err;
    doc["error"] = err ? base::Json(err.Message()) : base::Json(nullptr);
    base::Print(base::WriteJSON(doc, {.indent = 1}) + "\n");
    return err;
  };
  // Has the same members as the object written after a real check, so that scripts meet one shape;
  // the outcome says how far it got.
  auto sinceFailed = [&](const std::string& outcome, const std::string& message) {
    doc["since"] = {{"ok", false},
                    {"outcome", outcome},
                    {"message", message},
                    {"ledger", nullptr},
                    {"heads", base::Json::array()},
                    {"missing", base::Json::array()},
                    {"announced", nullptr},
                    {"count", nullptr}};
  };

  const std::string& since_path = cf.flags.Str("since");
  std::optional<std::vector<announce::Announcement>> since;
  base::Error since_err;
  if (!since_path.empty()) {
    VELT_TRY(answerHelp(cf.flags));
    // A clash over standard input is turned into a failed read, so that it lands in the object
    // instead of ending the command without one.
    base::Error twice = oneReadsStandardInput(cf.flags, "since");
    base::Result<std::vector<announce::Announcement>> read =
        twice ? base::Result<std::vector<announce::Announcement>>(twice) : readSince(since_path);
    if (read.ok()) {
      since = std::move(read).value();
    } else {
      // Remembered, not returned: the run goes on, so that the object can still describe the
      // ledger, which the text form does not do.
      since_err = read.error();
      sinceFailed(
          base::Is(since_err, announce::kNotAnnouncement) ? "not an announcement" : "not read",
          since_err.Message());
    }
  }
  base::Result<base::Secret> pass = passphrase(cf.flags);
  if (!pass.ok()) {
    // A request for help is no verdict, so it leaves without printing an object.
    if (base::Is(pass.error(), kAskedHelp)) {
      return pass.error();
    }
    return finish(since_err ? since_err : pass.error());
  }
  // The descriptor first, so that a carrier that does not open is told
  // apart from a ledger that does not load.
  base::Result<carrier::Carrier> car = session::openCarrier(cf.dir, pass->view());
  if (!car.ok()) {
    pass->Wipe();
    doc["damaged"] = {{"file", "velt.json"}, {"cause", car.error().Message()}};
    // Only an announcement that was read is marked as not checked; one that could not be read
    // keeps the outcome already written for it.
    if (since && !since_err) {
      sinceFailed("not checked", "the carrier could not be opened");
    }
    return finish(since_err ? since_err : car.error());
  }
  base::Result<session::Live> opened = session::Live::Adopt(std::move(car).value());
  if (!opened.ok()) {
    // Has to come before the wipe, since firstDamage opens the carrier again with the passphrase.
    Damage d = firstDamage(cf.dir, pass->view(), opened.error());
    pass->Wipe();
    doc["damaged"] = {{"file", d.file.empty() ? base::Json(nullptr) : base::Json(d.file)},
                      {"cause", d.cause}};
    if (since && !since_err) {
      sinceFailed("not checked", "the ledger could not be read");
    }
    return finish(since_err ? since_err : opened.error());
  }
  pass->Wipe();
  session::Live& s = *opened;
  // Every object read and checked again, whatever the checkpoint holds.
  base::Result<session::Checked> checked = session::CheckEveryObject(s);
  if (!checked.ok()) {
    doc["damaged"] = {{"file", nullptr}, {"cause", checked.error().Message()}};
    return finish(checked.error());
  }
  const ledger::Ledger& led = checked->loaded.led;
  ledger::Counts counts = led.Tally();
  // Becomes an array only now that the objects were checked: null means the check was not reached,
  // [] that it found nothing unsound.
  doc["unsound"] = base::Json::array();
  for (const load::Unsound& u : checked->loaded.unsound) {
    doc["unsound"].push_back({{"file", u.name}, {"cause", u.err.Message()}});
  }
  // Names the first unsound object only; the whole list is in "unsound".
  if (!checked->loaded.unsound.empty()) {
    doc["damaged"] = {{"file", checked->loaded.unsound[0].name},
                      {"cause", checked->loaded.unsound[0].err.Message()}};
  }
  // References skipped because they do not read back.
  const std::vector<carrier::Unread> unread_refs = s.car().refs().Unreadable();
  // An unsound object takes precedence; a skipped reference is named only when there is none.
  if (checked->loaded.unsound.empty() && !unread_refs.empty()) {
    doc["damaged"] = {{"file", unread_refs[0].file},
                      {"cause", fmt::format("{}: ref {} {}", carrier::kCorrupt.Message(),
                                            unread_refs[0].file, unread_refs[0].why)}};
  }
  doc["found"] = ids(checked->unnamed);
  doc["waiting"] = checked->waiting;
  doc["missing"] = checked->missing;
  doc["checkpoint"] =
      checked->disagreed.empty() ? base::Json(nullptr) : base::Json(checked->disagreed);
  doc["anchor"] = led.Genesis().String();
  doc["root"] = base::Hex(led.Root());
  doc["counts"] = {
      {"accepted", counts.accepted}, {"rejected", counts.rejected}, {"pending", counts.pending}};
  doc["heads"] = ids(led.Heads());
  doc["branches"] = base::Json::object();
  for (const auto& [name, id] : s.refs()) {
    doc["branches"][name] = id.String();
  }
  doc["grants"] = ids(led.ActiveGrants());
  doc["rejected"] = base::Json::array();
  doc["pending"] = base::Json::array();
  // The same reasons as in the text form, but pending events are listed here as well, each with
  // what it waits for.
  for (const frame::ID& id : led.Refused()) {
    bool rejected = led.StateOf(id) == ledger::State::kRejected;
    doc[rejected ? "rejected" : "pending"].push_back(
        {{"id", id.String()}, {"reason", whyRefused(led, id)}});
  }
  base::Error verdict_err;
  if (since) {
    announce::Verdict v = announce::Check(led, *since);
    // "announced" is null unless it is above 0, so a reader of the object must allow for that.
    doc["since"] = {{"ok", v.ok()},
                    {"outcome", announce::String(v.outcome)},
                    {"message", v.Describe()},
                    {"ledger", v.ledger.String()},
                    {"heads", shorts(v.heads)},
                    {"missing", shorts(v.missing)},
                    {"announced", v.announced > 0 ? base::Json(v.announced) : base::Json(nullptr)},
                    {"count", v.count}};
    if (!v.ok()) {
      // Kept for later instead of finishing here, so that the session is closed first.
      verdict_err = base::Error::New(v.Describe());
    }
  }
  s.CloseForExit();
  // The same rank as in runVerify, with a failed read of the announcement in front, since the text
  // form ends on that before it opens anything.
  if (since_err) {
    return finish(since_err);
  }
  if (verdict_err) {
    return finish(verdict_err);
  }
  if (counts.rejected > 0) {
    return finish(base::Error::New("ledger contains rejected events"));
  }
  if (!checked->loaded.unsound.empty()) {
    return finish(base::Errorf("{} object files are not sound events of this ledger",
                               checked->loaded.unsound.size()));
  }
  if (base::Error refs = unreadRefsError(unread_refs.size())) {
    return finish(refs);
  }
  // The one path that can end with "ok" true: nothing failed above, and absenceError returns no
  // error when both counts are 0.
  return finish(absenceError(checked->missing, checked->waiting));
}

}  // namespace velt::cli
