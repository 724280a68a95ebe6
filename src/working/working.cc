/*
 * Manages numbered drafts on top of a store. The drafts themselves live only in the store, as
 * encoded bytes; the state holds just the next number. Read is the common path for Preview and
 * Close, so a missing or undecodable draft fails the same way in both.
 */
#include "working/working.h"

#include <charconv>
#include <limits>
#include <optional>

namespace velt::working {

namespace {

// The number a store name stands for: one leading "d" dropped, the rest a
// decimal integer with an optional sign.
std::optional<int64_t> handleNumber(std::string_view name) {
  if (name.starts_with('d')) {
    name.remove_prefix(1);
  }
  // from_chars accepts a minus but no plus, so the plus is dropped here. "+-4" keeps its plus and
  // is therefore refused.
  if (name.starts_with('+') && name.size() > 1 && name[1] != '-') {
    name.remove_prefix(1);
  }
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // The whole name must be used up: "d5x" stops at the x, "dd5" at its second d, and a number too
  // large for 64 bits sets `ec`.
  if (name.empty() || ec != std::errc() || ptr != name.data() + name.size()) {
    return std::nullopt;
  }
  return n;
}

base::Error noSuchDraft(const Handle& handle) {
  return base::Wrapf(kNoSuchDraft, "{}: {}", handle);
}

}  // namespace

base::Result<State> State::Open(std::shared_ptr<Store> store) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store->List());
  int64_t next = 0;
  for (const std::string& name : names) {
    // For "d10", "d3" and "x", next becomes 11, stays there because 3 is lower, and skips the x.
    // Negative numbers fail the comparison with 0.
    std::optional<int64_t> n = handleNumber(name);
    // A name at the very top of the range leaves no number after it.
    if (n && *n >= next && *n < std::numeric_limits<int64_t>::max()) {
      next = *n + 1;
    }
  }
  return State(std::move(store), next);
}

base::Result<Handle> State::Write(const Draft& draft) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store_->List());
  // All names in the store count towards the limit, including those that are not handles.
  if (names.size() >= kMaxDrafts) {
    return kTooManyDrafts;
  }
  Handle handle = fmt::format("d{}", next_);
  VELT_TRY(store_->Put(handle, EncodeDraft(draft)));
  // The number moves on only after the store has taken the draft, so a failed Put leaves it for
  // the next Write.
  ++next_;
  return handle;
}

base::Result<Draft> State::Read(const Handle& handle) const {
  VELT_ASSIGN_OR_RETURN(std::optional<base::Bytes> bytes, store_->Get(handle));
  if (!bytes) {
    return noSuchDraft(handle);
  }
  return DecodeDraft(*bytes);
}

base::Error State::Discard(const Handle& handle) {
  // Looked up first because the store's Delete accepts an absent name, which would hide a wrong
  // handle.
  VELT_ASSIGN_OR_RETURN(std::optional<base::Bytes> bytes, store_->Get(handle));
  if (!bytes) {
    return noSuchDraft(handle);
  }
  return store_->Delete(handle);
}

base::Result<DraftPreview> State::Preview(const Handle& handle, std::span<const frame::ID> parents,
                                          std::string_view authority) const {
  VELT_ASSIGN_OR_RETURN(Draft draft, Read(handle));
  return DraftPreview{
      .address = draft.address,
      .verb = draft.verb,
      .payload_bytes = draft.payload.size(),
      .attest_count = draft.attest.size(),
      .parents = std::vector<frame::ID>(parents.begin(), parents.end()),
      .authority = std::string(authority),
  };
}

base::Result<frame::ID> State::Close(const Handle& handle, const Recorder& recorder,
                                     frame::ID* recorded) {
  VELT_ASSIGN_OR_RETURN(Draft draft, Read(handle));
  // Calling an empty std::function throws, so this becomes an ordinary error while the draft is
  // still in place.
  if (!recorder) {
    return base::Errorf("working: no recorder to close {}", handle);
  }
  VELT_ASSIGN_OR_RETURN(frame::ID id, recorder(draft));
  // Set before the delete, whose failure returns at once and would otherwise lose the ID.
  if (recorded != nullptr) {
    *recorded = id;
  }
  VELT_TRY(store_->Delete(handle));
  return id;
}

}  // namespace velt::working
