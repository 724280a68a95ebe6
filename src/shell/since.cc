// "check the ledger against {path}": the current ledger checked against
// what `velt announce` printed for it earlier.
#include "announce/check.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

base::Result<std::string> checkSince(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  base::Result<std::vector<announce::Announcement>> read = announce::ReadFile(sentence.path);
  if (!read.ok()) {
    return base::Error::New(term::Escape(read.error().Message()));
  }
  announce::Verdict v = announce::Check(l->s.led(), *read);
  if (!v.ok()) {
    return base::Error::New(v.Describe() + ".");
  }
  return v.Describe() + ".";
}

}  // namespace velt::shell
