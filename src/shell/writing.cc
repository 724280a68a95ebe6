// "write at {address}: {text}" puts a sentence in working state; "write"
// records it as one event.
#include <fmt/format.h>

#include "session/record.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

// "write at {address}: {text}": a draft in working state, nothing recorded.
// The new draft is in place before the one it replaces goes, so a failure
// leaves what was waiting as it was.
base::Result<std::string> draft(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(keys::Signer by, l->signer());
  working::Draft d;
  d.address = sentence.address;
  d.verb = "note";
  d.payload = base::ToBytes(sentence.text);
  VELT_ASSIGN_OR_RETURN(std::string handle, s.work.Write(d));
  std::string authority =
      by.authority ? by.authority->Short() : std::string("the ledger's own owner");
  base::Result<working::DraftPreview> preview = s.work.Preview(handle, l->branchHead(), authority);
  if (!preview.ok()) {
    std::ignore = s.work.Discard(handle);
    return preview.error();
  }
  if (!s.drafted.empty()) {
    std::ignore = s.work.Discard(s.drafted);
    std::string where =
        s.draft_ledger == l->name ? "" : " for the ledger " + term::Escape(s.draft_ledger);
    s.notes(
        fmt::format("(this replaces the sentence that was waiting{}: \"{}\", dropped unrecorded)\n",
                    where, term::Escape(s.draft_line)));
  }
  s.drafted = handle;
  s.draft_line = sentence.line;
  s.draft_ledger = l->name;
  return fmt::format(
      "at {}, {} bytes, under the authority of {} — nothing is recorded yet. \"write\" closes it.",
      term::Escape(preview->address), preview->payload_bytes, authority);
}

// "write": the waiting draft recorded as one event; it stays waiting until
// the event is recorded.
base::Result<std::string> closeDraft(vault::Session& s, const Sentence&) {
  if (s.drafted.empty()) {
    return base::Error::New("no sentence is waiting to be closed");
  }
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  // A draft is recorded only in the ledger it was written for.
  if (l->name != s.draft_ledger) {
    return base::Errorf(
        "the waiting sentence was written for the ledger {0}, and the ledger open now is {1}; "
        "nothing was recorded. \"open the ledger {0}\", then \"write\", records it there",
        term::Escape(s.draft_ledger), term::Escape(l->name));
  }
  working::Recorder recorder = [&s, l](const working::Draft& d) -> base::Result<frame::ID> {
    VELT_ASSIGN_OR_RETURN(keys::Signer by, l->signer());
    VELT_ASSIGN_OR_RETURN(session::Recorded done, l->record([&](session::Live& ss) {
      return ss.Record(by, session::Draft{d.address, d.verb, d.payload, "main", {}});
    }));
    noteWarnings(s, done.warnings);
    return done.event.id;
  };
  VELT_ASSIGN_OR_RETURN(frame::ID id, s.work.Close(s.drafted, recorder));
  s.drafted.clear();
  s.draft_line.clear();
  s.draft_ledger.clear();
  return "written. " + id.String();
}

}  // namespace velt::shell
