#include "cli/sync_lines.h"

#include <fmt/format.h>

#include <cstdio>

#include "term/escape.h"

namespace velt::cli {

base::Result<std::string> syncLines(carrier::Carrier& car, SyncLines which) {
  std::string out;
  VELT_ASSIGN_OR_RETURN(carrier::Refs::CopyList copies, car.refs().Copies());
  for (const auto& [branch, heads] : copies.heads) {
    for (const carrier::Refs::HeadCopy& copy : heads) {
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
  std::vector<carrier::Unread> unread = copies.unread;
  const carrier::KeyringFindings& keyring = car.keyring().Findings();
  unread.insert(unread.end(), car.refs().Unreadable().begin(), car.refs().Unreadable().end());
  unread.insert(unread.end(), keyring.unread.begin(), keyring.unread.end());
  for (const carrier::Unread& u : unread) {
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
