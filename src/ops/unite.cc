#include "ops/unite.h"

#include <sys/stat.h>

#include "ops/heads.h"
#include "session/record.h"

namespace velt::ops {

namespace {

// Offers `into` every event of `from` it lacks, in `from`'s order; the
// accepted ones are stored in `into`'s carrier and `*stored` counts them.
base::Error exchange(const session::Live& from, session::Live& into, size_t* stored,
                     United& counts) {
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

// Writes the merge into the berth: stored with "main" at it, and every
// "main-N" that named one of the heads it joins moved to it. The berth's
// keys are wiped however this ends; the first failure is returned.
base::Error mergeIntoBerth(vault::Session& s, const vault::PendingMerge& m,
                           const event::Signed& merge) {
  base::Result<session::Live> berth = s.openLive(m.berth_dir);
  if (!berth.ok()) {
    return base::Wrapf(berth.error(), "the berth would not open: {}");
  }
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock lock, berth->Lock());
  base::Error err = berth->Offer(merge, "main");
  if (base::Is(err, session::kRejected) || base::Is(err, session::kPending)) {
    return kBerthRefused;
  }
  VELT_TRY(err);
  return JoinNumbered(*berth, m.heads, merge.id).error();
}

}  // namespace

base::Result<BerthSearch> FindBerth(const vault::Session& s, const vault::OpenLedger& l) {
  std::vector<vault::Seat> seats = vault::readSeats(s.mount);
  if (seats.empty()) {
    return kNoSeats;
  }
  BerthSearch out;
  for (vault::Seat& seat : seats) {
    if (!seat.decl_err.empty()) {
      out.passed.push_back({seat.name, PassedSeat::Why::kBadDeclaration, seat.decl_err});
    } else if (seat.kind == "mirror") {
      out.passed.push_back({seat.name, PassedSeat::Why::kMirror, ""});
    } else if (seat.kind.empty()) {
      out.passed.push_back({seat.name, PassedSeat::Why::kUndeclared, ""});
    } else if (seat.kind != "berth") {
      out.passed.push_back({seat.name, PassedSeat::Why::kUnknownKind, ""});
    } else if (seat.anchor != l.s.led().Genesis().String()) {
      out.other = seat.name;
      return out;
    } else {
      out.berth = std::move(seat);
      return out;
    }
  }
  return out;
}

base::Result<United> Unite(vault::Session& s, vault::OpenLedger& l, const vault::Seat& seat) {
  // A seat that is the ledger's own folder (the seats folder named as the
  // ledgers folder, say) would wait for ever on the lock taken below.
  struct stat berth_st, own_st;
  if (::stat(seat.dir.c_str(), &berth_st) == 0 && ::stat(l.dir.c_str(), &own_st) == 0 &&
      berth_st.st_dev == own_st.st_dev && berth_st.st_ino == own_st.st_ino) {
    return kOwnFolder;
  }
  base::Result<session::Live> opened = s.openLive(seat.dir);
  if (!opened.ok()) {
    return base::Wrapf(opened.error(), "the berth would not open: {}");
  }
  // The berth is written too: its lock is held until it closes, and its
  // keys are wiped however this ends.
  session::Live berth = std::move(opened).value();
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock berth_lock, berth.Lock());

  United out;
  base::Error err = l.locked([&]() -> base::Error {
    VELT_TRY(exchange(berth, l.s, &out.from_them, out));
    VELT_TRY(exchange(l.s, berth, &out.from_us, out));
    VELT_TRY(l.s.NameHeads("main"));
    return berth.NameHeads("main");
  });
  berth.Close();
  VELT_TRY(err);

  std::vector<frame::ID> heads = l.s.led().Heads();
  out.heads = heads.size();
  if (heads.size() >= 2 && out.rejected + out.pending == 0) {
    s.pending_merge = vault::PendingMerge{l.name, std::move(heads), seat.dir};
    out.merge_waiting = true;
  }
  return out;
}

base::Result<Reconciled> Reconcile(vault::Session& s) {
  if (!s.pending_merge.has_value()) {
    return kNothingToReconcile;
  }
  // The merge stays pending until it is stored: a reconcile that fails
  // before that can be said again.
  const vault::PendingMerge m = *s.pending_merge;
  auto it = s.open.find(m.ledger);
  if (it == s.open.end()) {
    return kNoLongerOpen;
  }
  vault::OpenLedger& l = *it->second;
  VELT_ASSIGN_OR_RETURN(keys::Signer by, l.signer());
  Reconciled out;
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l.record([&](session::Live& ss) {
    // Events recorded since the reunite are not in the merge's past, and
    // moving "main" to the merge would leave them on no branch.
    if (ss.led().Heads() != m.heads) {
      return base::Result<session::Recorded>(kMovedSince);
    }
    base::Result<session::Recorded> r =
        ss.Record(by, session::Draft{"velt", "velt.merge", {}, "main", m.heads});
    if (r.ok()) {
      out.refs_kept = JoinNumbered(ss, m.heads, r->event.id).error();
    }
    return r;
  }));
  s.pending_merge.reset();
  out.merge = done.event.id;
  out.warnings = std::move(done.warnings);
  // The ledger holds the merge; a berth that did not take it gets it with
  // the next reunite.
  out.berth_refused = mergeIntoBerth(s, m, done.event);
  return out;
}

}  // namespace velt::ops
