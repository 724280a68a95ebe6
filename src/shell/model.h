// What the full screen shows of a session: a copy taken by `snapshot` and
// drawn by the screen, which reads nothing else of the session.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velt::shell {

// One event of the ledger view.
struct EventItem {
  std::string id;       // short form
  std::string verdict;  // "accepted", "pending" or "rejected"
  std::string verb;
  std::string address;
  std::string payload;    // a one-line description
  std::string parent;     // short form of the first parent; empty for the genesis
  std::string authority;  // short form of the grant, or "the ledger's own owner"
};

// The sentence waiting in working state.
struct DraftItem {
  std::string sentence;  // as typed
  std::string address;
  std::string verb;
  size_t payload_bytes = 0;
  std::string authority;
  std::string parent;  // short form; may be empty
};

// An active grant or covenant.
struct AuthorityItem {
  std::string id;       // short form
  std::string subject;  // short key text
  std::string scope;    // an address or "(the whole ledger)"
  std::string detail;   // "may note", "may receive"
};

// Every field but `vault` is empty or zero when no ledger is current.
struct Model {
  std::string vault;
  std::string ledger;  // empty: no ledger is open
  std::string anchor;
  std::string head;
  size_t heads = 0;
  std::string custody;   // "warm" or "cold"
  std::string reserved;  // a size text, or empty when nothing was reserved
  std::string used;      // a size text
  bool past_reservation = false;
  bool open = false;  // current, and verified when it was opened
  size_t accepted = 0;
  size_t pending = 0;
  size_t rejected = 0;
  size_t missing = 0;             // named here, held here once and gone since
  size_t waiting = 0;             // named here and never here: another device's, on their way
  std::vector<EventItem> events;  // newest first, at most kShownEvents
  size_t events_from = 0;         // how many newer events come before `events`
  size_t events_total = 0;        // the events in the ledger's order
  std::optional<DraftItem> draft;
  std::vector<AuthorityItem> authority;
  std::vector<AuthorityItem> disclosure;
};

// The most events a snapshot, or a window of the ledger's order, holds.
inline constexpr size_t kShownEvents = 40;

}  // namespace velt::shell
