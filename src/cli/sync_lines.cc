#include "cli/sync_lines.h"

#include <fmt/format.h>

#include <cstdio>

#include "term/escape.h"

namespace velt::cli {

base::Result<std::string> syncLines(carrier::Carrier& car, SyncLines which) {
  std::string out;
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::RefCopyList copies, car.RefCopies());
  for (const auto& [branch, heads] : copies.heads) {
    for (const carrier::Carrier::HeadCopy& copy : heads) {
      out += fmt::format("copy      {} at {}, from {}\n", term::EscapeLine(branch), copy.id.Short(),
                         term::EscapeLine(copy.file));
    }
  }
  if (which == SyncLines::kHeads) {
    return out;
  }
  for (const carrier::Carrier::Other& other : car.Others()) {
    out += fmt::format(
        "other     another ledger's history is here (anchor {}; a sync engine kept its velt.json "
        "as {}): skipped; the next write moves it, whole, into {}\n",
        other.anchor.Short(), term::EscapeLine(other.descriptor),
        other.into.empty() ? "a folder of its own beside this one" : term::EscapeLine(other.into));
  }
  std::vector<carrier::Carrier::Unread> unread = copies.unread;
  const carrier::Carrier::KeyringFindings& keyring = car.Keyring();
  unread.insert(unread.end(), car.UnreadRefs().begin(), car.UnreadRefs().end());
  unread.insert(unread.end(), keyring.unread.begin(), keyring.unread.end());
  for (const carrier::Carrier::Unread& u : unread) {
    out += fmt::format("left      {} {}; left alone\n", term::EscapeLine(u.file), u.why);
  }
  for (const std::string& note : keyring.notes) {
    out += fmt::format("keyring   {}\n", term::EscapeLine(note));
  }
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> strays, car.Strays());
  for (const std::string& stray : strays) {
    out += fmt::format("stray     {} (not velt's; skipped)\n", term::EscapeLine(stray));
  }
  return out;
}

void printNotes(carrier::Carrier& car) {
  std::string text;
  for (const std::string& note : car.TakeNotes()) {
    text += "note: " + term::EscapeLine(note) + "\n";
  }
  std::fputs(text.c_str(), stderr);
}

}  // namespace velt::cli
