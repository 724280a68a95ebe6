#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "base/file.h"
#include "carrier/carrier.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/keyfile.h"
#include "cli/passphrase.h"
#include "cli/stamp.h"
#include "crypto/ed25519.h"
#include "event/event.h"
#include "event/grant.h"
#include "event/names.h"
#include "ledger/ledger.h"

namespace velt::cli {

namespace {

// Removes a just-written key file unless told to keep it: a cold root key
// must never outlive a failed init without a carrier that needs it, nor be
// lost when the carrier does need it.
class KeyFileGuard {
 public:
  explicit KeyFileGuard(std::string path) : path_(std::move(path)) {}
  ~KeyFileGuard() {
    if (!path_.empty() && !keep_) {
      ::unlink(path_.c_str());
    }
  }
  KeyFileGuard(const KeyFileGuard&) = delete;
  KeyFileGuard& operator=(const KeyFileGuard&) = delete;
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

base::ByteView publicHalf(const base::Secret& key) {
  return key.view().last(crypto::kPublicKeySize);
}

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

// The device grant of a cold carrier: the whole ledger, every ordinary verb.
base::Result<event::Signed> deviceGrant(const event::Signed& genesis, const base::Secret& root,
                                        const base::Secret& device) {
  event::Grant grant;
  base::ByteView device_public = publicHalf(device);
  grant.subject.assign(device_public.begin(), device_public.end());
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  event::Event e;
  e.carrier = genesis.id;
  e.parents = {genesis.id};
  e.address = event::kCoreAddress;
  e.verb = event::kVerbGrant;
  e.payload = std::move(payload);
  e.attest = stamp();
  return event::SignFresh(std::move(e), root.view());
}

}  // namespace

base::Error runInit(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("init", args));
  FlagSet& fs = cf.flags;
  fs.String("message", "", "text of the first event");
  fs.String("cold", "", "write the root key to this file and keep it out of the carrier");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  const std::string& message = fs.Str("message");
  const std::string& cold = fs.Str("cold");
  if (message.empty()) {
    return base::Error::New("--message is required: the first page is not left blank");
  }
  if (!cold.empty() && base::Exists(cold)) {
    return base::Errorf("{} already exists; refusing to overwrite a key file", cold);
  }
  VELT_TRY(base::MakeDirs(cf.dir, 0700));

  VELT_ASSIGN_OR_RETURN(base::Secret root, crypto::Ed25519Generate());
  event::Event first;
  first.address = event::kCoreAddress;
  first.verb = event::kVerbGenesis;
  first.payload = base::ToBytes(message);
  first.attest = stamp();
  VELT_ASSIGN_OR_RETURN(event::Signed genesis, event::SignFresh(std::move(first), root.view()));

  std::map<std::string, base::Secret> keyring;
  base::Secret device;
  std::optional<KeyFileGuard> cold_key;
  if (cold.empty()) {
    keyring.emplace("root", root.Copy());
  } else {
    VELT_ASSIGN_OR_RETURN(device, crypto::Ed25519Generate());
    // The root key's only copy goes to its file before the carrier exists,
    // and the file goes again unless the carrier comes to hold the genesis.
    VELT_TRY(writeKeyFile(cold, root.view()));
    cold_key.emplace(cold);
  }

  VELT_ASSIGN_OR_RETURN(carrier::Carrier car,
                        carrier::Carrier::Create(std::make_shared<carrier::FS>(cf.dir), pass.view(),
                                                 genesis.id, keyring));
  VELT_TRY(car.Put(genesis.raw).err);
  VELT_TRY(car.SetRef("main", genesis.id));
  if (cold_key.has_value()) {
    cold_key->keep();
  }
  print(fmt::format("carrier    {}\nanchor     {}\nroot key   {}\nbranch     main\n", cf.dir,
                    genesis.id.String(), base::Hex(publicHalf(root))));
  if (cold.empty()) {
    return {};
  }

  VELT_ASSIGN_OR_RETURN(event::Signed grant, deviceGrant(genesis, root, device));
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, ledger::Ledger::New(genesis.raw));
  ledger::Ledger::Added added = led.Add(grant.raw);
  if (added.state != ledger::State::kAccepted || added.err) {
    return base::Errorf("device grant not accepted: {} {}", ledger::String(added.state),
                        added.err ? added.err.Message() : "<nil>");
  }
  VELT_TRY(car.Put(grant.raw).err);
  VELT_TRY(car.SetRef("main", grant.id));
  std::map<std::string, base::Secret> entries;
  entries.emplace("key:device", device.Copy());
  entries.emplace("authority:device", base::Secret(base::AsBytes(grant.id.String())));
  VELT_TRY(car.SetSecrets(pass.view(), entries));
  print(
      fmt::format("device key {}  (use --key device)\ncold root  {}\n\n"
                  "The root key is NOT in this carrier. Move that file to separate\n"
                  "media. You need it only to grant or revoke: --root-key FILE.\n",
                  base::Hex(publicHalf(device)), cold));
  return {};
}

}  // namespace velt::cli
