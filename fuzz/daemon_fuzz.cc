// Daemon request lines, as a client sends them over the socket: both
// readers of a line end in a value or in the JSON reader's own message.
#include "daemon/request.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace served = velt::daemon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line = velt::fuzz::Text(data, size);
  velt::base::Result<served::Request> r = served::DecodeRequest(line);
  if (!r.ok()) {
    Promise(r.error().Message().starts_with("json: "), "a refused request says why as JSON");
  }
  velt::base::Result<served::ReceiptRequest> rr = served::DecodeReceiptRequest(line);
  if (!rr.ok()) {
    Promise(rr.error().Message().starts_with("json: "), "a refused request says why as JSON");
  }
  return 0;
}
