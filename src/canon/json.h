// Between nlohmann's JSON values and canonical JSON values. None of these
// recurses: nesting is followed on the heap.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "canon/value.h"

namespace velt::canon {

// kBadUTF8 unless every string and key in `json` is valid UTF-8.
base::Error CheckStrings(const nlohmann::json& json);
base::Error CheckStrings(const base::Json& json);

// The Value of a nlohmann value: an integer becomes its decimal text, a float
// its text with a full stop or an exponent (so writing it fails with kFloat);
// NaN and the infinities are kFloat errors here already; binary values
// cannot be written ("canon: cannot write binary").
base::Result<Value> ValueFromJSON(const nlohmann::json& json);
base::Result<Value> ValueFromJSON(const base::Json& json);

// The nlohmann value of a Value, as a reader hands it to a record: a negative
// integer as int64, any other as uint64. A number that is not an integer or
// does not fit 64 bits exactly is an error, as the record cannot hold it.
base::Result<nlohmann::json> JSONFromValue(const Value& value);

}  // namespace velt::canon
