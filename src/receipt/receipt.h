// Receipts: a harness keeps each of its acts in the ledger as two signed
// events at one address, an intent (what it is about to do, under what
// witnesses) and an outcome answering it (how it ended). An intent without an
// answering outcome is open.
//
// Payloads are canonical JSON, written with canon::Marshal and read only with
// canon::Strict, every member always present but "once":
//   intent  {"doing","type":"velt.receipt.intent.v1","witness"}
//   outcome {"once"?,"outcome","saying","type":"velt.receipt.result.v1","witness"}
//   witness {"audience","authority","origin","receipt","state","wayBack"}
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "event/event.h"
#include "frame/id.h"

namespace velt::receipt {

inline const base::Error kNotReceipt = base::Error::Kind("receipt: not a receipt event");
inline const base::Error kWitnessesMissing =
    base::Error::Kind("receipt: an effect must show all six witnesses");
inline const base::Error kUnnamedIntent =
    base::Error::Kind("receipt: a result must name the intent it answers");
inline const base::Error kHandleUsed =
    base::Error::Kind("receipt: that handle already closed a receipt");
inline const base::Error kIntentUnknown = base::Error::Kind("receipt: the intent is not recorded");

inline constexpr std::string_view kIntentVerb = "intent";
inline constexpr std::string_view kOutcomeVerb = "outcome";
inline constexpr std::string_view kIntentType = "velt.receipt.intent.v1";
inline constexpr std::string_view kResultType = "velt.receipt.result.v1";

struct Witness {
  std::string origin;
  std::string authority;
  std::string audience;
  std::string receipt;  // the answered intent, 64 lowercase hex digits; empty in an intent
  std::string state;
  std::string way_back;

  // The JSON names of the witnesses that are blank, ascending: of all six,
  // or of the five an intent shows.
  std::vector<std::string> Missing() const;
  std::vector<std::string> MissingForIntent() const;

  base::Json ToJSON() const;
  base::Error FromJSON(const nlohmann::json& j);
};

struct Intent {
  std::string type;
  std::string doing;
  Witness witness;

  base::Json ToJSON() const;
  base::Error FromJSON(const nlohmann::json& j);
};

// "done", "failed" or "unknown".
bool ValidOutcome(std::string_view outcome);

struct Result {
  std::string type;
  std::string outcome;
  std::string saying;
  Witness witness;
  std::string once;  // a handle at most one outcome at an address may carry

  base::Json ToJSON() const;
  base::Error FromJSON(const nlohmann::json& j);
};

// What a ritual needs of its owner.
class Keeper {
 public:
  virtual ~Keeper() = default;
  // Visits the ledger's accepted events whose verb is kIntentVerb or
  // kOutcomeVerb, in canonical order, until `visit` says false (others may
  // be visited too); fails only when the walk itself does.
  virtual base::Error Each(
      const std::function<bool(const frame::ID&, const event::Event&)>& visit) = 0;
  // The accepted event `id`, if the ledger holds it.
  virtual base::Result<std::optional<event::Event>> Find(const frame::ID& id) = 0;
  // Completes the event (parents, authority, attestations), signs, adds and
  // stores it.
  virtual base::Result<frame::ID> Record(event::Event e) = 0;
};

// Whether the event is a receipt event of the ritual at `address` (any
// address when empty), and which verb: at the address or under it, verb
// "intent" or "outcome", the payload's top-level type that verb's.
std::optional<std::string_view> Concerns(const event::Event& e, std::string_view address);

// The unsigned intent event: five witnesses shown, the payload marshalled.
base::Result<event::Event> OpenIntent(std::string_view address, Intent intent);
// The unsigned outcome event answering `intent`, its one parent.
base::Result<event::Event> CloseWith(std::string_view address, const frame::ID& intent,
                                     Result result);

// The intent an outcome event answers: the one its witness names, when that
// is among its parents.
std::optional<frame::ID> answers(const event::Event& e);

class Ritual {
 public:
  Ritual(std::string address, Keeper& keeper) : addr_(std::move(address)), k_(keeper) {}
  const std::string& Address() const { return addr_; }

  base::Result<frame::ID> Open(Intent intent);
  // Records the outcome of a recorded intent of this ritual; the receipt
  // witness is set to the intent whatever the caller put there, and a used
  // handle is refused.
  base::Result<frame::ID> Close(const frame::ID& intent, Result result);
  // The outcome that already carries the handle.
  base::Result<std::optional<frame::ID>> Closed(std::string_view once);
  // The open intents, in ledger order.
  base::Result<std::vector<frame::ID>> Unanswered();
  // The recorded intent of that identifier at this ritual's address.
  base::Result<std::optional<event::Event>> intent(const frame::ID& id);

 private:
  std::string addr_;
  Keeper& k_;
};

}  // namespace velt::receipt
