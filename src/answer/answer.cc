/*
 * Compares an answer with the ledger it points to and collects each fault as an error, so one call
 * yields the full list. Check() returns early just when there is no ledger; otherwise the anchor,
 * the claims and the acts are gone through in turn, and a fault in one doesn't stop the next.
 * Messages carry the index of the claim or act, and cut() keeps quoted text short.
 */
#include "answer/answer.h"

#include "base/quote.h"
#include "base/utf8.h"

namespace velt::answer {

namespace {

// A text cut to its first 40 characters (and "…" when longer), quoted.
std::string cut(std::string_view text) {
  // Counts decoded characters rather than bytes, so the cut doesn't fall inside a UTF-8 sequence.
  constexpr size_t kShown = 40;
  size_t at = 0;
  size_t shown = 0;
  while (at < text.size() && shown < kShown) {
    at += static_cast<size_t>(base::DecodeRune(text.substr(at)).size);
    ++shown;
  }
  if (at < text.size()) {
    return base::Quote(std::string(text.substr(0, at)) + "\xe2\x80\xa6");
  }
  return base::Quote(text);
}

}  // namespace

std::vector<base::Error> Answer::Check() const {
  if (ground == nullptr) {
    return {kNoLedger};
  }
  std::vector<base::Error> owed;
  frame::ID here = ground->Anchor();
  if (anchor.IsZero()) {
    owed.push_back(base::Wrapf(kOtherGround, "{}: no ground named"));
  } else if (anchor != here) {
    owed.push_back(
        base::Wrapf(kOtherGround, "{}: built on {}, asked of {}", anchor.Short(), here.Short()));
  }
  for (size_t i = 0; i < claims.size(); ++i) {
    const Claim& c = claims[i];
    // A blank claim is skipped together with its sources, even zero ones.
    if (base::TrimSpace(c.saying).empty()) {
      continue;
    }
    if (c.from.empty()) {
      owed.push_back(base::Wrapf(kUnaddressed, "{}: claim {}, {}", i, cut(c.saying)));
      continue;
    }
    for (const frame::ID& source : c.from) {
      // Zero is tested before the ledger is asked, so an absent address gets its own kind instead
      // of kUnheld.
      if (source.IsZero()) {
        owed.push_back(base::Wrapf(kUnaddressed, "{}: claim {} cites nothing", i));
      } else if (!ground->Holds(source)) {
        owed.push_back(base::Wrapf(kUnheld, "{}: claim {} cites {}", i, source.Short()));
      }
    }
  }
  for (size_t k = 0; k < acts.size(); ++k) {
    const Act& a = acts[k];
    // Both missing gives one error, not two. The ledger is asked about an act only when both IDs
    // are set.
    if (a.authority.IsZero() && a.receipt.IsZero()) {
      owed.push_back(base::Wrapf(kGuardAbsent, "{}: act {}, {}, had neither authority nor receipt",
                                 k, cut(a.doing)));
    } else if (a.authority.IsZero()) {
      owed.push_back(
          base::Wrapf(kGuardAbsent, "{}: act {}, {}, names no authority", k, cut(a.doing)));
    } else if (a.receipt.IsZero()) {
      owed.push_back(base::Wrapf(kGuardAbsent, "{}: act {}, {}, left no receipt", k, cut(a.doing)));
    } else {
      // Two separate tests, so one act can owe an error for its grant and another for its receipt.
      if (!ground->Grants(a.authority)) {
        owed.push_back(base::Wrapf(
            kGuardAbsent, "{}: act {} rests on {}, which is not a grant standing in this ledger", k,
            a.authority.Short()));
      }
      if (!ground->Opened(a.receipt)) {
        owed.push_back(base::Wrapf(
            kGuardAbsent, "{}: act {} shows {} as its receipt, which is not an intent opened here",
            k, a.receipt.Short()));
      }
    }
  }
  return owed;
}

}  // namespace velt::answer
