/*
 * Turns what a carrier reports about leftovers of file syncing into labelled lines of text for the
 * commands to print. syncLines asks the references, the keyring and the folder listing in turn,
 * while versionsLines searches versions folders on disk and has the carrier judge each copy it
 * finds. Both return text and print nothing; printNotes alone writes, to standard error. File
 * names go through EscapeLine, since they come from disk and could otherwise break a line.
 */
#include "cli/sync_lines.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "base/io.h"
#include "carrier/slot_file.h"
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
  // Stops before the other findings are gathered, so a caller that wants heads alone cannot fail
  // on the listing of strays.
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
  // Three sources are joined in one list, so a file left alone reads the same whether it was a
  // copy, a reference or a key file.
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

base::Result<std::string> versionsLines(carrier::Carrier& car, const std::string& dir) {
  namespace fs = std::filesystem;
  std::string out;
  std::error_code ec;
  // A path that cannot be resolved yields no lines instead of an error; the same goes for folders
  // and files further down that cannot be read.
  fs::path here = fs::weakly_canonical(dir, ec);
  if (ec) {
    return out;
  }
  fs::path below;  // the carrier's folder from the one holding .stversions
  // Four rounds cover the folder itself and three above it. For /a/b/c they look in
  // /a/b/c/.stversions, /a/b/.stversions/c, /a/.stversions/b/c and /.stversions/a/b/c.
  for (int up = 0; up < 4 && !here.empty(); ++up) {
    fs::path versions = here / ".stversions" / below;
    if (fs::is_directory(fs::symlink_status(versions, ec))) {
      for (const fs::directory_entry& f : fs::directory_iterator(versions, ec)) {
        std::string name = f.path().filename().string();
        // Matches both ends of the name, because a kept version may carry a mark in the middle:
        // velt~1.json passes. Links are tested separately, since is_regular_file follows them.
        if (!name.starts_with("velt") || !name.ends_with(".json") || !f.is_regular_file(ec) ||
            f.is_symlink(ec)) {
          continue;
        }
        base::Result<base::Bytes> text = base::ReadFileLimited(
            f.path().string(), carrier::kDescriptorLimit, base::Links::kRefuse);
        if (!text.ok()) {
          continue;
        }
        // Empty for a copy not found to be sealed under a retired passphrase, which is then passed
        // over silently.
        if (std::optional<int64_t> at = car.RetiredSealing(base::AsText(*text))) {
          out += fmt::format(
              "versions  {} is a copy of velt.json sealed under a passphrase retired {}: the old "
              "passphrase still opens it; delete it\n",
              term::EscapeLine(f.path().string()), carrier::WhenChanged(*at));
        }
      }
    }
    // Must run before `here` moves up, or the folder just searched would be missing from the path
    // below the next one.
    below = here.filename() / below;
    // The root is its own parent, so a shallow path ends the climb early instead of searching the
    // root again.
    if (here == here.parent_path()) {
      break;
    }
    here = here.parent_path();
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
