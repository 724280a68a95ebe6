#include "session/session.h"

#include <algorithm>
#include <memory>

#include "base/quote.h"
#include "crypto/ed25519.h"
#include "session/keyfile.h"
#include "session/refresh.h"

namespace velt::session {

base::Result<std::vector<frame::ID>> allHeads(carrier::Carrier& car) {
  VELT_ASSIGN_OR_RETURN(auto refs, car.Refs());
  std::vector<frame::ID> heads;
  heads.reserve(refs.size());
  for (const auto& [name, id] : refs) {
    heads.push_back(id);
  }
  std::sort(heads.begin(), heads.end());
  return heads;
}

base::Result<carrier::Carrier> openCarrier(const std::string& dir, base::ByteView passphrase) {
  return carrier::Carrier::Open(std::make_shared<carrier::FS>(dir), passphrase);
}

base::Result<Session> openSession(const std::string& dir, base::ByteView passphrase,
                                  Access access) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, openCarrier(dir, passphrase));
  std::optional<carrier::Carrier::WriteLock> lock;
  if (access == Access::kWrite) {
    VELT_ASSIGN_OR_RETURN(lock, car.Lock());
  }
  VELT_ASSIGN_OR_RETURN(Refs refs, car.Refs());
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, LoadAt(car, refs));
  return Session(std::move(car), std::move(led), std::move(lock));
}

void Session::CloseForExit() {
  Close();
  // Reachable from here until the process ends, so never reported as lost.
  static ledger::Ledger* kept_until_exit = nullptr;
  delete kept_until_exit;
  kept_until_exit = new ledger::Ledger(std::move(led));
}

base::Result<std::vector<frame::ID>> Session::branchHead(const std::string& branch) {
  VELT_ASSIGN_OR_RETURN(std::optional<frame::ID> head, car.Ref(branch));
  return std::vector<frame::ID>{head.value_or(led.Genesis())};
}

base::Result<Session::Signer> Session::signer(const std::string& key_name,
                                              const std::string& root_key_file) {
  if (!root_key_file.empty()) {
    VELT_ASSIGN_OR_RETURN(base::Secret key, readKeyFile(root_key_file));
    base::ByteView public_half = crypto::PublicHalf(key.view());
    if (!std::equal(public_half.begin(), public_half.end(), led.Root().begin(), led.Root().end())) {
      return base::Error::New("key file is not this ledger's root key");
    }
    return Signer{std::move(key), std::nullopt};
  }
  if (!key_name.empty() && key_name != "root") {
    std::optional<base::Secret> key = car.Secret("key:" + key_name);
    if (!key.has_value()) {
      return base::Errorf("key {} is not in this carrier", base::Quote(key_name));
    }
    std::optional<base::Secret> authority = car.Secret("authority:" + key_name);
    if (!authority.has_value()) {
      return base::Errorf("no authority recorded for key {}", base::Quote(key_name));
    }
    VELT_ASSIGN_OR_RETURN(frame::ID id, frame::ParseID(base::AsText(authority->view())));
    return Signer{std::move(*key), id};
  }
  std::optional<base::Secret> root = car.Secret("root");
  if (!root.has_value()) {
    return base::Error::New("root key is not in this carrier (cold mode); pass --root-key FILE");
  }
  return Signer{std::move(*root), std::nullopt};
}

base::Error Session::commit(const event::Signed& signed_event, const std::string& branch) {
  if (!branch.empty()) {
    VELT_TRY(carrier::CheckBranchName(branch));
  }
  ledger::Ledger::Added added = led.Add(signed_event.raw);
  if (added.err) {
    return added.err;
  }
  if (added.state != ledger::State::kAccepted) {
    return base::Error::Wrap(added.state == ledger::State::kRejected ? kRejected : kPending,
                             fmt::format("event {}; not stored", ledger::String(added.state)));
  }
  VELT_TRY(car.Put(signed_event.raw).err);
  if (!branch.empty()) {
    VELT_TRY(car.SetRef(branch, signed_event.id));
  }
  return {};
}

}  // namespace velt::session
