// Working state: numbered drafts, kept in a working store until they are
// discarded or closed. Saying something makes a draft; closing it hands the
// draft to a recorder, which makes the one event. The working state knows
// nothing of keys, ledgers or carriers.
//
// Handles are "d" and a decimal number (d0, d1, ...), never reused within one
// state. At most 1024 drafts are kept at once. No lock: a state belongs to
// one session and is used from one task.
//
// This header is the module's: it brings the draft, the store interface and
// the in-memory store along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"
#include "working/draft.h"
#include "working/memory.h"
#include "working/store.h"

namespace velt::working {

inline const base::Error kNoSuchDraft = base::Error::Kind("working: no such draft");
inline const base::Error kTooManyDrafts = base::Error::Kind("working: too many drafts");

inline constexpr size_t kMaxDrafts = 1024;

using Handle = std::string;

// Records a draft: builds, signs, evaluates and stores its event and returns
// the event's ID. Supplied by the caller.
using Recorder = std::function<base::Result<frame::ID>(const Draft& draft)>;

// What a preview of a draft shows.
struct DraftPreview {
  std::string address;
  std::string verb;
  size_t payload_bytes = 0;
  size_t attest_count = 0;
  std::vector<frame::ID> parents;  // as the caller passed them
  std::string authority;           // as the caller passed it
};

class State {
 public:
  // A state over `store`, numbering on after the highest handle already
  // there: a name is read as a number after dropping one leading "d"; names
  // that are not numbers are ignored. The store (never null) is shared with
  // the caller, who may keep it beyond this state.
  static base::Result<State> Open(std::shared_ptr<Store> store);

  // Keeps `draft` under a new handle. Fails with kTooManyDrafts when the
  // store holds 1024 names; on any error no handle is used up.
  base::Result<Handle> Write(const Draft& draft);

  // kNoSuchDraft (wrapped with the handle) when the handle holds no draft.
  base::Result<Draft> Read(const Handle& handle) const;
  base::Error Discard(const Handle& handle);
  // The draft in brief, with the parents and authority text the caller
  // passes; nothing is changed.
  base::Result<DraftPreview> Preview(const Handle& handle, std::span<const frame::ID> parents,
                                     std::string_view authority) const;

  // Records the draft, then deletes it; recording always comes first, so a
  // draft never vanishes unrecorded. A failing (or empty) recorder leaves the
  // draft in place. When the delete fails after recording, the delete's
  // error is returned and `*recorded` (when given) still receives the
  // recorded ID: the event exists.
  base::Result<frame::ID> Close(const Handle& handle, const Recorder& recorder,
                                frame::ID* recorded = nullptr);

 private:
  State(std::shared_ptr<Store> store, int64_t next) : store_(std::move(store)), next_(next) {}

  std::shared_ptr<Store> store_;
  int64_t next_ = 0;  // the number of the next draft
};

}  // namespace velt::working
