#include "session/init.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "base/io.h"
#include "base/path.h"
#include "carrier/inside.h"
#include "crypto/ed25519.h"
#include "event/grant.h"
#include "event/names.h"
#include "keys/key_file.h"
#include "ledger/ledger.h"
#include "oracle/oracle.h"
#include "store/fs.h"
#include "store/open.h"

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

// Refuses a new carrier's folder inside another carrier: among its files it
// would be taken for the other's own, and its own files would be lost to it.
// The folder itself a carrier is left to the carrier's own refusal.
base::Error refuseInsideCarrier(const std::string& dir) {
  VELT_ASSIGN_OR_RETURN(std::string abs, base::Absolute(dir));
  VELT_ASSIGN_OR_RETURN(carrier::Inside in, carrier::InsideCarrier(abs));
  if (in.store_dir) {
    return base::Errorf(
        "{} is inside a carrier's own .velt folder; a new carrier is never made there", abs);
  }
  if (!in.carrier.empty() && in.carrier != in.real) {
    return base::Errorf(
        "{} is inside the carrier at {}; a new carrier is never made inside another", abs,
        in.carrier);
  }
  return {};
}

}  // namespace

base::Result<Created> CreateLedger(const std::string& dir, base::ByteView passphrase,
                                   const std::string& message, const std::string& cold_path) {
  if (passphrase.empty()) {
    return base::Error::New("carrier: empty passphrase is not allowed");
  }
  VELT_TRY(refuseInsideCarrier(dir));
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
    VELT_TRY(keys::writeKeyFile(cold_path, root.view()));
    undo.key_file_ = cold_path;
  }
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, carrier::Carrier::Create(store::Open(dir), passphrase,
                                                                       genesis.id, keyring));
  undo.carrier_made_ = true;
  {
    VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, car.lock().Take());
    VELT_TRY(car.objects().Put(genesis.raw).err);
    VELT_TRY(car.refs().Set(carrier::BranchName::Main(), genesis.id));
  }
  VELT_ASSIGN_OR_RETURN(Live live, Live::Adopt(std::move(car)));
  undo.keep();
  return Created{std::move(live), std::move(genesis), std::move(root), std::move(seen.warnings)};
}

base::Result<Device> EntrustDevice(Created& made) {
  // The whole ledger and every ordinary verb.
  VELT_ASSIGN_OR_RETURN(Recorded grant,
                        Entrust(made.live, "device", event::Grant{},
                                keys::Signer{made.root.Copy(), std::nullopt}, "main"));
  VELT_ASSIGN_OR_RETURN(event::Grant granted, event::DecodeGrant(grant.event.event.payload));
  return Device{std::move(grant), std::move(granted.subject)};
}

}  // namespace velt::session
