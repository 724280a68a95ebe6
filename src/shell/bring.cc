// Bringing things in: a file or a folder into the library with one recorded
// event, and a returned copy of the ledger (a berth) united with it.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/path.h"
#include "shell/count.h"
#include "vault/library.h"
#include "shell/sentences.h"
#include "vault/vault.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

// Why a thing cannot be brought, or empty when it is a file or a folder;
// `folder` tells which.
std::string lookAt(const std::string& path, bool& folder) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "there is no such thing"
                           : base::PathError("stat", path, errno).Message();
  }
  if (S_ISLNK(st.st_mode)) {
    return "it is a symbolic link, and it would make the tree's identity a lie";
  }
  folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) {
    return "it is neither a file nor a folder";
  }
  return "";
}

struct Exchange {
  size_t from_them = 0;
  size_t from_us = 0;
  size_t rejected = 0;
  size_t pending = 0;
};

// Offers `into` every event of `from` it lacks, in `from`'s order; the
// accepted ones are stored in `into`'s carrier and `*stored` counts them.
base::Error exchange(const session::Live& from, session::Live& into, size_t* stored,
                     Exchange& counts) {
  for (const frame::ID& id : from.led().Order()) {
    if (into.led().Has(id)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(event::Signed e, from.led().Body(id));
    base::Error err = into.Offer(std::move(e));
    if (base::Is(err, session::kRejected)) {
      ++counts.rejected;
    } else if (base::Is(err, session::kPending)) {
      ++counts.pending;
    } else if (err) {
      return err;
    } else {
      ++*stored;
    }
  }
  return {};
}

// Unites the current ledger with the berth `seat`: each side gets every
// event the other has and it lacks, and each side's heads are pinned.
base::Result<std::string> unite(vault::Session& s, vault::OpenLedger& l, const vault::Seat& seat) {
  // A seat that is the ledger's own folder (the seats folder named as the
  // ledgers folder, say) would wait for ever on the lock taken below.
  struct stat berth_st, own_st;
  if (::stat(seat.dir.c_str(), &berth_st) == 0 && ::stat(l.dir.c_str(), &own_st) == 0 &&
      berth_st.st_dev == own_st.st_dev && berth_st.st_ino == own_st.st_ino) {
    return base::Errorf("seat {} is this ledger's own folder, not a copy of it",
                        term::Escape(seat.name));
  }
  base::Result<session::Live> opened = s.openLive(seat.dir);
  if (!opened.ok()) {
    return base::Wrapf(opened.error(), "the berth would not open: {}");
  }
  // The berth is written too: its lock is held until it closes, and its
  // keys are wiped however this ends.
  session::Live berth = std::move(opened).value();
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock berth_lock, berth.Lock());

  Exchange counts;
  base::Error err = l.locked([&]() -> base::Error {
    VELT_TRY(exchange(berth, l.s, &counts.from_them, counts));
    VELT_TRY(exchange(l.s, berth, &counts.from_us, counts));
    VELT_TRY(l.s.NameHeads("main"));
    return berth.NameHeads("main");
  });
  berth.Close();
  VELT_TRY(err);

  std::string verdict =
      counts.rejected + counts.pending == 0
          ? std::string("all accepted")
          : fmt::format("{} rejected, {} waiting", counts.rejected, counts.pending);
  std::vector<frame::ID> heads = l.s.led().Heads();
  if (heads.size() < 2 || counts.rejected + counts.pending > 0) {
    return fmt::format("{} new from them, {} from us; {}. {}.", countOf(counts.from_them, "event"),
                       counts.from_us, verdict, countOf(heads.size(), "head"));
  }
  s.pending_merge = vault::PendingMerge{l.name, std::move(heads), seat.dir};
  return fmt::format(
      "{} new from them, {} from us; {}. Two open heads — say \"reconcile\" to make them one.",
      countOf(counts.from_them, "event"), counts.from_us, verdict);
}

}  // namespace

base::Result<std::string> importThing(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(std::string root, vault::contentRoot(s.library, s.vault, l->s.led().Genesis()));
  VELT_ASSIGN_OR_RETURN(std::string path, base::Absolute(sentence.path));
  bool folder = false;
  std::string reason = lookAt(path, folder);
  base::Result<content::Descriptor> d = base::Error::New("not looked at");
  if (reason.empty()) {
    d = folder ? vault::importFolder(root, path) : vault::importFile(root, path);
    if (!d.ok()) {
      reason = d.error().Message();
    }
  }
  if (!reason.empty()) {
    return fmt::format("brought it but did not write it — {}. The source is untouched.",
                       term::Escape(reason));
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, d->Encode());
  VELT_ASSIGN_OR_RETURN(session::Signer by, l->signer());
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l->record([&](session::Live& ss) {
    return ss.Record(by,
                           session::Draft{sentence.address, "content.put", payload, "main", {}});
  }));
  for (const base::Error& warning : done.warnings) {
    s.notes("warning: " + warning.Message() + "\n");
  }
  return "brought it, checked it, wrote it. " + done.event.id.String();
}

base::Result<std::string> reunite(vault::Session& s) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  std::vector<vault::Seat> seats = vault::readSeats(s.mount);
  if (seats.empty()) {
    return base::Error::New("there is no seats folder; say where it is with --mount");
  }
  for (const vault::Seat& seat : seats) {
    std::string name = term::Escape(seat.name);
    if (!seat.decl_err.empty()) {
      s.notes(fmt::format("(seat {}: {})\n", name, term::Escape(seat.decl_err)));
    } else if (seat.kind == "mirror") {
      s.notes(fmt::format("(seat {} is a mirror; read-only, never made one with this)\n", name));
    } else if (seat.kind.empty()) {
      s.notes(fmt::format("(seat {} has not declared itself; I will not touch it)\n", name));
    } else if (seat.kind != "berth") {
      s.notes(fmt::format("(seat {} declares a kind I do not know)\n", name));
    } else if (seat.anchor != l->s.led().Genesis().String()) {
      return fmt::format(
          "this is another ledger; its anchor is different — they do not meet. "
          "(seat {})",
          name);
    } else {
      return unite(s, *l, seat);
    }
  }
  return base::Error::New("no berth of this ledger is among the seats");
}

}  // namespace velt::shell
