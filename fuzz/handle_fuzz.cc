// Whole request lines handled by a daemon's server over a temporary carrier
// holding a few events, read-only so that nothing grows between inputs:
// every line gets one reply object with "ok", a failed reply has exactly
// "error" and "ok", and the reply's text is one line.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "carrier/carrier.h"
#include "daemon/server.h"
#include "ledger/ledger_test_util.h"
#include "promise.h"
#include "session/session.h"
#include "store/fs.h"

using velt::fuzz::Promise;
namespace base = velt::base;

namespace {

velt::daemon::Server& Serving() {
  static velt::daemon::Server* server = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velt-fuzz-XXXXXX").string();
    std::string dir = mkdtemp(tmpl.data());
    velt::ledger::testing::Key root = velt::ledger::testing::NewKey();
    velt::event::Signed genesis = velt::ledger::testing::Genesis(root);
    velt::ledger::testing::Act act{&genesis, {genesis.id}, std::nullopt};
    velt::event::Signed note = velt::ledger::testing::Write(act, root, "home");
    auto store = std::make_shared<velt::store::FS>(dir, base::Durable::kNo);
    std::map<std::string, base::Secret> keyring;
    keyring.emplace("root", base::Secret(root.priv));
    auto car = velt::carrier::Carrier::Create(store, base::AsBytes("fuzz"), genesis.id, keyring, 1)
                   .value();
    std::ignore = car.objects().Put(genesis.raw);
    std::ignore = car.objects().Put(note.raw);
    std::ignore = car.refs().Set(velt::carrier::BranchName::Main(), note.id);
    car.Close();
    auto session = velt::session::Live::Open(dir, base::AsBytes("fuzz")).value();
    return new velt::daemon::Server(std::move(session), velt::daemon::Options{true, false});
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line = velt::fuzz::Text(data, size);
  base::Json reply = Serving().Handle(line);
  Promise(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean(),
          "every reply is an object with ok");
  if (!reply["ok"].get<bool>()) {
    Promise(reply.size() == 2 && reply.contains("error") && reply["error"].is_string(),
            "a failed reply has exactly error and ok");
  }
  std::string text = velt::daemon::Server::Encode(reply);
  Promise(text.find('\n') == std::string::npos, "a reply is one line");
  return 0;
}
