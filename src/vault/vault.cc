/*
 * Tells what lies in a vault's ledgers folder and seats folder from names, file types and small
 * JSON files, without opening a carrier. Listings of ledgers and of seats share one directory
 * scan, and a ledger folder is judged by the same function whether it is listed or asked for by
 * name, so both answers agree. A seat takes its anchor from velt.json and its declaration from
 * seat.json, and the two are then compared. No state is kept between calls, so each answer is as
 * fresh as the disk. Reading seats can also change the disk: a conflict copy that repeats
 * seat.json's declaration is unlinked.
 */
#include "vault/vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/io.h"
#include "base/json.h"
#include "carrier/carrier.h"
#include "carrier/copy_name.h"
#include "store/fs.h"

namespace velt::vault {

namespace {

// In bytes, for a seat's velt.json and seat.json alike; a larger file is handled as one that
// cannot be read.
constexpr size_t kSeatFileLimit = 65536;

// Follows links, so a vault's ledgers or Mount folder may itself be a link to a folder, though an
// entry within the ledgers folder may not.
bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders in `path`, and with `links` its symbolic links too (marked),
// sorted; a sync engine's own are left out; none when it cannot be read.
std::vector<std::pair<std::string, bool>> folders(const std::string& path, bool links) {
  std::vector<std::pair<std::string, bool>> out;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    return out;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // A temporary (a copy being carried here) is no ledger and no seat.
    if (name == "." || name == ".." || carrier::IsEngineFile(name) ||
        name.starts_with(base::kTempPrefix)) {
      continue;
    }
    unsigned char type = e->d_type;
    // Some file systems leave d_type unknown, so the entry is asked itself, without following a
    // link. One that has vanished meanwhile stays unknown and is left out; DT_REG here stands for
    // whatever is neither a folder nor a link.
    if (type == DT_UNKNOWN) {
      struct stat st;
      type = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
             : S_ISDIR(st.st_mode)                                           ? DT_DIR
             : S_ISLNK(st.st_mode)                                           ? DT_LNK
                                                                             : DT_REG;
    }
    if (type == DT_DIR || (links && type == DT_LNK)) {
      out.emplace_back(std::move(name), type == DT_LNK);
    }
  }
  ::closedir(d);
  // readdir gives no fixed order. Pairs compare by name first, and names in one folder are unique,
  // so the link mark never decides.
  std::sort(out.begin(), out.end());
  return out;
}

// The folders (not links to them) in `path`, sorted.
std::vector<std::string> subfolders(const std::string& path) {
  std::vector<std::string> out;
  for (auto& [name, link] : folders(path, false)) {
    out.push_back(std::move(name));
  }
  return out;
}

// Whether the folder `dir` holds nothing sealed: no entry but .velt (a
// folder) and temporary files a killed writer left, and nothing below .velt
// that velt keeps there (objects, references, keyring batches, the old
// cache). A making of a ledger that stopped before velt.json was written
// leaves this.
bool nothingSealed(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // A true answer lets a new ledger be made in this folder, so a folder that cannot be read has to
  // count as holding something.
  if (d == nullptr) {
    return false;
  }
  bool bare = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || name.starts_with(base::kTempPrefix)) {
      continue;
    }
    struct stat st;
    // Only a real folder passes as .velt; a file or a link by that name, or one that cannot be
    // examined, makes the folder foreign.
    if (name != carrier::kStoreDir ||
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      bare = false;
      break;
    }
  }
  ::closedir(d);
  if (!bare) {
    return false;
  }
  base::Result<std::vector<std::string>> below = store::FS(dir).List(carrier::kStoreDir);
  // A failed listing gives false, for the same reason as an unreadable folder above. Names velt
  // does not use below .velt do not matter.
  return below.ok() && std::none_of(below->begin(), below->end(), [](const std::string& name) {
           return carrier::Carrier::IsVeltName(name);
         });
}

// What the folder `dir` of a ledgers folder is.
LedgerEntry::Kind kindOfFolder(const std::string& dir) {
  struct stat st;
  // lstat keeps a link named velt.json from passing for a carrier. Anything by that name that is
  // not a regular file makes the folder kFolder at once.
  if (::lstat((dir + "/" + std::string(carrier::kDescriptorName)).c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) ? LedgerEntry::Kind::kCarrier : LedgerEntry::Kind::kFolder;
  }
  return nothingSealed(dir) ? LedgerEntry::Kind::kBegun : LedgerEntry::Kind::kFolder;
}

// The text member `name` of a JSON object: nullopt when present with
// another type; empty when absent or null.
std::optional<std::string> textMember(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* m = base::FindMember(obj, name);
  if (m == nullptr || m->is_null()) {
    return std::string();
  }
  if (!m->is_string()) {
    return std::nullopt;
  }
  return m->get<std::string>();
}

// The anchor a seat's velt.json names; empty when it is missing, too large
// or not JSON.
std::string descriptorAnchor(const std::string& dir) {
  base::Result<base::Bytes> bytes =
      base::ReadFileLimited(dir + "/velt.json", kSeatFileLimit, base::Links::kRefuse);
  if (!bytes.ok()) {
    return "";
  }
  base::Result<nlohmann::json> doc = base::ParseJSON(base::AsText(*bytes));
  if (!doc.ok() || !doc->is_object()) {
    return "";
  }
  // An anchor that is not text, such as a number, becomes empty like a missing one.
  return textMember(*doc, "anchor").value_or("");
}

// The conflict copies of seat.json in `dir` that declare otherwise than
// `own` (seat.json's declaration); those that declare the same go.
std::vector<std::string> declarationCopies(const std::string& dir,
                                           const base::Result<Declaration>& own) {
  std::vector<std::string> out;
  base::Result<std::vector<std::string>> names = store::FS(dir).Files("");
  // When the folder cannot be listed the loop runs over an empty list, and no copies are reported.
  for (const std::string& name : names.ok() ? *names : std::vector<std::string>{}) {
    if (carrier::CopyOf(name) != "seat.json") {
      continue;
    }
    std::string path = dir + "/" + name;
    base::Result<base::Bytes> bytes =
        base::ReadFileLimited(path, kSeatFileLimit, base::Links::kRefuse);
    base::Result<Declaration> decl =
        bytes.ok() ? parseDeclaration(*bytes) : base::Result<Declaration>(bytes.error());
    // A copy goes only when both parse and agree in anchor, kind and ruling. While seat.json is
    // missing or unreadable every copy stays, since one of them may hold the only good
    // declaration.
    if (decl.ok() && own.ok() && *decl == *own) {
      ::unlink(path.c_str());
      continue;
    }
    out.push_back(name);
  }
  return out;
}

}  // namespace

// With both folders present, or neither, the plain name wins, so a vault that has no ledgers
// folder yet gets "ledgers".
std::string ledgersDir(const std::string& vault) {
  std::string plain = vault + "/ledgers";
  std::string other = vault + "/دفترها";
  if (!isFolder(plain) && isFolder(other)) {
    return other;
  }
  return plain;
}

std::vector<LedgerEntry> entriesIn(const std::string& folder) {
  std::vector<LedgerEntry> out;
  for (auto& [name, link] : folders(folder, true)) {
    // A link is classed without looking at what it points to. The kind is worked out before the
    // next line moves the name away.
    LedgerEntry::Kind kind = link ? LedgerEntry::Kind::kLink : kindOfFolder(folder + "/" + name);
    out.push_back({std::move(name), kind});
  }
  return out;
}

std::vector<LedgerEntry> ledgerEntries(const std::string& vault) {
  return entriesIn(ledgersDir(vault));
}

std::vector<std::string> ledgerNames(const std::string& vault) {
  std::vector<std::string> out;
  for (LedgerEntry& e : ledgerEntries(vault)) {
    if (e.kind == LedgerEntry::Kind::kCarrier) {
      out.push_back(std::move(e.name));
    }
  }
  return out;
}

// The name is joined to the path as it is, so callers pass one that satisfies plainName. Unlike
// the listing, this does not leave out a sync engine's folders or temporaries.
std::optional<LedgerEntry::Kind> entryKind(const std::string& vault, const std::string& name) {
  std::string path = ledgersDir(vault) + "/" + name;
  struct stat st;
  // lstat sees the link itself, so even one that points nowhere is kLink and its name counts as
  // present.
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) {
    return LedgerEntry::Kind::kLink;
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return kindOfFolder(path);
}

// The kind is innermost, then `why` if given, then the name: Refusal(kForeign, "home", "w") reads
// "home", wraps "w", and still matches kForeign through base::Is.
base::Error Refusal(const base::Error& kind, const std::string& name, const std::string& why) {
  return base::Error::Wrap(why.empty() ? kind : base::Error::Wrap(kind, why), name);
}

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

// Absent and null members become empty text, so {} parses to three empty fields, while {"kind": 5}
// is refused. Other members are ignored.
base::Result<Declaration> parseDeclaration(base::ByteView bytes) {
  const base::Error unreadable = base::Error::New("seat.json unreadable");
  base::Result<nlohmann::json> doc = base::ParseJSON(base::AsText(bytes));
  if (!doc.ok() || !doc->is_object()) {
    return unreadable;
  }
  std::optional<std::string> anchor = textMember(*doc, "anchor");
  std::optional<std::string> kind = textMember(*doc, "kind");
  std::optional<std::string> ruling = textMember(*doc, "ruling");
  if (!anchor || !kind || !ruling) {
    return unreadable;
  }
  return Declaration{std::move(*anchor), std::move(*kind), std::move(*ruling)};
}

std::vector<Seat> readSeats(const std::string& mount) {
  std::vector<Seat> seats;
  if (mount.empty()) {
    return seats;
  }
  // Links are not among the subfolders, so a seat reached through one is not listed.
  for (const std::string& name : subfolders(mount)) {
    Seat seat;
    seat.name = name;
    seat.dir = mount + "/" + name;
    seat.anchor = descriptorAnchor(seat.dir);
    base::Result<base::Bytes> bytes =
        base::ReadFileLimited(seat.dir + "/seat.json", kSeatFileLimit, base::Links::kRefuse);
    if (!bytes.ok()) {
      // A missing seat.json is no error: kind, ruling and decl_err all stay empty, which tells an
      // undeclared seat from a badly declared one.
      if (!base::Is(bytes.error(), base::kMissing)) {
        seat.decl_err = "seat.json unreadable";
      }
    } else if (base::Result<Declaration> decl = parseDeclaration(*bytes); !decl.ok()) {
      seat.decl_err = decl.error().Message();
    } else {
      seat.kind = decl->kind;
      seat.ruling = decl->ruling;
      // Anchors are compared only when both are known. On a mismatch kind and ruling are already
      // filled in, so decl_err has to be looked at before they are relied on.
      if (!decl->anchor.empty() && !seat.anchor.empty() && decl->anchor != seat.anchor) {
        seat.decl_err = "declared anchor does not match the carrier";
      }
    }
    // The result above is scoped to its if, so the bytes are parsed again. A read error is passed
    // on as one, which keeps every copy.
    seat.copies = declarationCopies(
        seat.dir, bytes.ok() ? parseDeclaration(*bytes) : base::Result<Declaration>(bytes.error()));
    seats.push_back(std::move(seat));
  }
  return seats;
}

base::Error notAVault(const std::string& vault) {
  struct stat st;
  // The same test that makes a ledgers entry kCarrier: a regular file, not a link. A path that
  // cannot be examined gives no error here.
  if (::lstat((vault + "/velt.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {};
  }
  return base::Errorf(
      "{0} is a ledger's own folder, not a vault of ledgers; the plumbing commands work on it "
      "as it is (velt log {0}, velt write {0} --address ADDR --message TEXT; velt help lists "
      "them). A vault is a folder whose ledgers/ holds such folders",
      vault);
}

// A given mount is returned unchecked; if it does not exist, readSeats finds no seats in it.
std::string seatsFor(const std::string& vault, const std::string& mount) {
  if (!mount.empty()) {
    return mount;
  }
  std::string m = vault + "/Mount";
  return isFolder(m) ? m : "";
}

}  // namespace velt::vault
