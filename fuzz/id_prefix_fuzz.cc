// Ids as people type them, against a ledger of a few hundred events made
// the same way every run: FindID names an event only when what was typed is
// the whole of an id or the start of an accepted event's id (in any case),
// and otherwise says why, in words that begin with "id: ".
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "event/event.h"
#include "ledger/ledger.h"
#include "promise.h"
#include "query/find_id.h"

using velt::fuzz::Promise;
namespace velt_event = velt::event;

namespace {

constexpr int kEvents = 300;

velt::base::Bytes Key() {
  velt::base::Bytes seed(crypto_sign_SEEDBYTES, 7), pub(crypto_sign_PUBLICKEYBYTES),
      priv(crypto_sign_SECRETKEYBYTES);
  if (sodium_init() < 0 || crypto_sign_seed_keypair(pub.data(), priv.data(), seed.data()) != 0) {
    std::abort();
  }
  return priv;
}

const velt::ledger::Ledger& Held() {
  static const std::unique_ptr<velt::ledger::Ledger> led = [] {
    velt::base::Bytes key = Key();
    velt_event::Event g;
    g.address = "velt";
    g.verb = "velt.genesis";
    velt_event::Signed genesis = velt_event::Sign(g, key).value();
    auto out =
        std::make_unique<velt::ledger::Ledger>(velt::ledger::Ledger::New(genesis.raw).value());
    velt::frame::ID parent = genesis.id;
    for (int i = 0; i < kEvents; ++i) {
      velt_event::Event e;
      e.carrier = genesis.id;
      e.parents = {parent};
      e.address = "home/" + std::to_string(i);
      e.verb = "note";
      velt_event::Signed note = velt_event::Sign(e, key).value();
      Promise(out->Add(note.raw).state == velt::ledger::State::kAccepted, "the ledger is whole");
      parent = note.id;
    }
    return out;
  }();
  return *led;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  const velt::ledger::Ledger& led = Held();
  velt::base::Result<velt::frame::ID> found = velt::query::FindID(led, text);
  if (!found.ok()) {
    Promise(found.error().Message().starts_with("id: "), "a refusal says it is about the id");
    return 0;
  }
  std::string id = found->String();
  if (text.size() == id.size()) {
    Promise(
        std::equal(text.begin(), text.end(), id.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }),
        "a whole id is itself");
    return 0;
  }
  Promise(text.size() >= velt::query::kMinIDPrefix, "a start of four digits at least");
  Promise(led.StateOf(*found) == velt::ledger::State::kAccepted, "a start names an accepted event");
  Promise(
      std::equal(text.begin(), text.end(), id.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }),
      "the id begins with what was typed");
  return 0;
}
