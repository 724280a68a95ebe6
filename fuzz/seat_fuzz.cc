// Seat declarations (seat.json): any bytes give a declaration or "seat.json
// unreadable", and a declaration read back from its own JSON is the same.
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "promise.h"
#include "vault/vault.h"

using velt::fuzz::Promise;
namespace vault = velt::vault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<vault::Declaration> d = vault::parseDeclaration({data, size});
  if (!d.ok()) {
    Promise(d.error().Message() == "seat.json unreadable", "the one refusal");
    return 0;
  }
  nlohmann::json again = {{"anchor", d->anchor}, {"kind", d->kind}, {"ruling", d->ruling}};
  std::string text;
  try {
    text = again.dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // text that is not UTF-8 has no JSON form to compare
  }
  velt::base::Result<vault::Declaration> back = vault::parseDeclaration(velt::base::AsBytes(text));
  Promise(
      back.ok() && back->anchor == d->anchor && back->kind == d->kind && back->ruling == d->ruling,
      "a declaration reads back from its own JSON");
  return 0;
}
