// The daemon's request lines, decoded as a lenient reader does: member names
// match without regard to letter case (an exact match wins), the last of a
// repeated member counts, null leaves a field empty, unknown members are
// passed over, and a known member of the wrong type is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velt::daemon {

struct ClaimIn {
  std::string saying;
  std::vector<std::string> from;
};

struct ActIn {
  std::string doing;
  std::string authority;
  std::string receipt;
};

struct Request {
  std::string op;
  std::string id;
  std::string raw;
  std::string address;
  std::string verb;
  std::string message;
  std::string payload;
  std::string key;
  std::string branch;
  int64_t limit = 0;
  std::string name_space;
  std::string version;
  std::vector<std::string> can;
  std::string unknown;
  std::string repeat;
  std::string retry;
  std::string compensate;
  std::string ending;
  std::string anchor;
  std::vector<ClaimIn> claims;
  std::vector<ActIn> acts;
};

struct WitnessIn {
  std::string origin;
  std::string authority;
  std::string audience;
  std::string state;
  std::string way_back;
};

// The receipt operations' own reading of the same line.
struct ReceiptRequest {
  std::string address;
  std::string key;
  std::string branch;
  std::string doing;
  std::string intent;
  std::string outcome;
  std::string saying;
  std::string once;
  WitnessIn witness;
};

// The line must hold exactly one JSON value, an object or null. The error is
// the reader's message ("json: …").
base::Result<Request> DecodeRequest(std::string_view line);
base::Result<ReceiptRequest> DecodeReceiptRequest(std::string_view line);

}  // namespace velt::daemon
