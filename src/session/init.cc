#include "session/init.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "base/io.h"
#include "crypto/ed25519.h"
#include "event/grant.h"
#include "event/names.h"
#include "ledger/ledger.h"
#include "oracle/oracle.h"
#include "session/keyfile.h"

namespace velt::session {

namespace {

// Undoes what a new ledger made unless told to keep it: its carrier's two
// names (only once this call made velt.json, never another's), the folders
// it created, the cold key file.
class Undo {
 public:
  ~Undo() {
    if (kept_) {
      return;
    }
    std::error_code ignored;
    if (carrier_made_) {
      std::filesystem::remove_all(std::filesystem::path(dir_) / carrier::kStoreDir, ignored);
      std::filesystem::remove(std::filesystem::path(dir_) / carrier::kDescriptorName, ignored);
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      ::rmdir(it->c_str());  // only while empty
    }
    if (!key_file_.empty()) {
      ::unlink(key_file_.c_str());
    }
  }
  void keep() { kept_ = true; }

  std::string dir_;
  std::vector<std::string> folders_;
  std::string key_file_;
  bool carrier_made_ = false;

 private:
  bool kept_ = false;
};

}  // namespace

base::Result<Created> CreateLedger(const std::string& dir, base::ByteView passphrase,
                                   const std::string& message, const std::string& cold_path) {
  if (passphrase.empty()) {
    return base::Error::New("carrier: empty passphrase is not allowed");
  }
  if (!cold_path.empty() && base::Exists(cold_path)) {
    return base::Errorf("{} already exists; refusing to overwrite a key file", cold_path);
  }
  VELT_ASSIGN_OR_RETURN(base::Secret root, crypto::Ed25519Generate());
  oracle::Observation seen = oracle::Observe(oracle::Default());
  event::Event first;
  first.address = event::kCoreAddress;
  first.verb = event::kVerbGenesis;
  first.payload = base::ToBytes(message);
  first.attest = std::move(seen.attest);
  VELT_ASSIGN_OR_RETURN(event::Signed genesis, event::SignFresh(std::move(first), root.view()));
  std::map<std::string, base::Secret> keyring;
  if (cold_path.empty()) {
    keyring.emplace("root", root.Copy());
  }

  Undo undo;
  undo.dir_ = dir;
  VELT_TRY(base::MakeDirs(dir, 0700, &undo.folders_));
  if (!cold_path.empty()) {
    // The root key's only copy goes to its file before the carrier exists,
    // and the file goes again unless the carrier comes to hold the genesis.
    VELT_TRY(writeKeyFile(cold_path, root.view()));
    undo.key_file_ = cold_path;
  }
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car,
                        carrier::Carrier::Create(std::make_shared<carrier::FS>(dir), passphrase,
                                                 genesis.id, keyring));
  undo.carrier_made_ = true;
  {
    VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, car.Lock());
    VELT_TRY(car.Put(genesis.raw).err);
    VELT_TRY(car.SetRef("main", genesis.id));
  }
  undo.keep();
  return Created{std::move(car), std::move(genesis), std::move(root), std::move(seen.warnings)};
}

base::Result<Device> EntrustDevice(Created& made) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, made.car.Lock());
  VELT_ASSIGN_OR_RETURN(base::Secret device, crypto::Ed25519Generate());
  event::Grant grant;
  base::ByteView device_public = crypto::PublicHalf(device.view());
  grant.subject.assign(device_public.begin(), device_public.end());
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  oracle::Observation seen = oracle::Observe(oracle::Default());
  event::Event e;
  e.carrier = made.genesis.id;
  e.parents = {made.genesis.id};
  e.address = event::kCoreAddress;
  e.verb = event::kVerbGrant;
  e.payload = std::move(payload);
  e.attest = std::move(seen.attest);
  VELT_ASSIGN_OR_RETURN(event::Signed signed_grant,
                        event::SignFresh(std::move(e), made.root.view()));
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, ledger::Ledger::New(made.genesis.raw));
  ledger::Ledger::Added added = led.Add(signed_grant.raw);
  if (added.state != ledger::State::kAccepted || added.err) {
    return base::Errorf("device grant not accepted: {} {}", ledger::String(added.state),
                        added.err ? added.err.Message() : "<nil>");
  }
  VELT_TRY(made.car.Put(signed_grant.raw).err);
  VELT_TRY(made.car.SetRef("main", signed_grant.id));
  std::map<std::string, base::Secret> entries;
  entries.emplace("key:device", device.Copy());
  entries.emplace("authority:device", base::Secret(base::AsBytes(signed_grant.id.String())));
  VELT_TRY(made.car.SetSecrets(entries));
  return Device{Recorded{std::move(signed_grant), std::move(seen.warnings)},
                base::Bytes(device_public.begin(), device_public.end())};
}

}  // namespace velt::session
