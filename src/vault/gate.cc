/*
 * Judges folders by what entriesIn finds below them, tries a passphrase on a vault's carriers, and
 * makes a new vault. carrierDirs picks out the carriers, isVelt asks whether there is one, and
 * inspect goes on to tell an empty or merely begun folder from a foreign one. checkPass works
 * through the caller's Session and can leave the only ledger open in it. makeVelt hands the
 * passphrase to the Session it returns.
 */
#include "vault/gate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/io.h"
#include "carrier/errors.h"
#include "session/session.h"
#include "size/size.h"
#include "vault/vault.h"

namespace velt::vault {

namespace {

// Follows symbolic links, so a link to a folder counts as one; a path that stat fails on does not.
bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, without "." and ".."; none when it cannot be read.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  ::closedir(d);
  return names;
}

}  // namespace

FolderKind inspect(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a part above is a file, as in "file/below", so nothing can be there. Other
    // failures leave the question open and give kOther.
    return errno == ENOENT || errno == ENOTDIR ? FolderKind::kMissing : FolderKind::kOther;
  }
  if (!S_ISDIR(st.st_mode)) {
    return FolderKind::kNotFolder;
  }
  // Asked before the strict listing below, since a vault may hold other files beside its ledgers.
  if (isVelt(path)) {
    return FolderKind::kVault;
  }
  std::optional<std::vector<std::string>> names = entries(path);
  if (!names) {
    return FolderKind::kOther;
  }
  FolderKind kind = FolderKind::kEmpty;
  for (const std::string& name : *names) {
    if (name == ".DS_Store") {
      continue;
    }
    if (name != "ledgers" || !isDir(path + "/" + name)) {
      return FolderKind::kOther;
    }
    // An empty ledgers folder counts as begun too: with 0 names and 0 entries the counts agree,
    // and all_of holds on an empty range.
    std::optional<std::vector<std::string>> inside = entries(path + "/" + name);
    std::vector<LedgerEntry> found = entriesIn(path + "/" + name);
    // Every entry is a folder with nothing sealed in it (a file or a link
    // is something else).
    if (!inside || inside->size() != found.size() ||
        !std::all_of(found.begin(), found.end(),
                     [](const LedgerEntry& e) { return e.kind == LedgerEntry::Kind::kBegun; })) {
      return FolderKind::kOther;
    }
    kind = FolderKind::kBegun;
  }
  return kind;
}

std::vector<std::string> carrierDirs(const std::string& path) {
  std::vector<std::string> out;
  for (const char* ledgers : {"ledgers", "دفترها"}) {
    std::string dir = path + "/" + ledgers;
    for (const LedgerEntry& e : entriesIn(dir)) {
      if (e.kind == LedgerEntry::Kind::kCarrier) {
        out.push_back(dir + "/" + e.name);
      }
    }
  }
  return out;
}

bool isVelt(const std::string& path) { return !carrierDirs(path).empty(); }

base::Error tryPass(const std::string& dir, const base::Secret& pass) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(dir, pass.view()));
  car.Close();
  return {};
}

base::Result<PassCheck> checkPass(Session& s) {
  PassCheck check;
  std::vector<std::string> names = ledgerNames(s.vault);
  if (names.size() == 1) {
    check.only_failed = s.openByName(names[0]);
    if (!check.only_failed) {
      check.confirmed = true;
      return check;
    }
    // A refusal by the only ledger is final; any other failure goes on to the carriers and stays
    // in only_failed.
    if (base::Is(check.only_failed, carrier::kWrongPassphrase)) {
      return check.only_failed;
    }
  }
  base::Error refused;
  // A passphrase change left part-way: either passphrase opens (rekey.h).
  for (const std::string& dir : carrierDirs(s.vault)) {
    base::Error err = s.openCarrier(dir).error();
    if (!err) {
      check.confirmed = true;
      // One carrier that opens settles the question, so earlier failures are dropped.
      check.unsure.clear();
      return check;
    }
    if (base::Is(err, carrier::kWrongPassphrase)) {
      refused = err;
    } else {
      check.unsure.emplace_back(dir, err);
    }
  }
  // One refusal outweighs the failures in unsure, which are lost here. A vault with no carriers
  // gets past this with confirmed false and unsure empty.
  if (refused) {
    return refused;
  }
  return check;
}

base::Result<MadeVelt> makeVelt(const std::string& path, const std::string& seats,
                                const std::string& library, base::Secret pass,
                                const std::string& name, int64_t reserve, Session::Notes notes) {
  // Both name checks come before MakeDirs, so a refused name leaves nothing on disk.
  if (name.empty()) {
    return kUnnamed;
  }
  if (name.find_first_of("/\\") != std::string::npos) {
    return Refusal(kNotAName, name);
  }
  VELT_TRY(base::MakeDirs(path, 0700));
  std::string genesis = "open a new ledger named " + name;
  if (reserve > 0) {
    genesis += "\nreserving " + size::Write(reserve);
  }
  auto s = std::make_unique<Session>(path, seats, library, std::move(pass), std::move(notes));
  VELT_ASSIGN_OR_RETURN(Session::Made made, s->initLedger(name, genesis));
  return MadeVelt{std::move(s), std::move(made.warnings)};
}

}  // namespace velt::vault
