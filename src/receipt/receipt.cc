/*
 * Builds, reads and matches the pairs of events that record an act. On the way in, Ritual checks
 * the ledger through its Keeper, OpenIntent or CloseWith validates the value and marshals it into
 * an unsigned event, and the Keeper records that. On the way back, Concerns picks the events that
 * belong to an address, and canon::Strict must accept a payload before its handle or its answer
 * counts. Ritual keeps no state between calls beyond its address and Keeper, so each question
 * about open intents or used handles walks the ledger again.
 */
#include "receipt/receipt.h"

#include <algorithm>
#include <unordered_set>

#include "base/quote.h"
#include "base/utf8.h"
#include "canon/canon.h"

namespace velt::receipt {

namespace {

// Text of nothing but white space counts as blank, so "  " does not pass as a witness.
bool blank(std::string_view text) { return base::TrimSpace(text).empty(); }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += (out.empty() ? "" : ", ") + n;
  }
  return out;
}

// Reads the string member `key`; absent or null leaves `out` as it is.
base::Error readString(const nlohmann::json& j, std::string_view key, std::string& out) {
  const nlohmann::json* v = base::FindMember(j, key);
  if (v == nullptr || v->is_null()) {
    return {};
  }
  if (!v->is_string()) {
    return base::Errorf("json: cannot read {} into {}", base::JSONTypeName(*v), key);
  }
  out = v->get<std::string>();
  return {};
}

// Null passes along with objects; an array, string, number or boolean is refused.
base::Error mustBeObject(const nlohmann::json& j, std::string_view what) {
  if (!j.is_object() && !j.is_null()) {
    return base::Errorf("json: cannot read {} into {}", base::JSONTypeName(j), what);
  }
  return {};
}

base::Error readWitness(const nlohmann::json& j, Witness& w) {
  const nlohmann::json* v = base::FindMember(j, "witness");
  if (v == nullptr || v->is_null()) {
    return {};
  }
  return w.FromJSON(*v);
}

}  // namespace

std::vector<std::string> Witness::Missing() const {
  std::vector<std::string> out = MissingForIntent();
  if (blank(receipt)) {
    out.push_back("receipt");
    // The other names are already ascending, but "receipt" belongs between "origin" and "state",
    // so appending it calls for a sort.
    std::sort(out.begin(), out.end());
  }
  return out;
}

std::vector<std::string> Witness::MissingForIntent() const {
  std::vector<std::string> out;
  // The names are listed in ascending order, and that alone puts the result in order; a new one
  // has to go in its place. The first pair spells out its type so that the type of the list can be
  // deduced.
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"audience", &audience},
        {"authority", &authority},
        {"origin", &origin},
        {"state", &state},
        {"wayBack", &way_back}}) {
    if (blank(*value)) {
      out.push_back(name);
    }
  }
  return out;
}

// Members are set in ascending order of name, the order they have in the canonical text. A blank
// receipt is still written, as "".
base::Json Witness::ToJSON() const {
  base::Json j = base::Json::object();
  j["audience"] = audience;
  j["authority"] = authority;
  j["origin"] = origin;
  j["receipt"] = receipt;
  j["state"] = state;
  j["wayBack"] = way_back;
  return j;
}

// Reading stops at the first member of a wrong type; those read before it are already set, so a
// witness that failed to read should not be used.
base::Error Witness::FromJSON(const nlohmann::json& j) {
  VELT_TRY(mustBeObject(j, "a witness"));
  VELT_TRY(readString(j, "origin", origin));
  VELT_TRY(readString(j, "authority", authority));
  VELT_TRY(readString(j, "audience", audience));
  VELT_TRY(readString(j, "receipt", receipt));
  VELT_TRY(readString(j, "state", state));
  return readString(j, "wayBack", way_back);
}

base::Json Intent::ToJSON() const {
  base::Json j = base::Json::object();
  j["doing"] = doing;
  j["type"] = type;
  j["witness"] = witness.ToJSON();
  return j;
}

base::Error Intent::FromJSON(const nlohmann::json& j) {
  VELT_TRY(mustBeObject(j, "an intent"));
  VELT_TRY(readString(j, "type", type));
  VELT_TRY(readString(j, "doing", doing));
  return readWitness(j, witness);
}

bool ValidOutcome(std::string_view outcome) {
  return outcome == "done" || outcome == "failed" || outcome == "unknown";
}

base::Json Result::ToJSON() const {
  base::Json j = base::Json::object();
  // Without a handle the member is left out, and reading such an outcome leaves once empty.
  if (!once.empty()) {
    j["once"] = once;
  }
  j["outcome"] = outcome;
  j["saying"] = saying;
  j["type"] = type;
  j["witness"] = witness.ToJSON();
  return j;
}

base::Error Result::FromJSON(const nlohmann::json& j) {
  VELT_TRY(mustBeObject(j, "a result"));
  VELT_TRY(readString(j, "type", type));
  VELT_TRY(readString(j, "outcome", outcome));
  VELT_TRY(readString(j, "saying", saying));
  VELT_TRY(readWitness(j, witness));
  return readString(j, "once", once);
}

// An address covers itself and what lies below it: "shop" takes "shop" and "shop/till" but not
// "shopping", because the character after the prefix must be a slash. The size test comes first so
// that the index stays inside the string. The returned view points at one of the verb constants,
// not into the event, so it may outlive the event.
std::optional<std::string_view> Concerns(const event::Event& e, std::string_view address) {
  if (!address.empty() && e.address != address &&
      !(e.address.size() > address.size() && std::string_view(e.address).starts_with(address) &&
        e.address[address.size()] == '/')) {
    return std::nullopt;
  }
  std::string_view verb;
  std::string_view type;
  if (e.verb == kIntentVerb) {
    verb = kIntentVerb;
    type = kIntentType;
  } else if (e.verb == kOutcomeVerb) {
    verb = kOutcomeVerb;
    type = kResultType;
  } else {
    return std::nullopt;
  }
  // Peek looks at the type only. A payload may pass here and still be refused by canon::Strict, so
  // callers that use its other members must read it strictly.
  std::optional<std::string> peeked = canon::Peek(base::AsText(e.payload), "type");
  if (!peeked.has_value() || *peeked != type) {
    return std::nullopt;
  }
  return verb;
}

base::Result<event::Event> OpenIntent(std::string_view address, Intent intent) {
  // Whatever type the caller set is overwritten, so the payload's type fits the verb given below.
  intent.type = kIntentType;
  if (std::vector<std::string> missing = intent.witness.MissingForIntent(); !missing.empty()) {
    return base::Wrapf(kWitnessesMissing, "{}: {}", joined(missing));
  }
  VELT_ASSIGN_OR_RETURN(std::string payload, canon::Marshal(intent));
  event::Event e;
  e.address = address;
  e.verb = kIntentVerb;
  e.payload = base::ToBytes(payload);
  return e;
}

base::Result<event::Event> CloseWith(std::string_view address, const frame::ID& intent,
                                     Result result) {
  result.type = kResultType;
  // The order of the checks decides which error is reported: the outcome word, then a zero intent,
  // then blank witnesses, then a receipt that names another intent. A blank receipt is thus
  // reported as a missing witness and not as a mismatch.
  if (!ValidOutcome(result.outcome)) {
    return base::Wrapf(kNotReceipt, "{}: outcome {}", base::Quote(result.outcome));
  }
  if (intent.IsZero()) {
    return kUnnamedIntent;
  }
  if (std::vector<std::string> missing = result.witness.Missing(); !missing.empty()) {
    return base::Wrapf(kWitnessesMissing, "{}: {}", joined(missing));
  }
  if (result.witness.receipt != intent.String()) {
    return base::Wrapf(kUnnamedIntent, "{}: witness names {}, parent is {}",
                       base::Quote(result.witness.receipt), intent.String());
  }
  VELT_ASSIGN_OR_RETURN(std::string payload, canon::Marshal(result));
  event::Event e;
  e.address = address;
  e.verb = kOutcomeVerb;
  e.parents = {intent};
  e.payload = base::ToBytes(payload);
  return e;
}

std::optional<frame::ID> answers(const event::Event& e) {
  Result r;
  // Strict returns an error, which tests true on failure; an unreadable payload answers nothing.
  if (canon::Strict(base::AsText(e.payload), &r)) {
    return std::nullopt;
  }
  base::Result<frame::ID> id = frame::ParseID(r.witness.receipt);
  // Naming the intent in the witness is not enough, as it must be a parent too. Other parents are
  // allowed, since a Keeper may add its own when it records the event.
  if (!id.ok() || std::find(e.parents.begin(), e.parents.end(), *id) == e.parents.end()) {
    return std::nullopt;
  }
  return *id;
}

base::Result<frame::ID> Ritual::Open(Intent intent) {
  VELT_ASSIGN_OR_RETURN(event::Event e, OpenIntent(addr_, std::move(intent)));
  return k_.Record(std::move(e));
}

base::Result<frame::ID> Ritual::Close(const frame::ID& id, Result result) {
  VELT_ASSIGN_OR_RETURN(std::optional<event::Event> recorded, intent(id));
  if (!recorded.has_value()) {
    return base::Wrapf(kIntentUnknown, "{}: {}", id.String());
  }
  // This has to come before CloseWith, which refuses a receipt that differs from the intent.
  result.witness.receipt = id.String();
  // The empty handle must not be looked up: outcomes without a handle read back with an empty once
  // and would match it.
  if (!result.once.empty()) {
    VELT_ASSIGN_OR_RETURN(std::optional<frame::ID> used, Closed(result.once));
    if (used.has_value()) {
      return base::Wrapf(kHandleUsed, "{}: {} did", used->String());
    }
  }
  VELT_ASSIGN_OR_RETURN(event::Event e, CloseWith(addr_, id, std::move(result)));
  return k_.Record(std::move(e));
}

base::Result<std::optional<frame::ID>> Ritual::Closed(std::string_view once) {
  std::optional<frame::ID> found;
  VELT_TRY(k_.Each([&](const frame::ID& id, const event::Event& e) {
    // An event that does not concern this ritual gives an empty optional, which also differs from
    // the verb. Returning true moves the walk on to the next event, and false ends it at the first
    // match.
    if (Concerns(e, addr_) != kOutcomeVerb) {
      return true;
    }
    Result r;
    if (canon::Strict(base::AsText(e.payload), &r) || r.once != once) {
      return true;
    }
    found = id;
    return false;
  }));
  return found;
}

base::Result<std::vector<frame::ID>> Ritual::Unanswered() {
  std::vector<frame::ID> intents;
  std::unordered_set<frame::ID> answered;
  VELT_TRY(k_.Each([&](const frame::ID& id, const event::Event& e) {
    std::optional<std::string_view> verb = Concerns(e, addr_);
    if (verb == kIntentVerb) {
      intents.push_back(id);
    } else if (verb == kOutcomeVerb) {
      if (std::optional<frame::ID> answered_id = answers(e)) {
        answered.insert(*answered_id);
      }
    }
    return true;
  }));
  // Intents are struck out only after the whole walk, so the result does not depend on an outcome
  // being visited after its intent. Several outcomes for one intent fall together in the set, and
  // an answered identifier that is no listed intent removes nothing.
  std::erase_if(intents, [&](const frame::ID& id) { return answered.contains(id); });
  return intents;
}

base::Result<std::optional<event::Event>> Ritual::intent(const frame::ID& wanted) {
  VELT_ASSIGN_OR_RETURN(std::optional<event::Event> found, k_.Find(wanted));
  // An event that exists but is an outcome, or lies outside this address, is treated as if it were
  // not recorded.
  if (found.has_value() && Concerns(*found, addr_) != kIntentVerb) {
    found.reset();
  }
  return found;
}

}  // namespace velt::receipt
