// A server brought up to date after another process wrote must answer as a
// server opened afresh on the same carrier would, whether it read back only
// what moved or had to load everything again.
#include "daemon/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "carrier/carrier.h"
#include "ledger/ledger_test_util.h"
#include "store/fs.h"

namespace velt::daemon {
namespace {

namespace lt = ledger::testing;

const base::ByteView kPass = base::AsBytes("pass");

struct Fixture {
  std::string dir;
  lt::Key root = lt::NewKey();
  lt::Key helper = lt::NewKey();
  event::Signed genesis = lt::Genesis(root);

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velt-server-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::map<std::string, base::Secret> keyring;
    keyring.emplace("root", base::Secret(root.priv));
    carrier::Carrier car = outsideCreate(keyring);
    EXPECT_FALSE(car.objects().Put(genesis.raw).err);
    EXPECT_FALSE(car.refs().Set(carrier::BranchName::Main(), genesis.id));
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  carrier::Carrier outsideCreate(const std::map<std::string, base::Secret>& keyring) {
    auto store = std::make_shared<store::FS>(dir, base::Durable::kNo);
    return carrier::Carrier::Create(store, kPass, genesis.id, keyring, 1).value();
  }
  // Another process's view of the carrier.
  carrier::Carrier outside() {
    auto store = std::make_shared<store::FS>(dir, base::Durable::kNo);
    return carrier::Carrier::Open(store, kPass).value();
  }
  std::unique_ptr<Server> serve() {
    auto s = session::Live::Open(dir, kPass).value();
    return std::make_unique<Server>(std::move(s), Options{true, false});
  }
};

// The replies that show the whole ledger: its order, its counts by state,
// its heads, branches and live grants.
std::string View(Server& s) {
  return Server::Encode(s.Handle(R"({"op":"status"})")) + "\n" +
         Server::Encode(s.Handle(R"({"op":"log"})"));
}

void Store(carrier::Carrier& car, const std::vector<const event::Signed*>& events) {
  for (const event::Signed* e : events) {
    ASSERT_FALSE(car.objects().Put(e->raw).err);
  }
}

TEST(ServerRefresh, ReadsBackWhatMovedAndAgreesWithAFreshLoad) {
  Fixture f;
  auto server = f.serve();
  View(*server);

  // Outside: a grant, a write under it, a side branch, a revoke, a write by
  // the revoked key (rejected) and a merge of the two branches.
  lt::Act at{&f.genesis, {f.genesis.id}, std::nullopt};
  event::Signed grant = lt::GrantTo(at, f.root, f.helper, "notes");
  event::Signed by_helper = lt::Write({&f.genesis, {grant.id}, grant.id}, f.helper, "notes/a");
  event::Signed side = lt::Write({&f.genesis, {grant.id}, std::nullopt}, f.root, "side");
  event::Signed revoke = lt::RevokeOf({&f.genesis, {by_helper.id}, std::nullopt}, f.root, grant.id);
  event::Signed late =
      lt::Write({&f.genesis, {revoke.id}, grant.id}, f.helper, "notes/b", "note", "late");
  event::Signed merge = lt::MergeOf({&f.genesis, {late.id, side.id}, std::nullopt}, f.root);
  {
    carrier::Carrier car = f.outside();
    Store(car, {&grant, &by_helper, &side, &revoke, &late});
    ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), late.id));
    ASSERT_FALSE(car.refs().Set(carrier::BranchName::Check("side").value(), side.id));
  }
  server->Handle(R"({"op":"status"})");
  EXPECT_EQ(server->refreshed_events(), 5u);
  std::string after_first = View(*server);
  EXPECT_EQ(after_first, View(*f.serve()));
  EXPECT_NE(after_first.find(R"("rejected":1)"), std::string::npos) << after_first;

  {
    carrier::Carrier car = f.outside();
    Store(car, {&merge});
    ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), merge.id));
  }
  server->Handle(R"({"op":"status"})");
  EXPECT_EQ(server->refreshed_events(), 1u);
  EXPECT_EQ(View(*server), View(*f.serve()));
  EXPECT_EQ(server->full_loads(), 0u);
}

TEST(ServerRefresh, AnOldHeadNoLongerReachedStaysAsAHeadOfItsOwn) {
  Fixture f;
  lt::Act at{&f.genesis, {f.genesis.id}, std::nullopt};
  event::Signed a = lt::Write(at, f.root, "a");
  event::Signed b = lt::Write({&f.genesis, {a.id}, std::nullopt}, f.root, "b");
  event::Signed c = lt::Write(at, f.root, "c");
  {
    carrier::Carrier car = f.outside();
    Store(car, {&a, &b});
    ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), b.id));
  }
  auto server = f.serve();
  View(*server);
  {
    // main moves to an event beside its old head: b is no longer reached,
    // yet stored, and stays a head.
    carrier::Carrier car = f.outside();
    Store(car, {&c});
    ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), c.id));
  }
  std::string view = View(*server);
  EXPECT_EQ(server->full_loads(), 0u);
  EXPECT_EQ(view, View(*f.serve()));
  EXPECT_NE(view.find(b.id.String()), std::string::npos);
}

}  // namespace
}  // namespace velt::daemon
