// Serving a real server on a real socket with its limits made small: the
// cap on connections, the idle timeout, a connection no task can be started
// for, and a Serve that returns only when every connection it started has
// ended.
#include "daemon/listen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "carrier/carrier.h"
#include "daemon/client_test_util.h"
#include "ledger/ledger_test_util.h"
#include "store/fs.h"

namespace velt::daemon {
namespace {

namespace lt = ledger::testing;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using daemon::testing::Client;

const base::ByteView kPass = base::AsBytes("pass");

bool Served(const std::string& reply) { return reply.find(R"("ok":true)") != std::string::npos; }

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velt-listen-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    std::string dir = tmp_ + "/c";
    std::filesystem::create_directory(dir);
    lt::Key root = lt::NewKey();
    event::Signed genesis = lt::Genesis(root);
    {
      std::map<std::string, base::Secret> keyring;
      keyring.emplace("root", base::Secret(root.priv));
      auto store = std::make_shared<store::FS>(dir, base::Durable::kNo);
      carrier::Carrier car = carrier::Carrier::Create(store, kPass, genesis.id, keyring, 1).value();
      ASSERT_FALSE(car.objects().Put(genesis.raw).err);
      ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), genesis.id));
    }
    server_.emplace(session::Live::Open(dir, kPass).value(), Options{});
    sock_ = tmp_ + "/s";
  }
  void TearDown() override {
    if (serving_.valid()) {
      Stop();
    }
    std::filesystem::remove_all(tmp_);
  }

  void Start(ServeOptions options) {
    base::Result<Listener> listening = Listen(sock_);
    ASSERT_TRUE(listening.ok()) << listening.error().Message();
    listener_.emplace(std::move(listening).value());
    serving_ = std::async(std::launch::async, [this, options] {
      return Serve(*listener_, *server_, options).Message();
    });
  }
  // Shuts the listener down and waits (a bounded while) for Serve to
  // return; false when it did not.
  bool Stop() {
    listener_->Shutdown();
    if (serving_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "Serve has not returned";
      return false;
    }
    EXPECT_EQ(serving_.get(), "");
    listener_->Close();
    return true;
  }

  std::string tmp_;
  std::string sock_;
  std::optional<Server> server_;
  std::optional<Listener> listener_;
  std::future<std::string> serving_;
};

TEST_F(Serving, ReturnsOnlyWhenEveryConnectionHasEnded) {
  Start({});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(sock_, 5));
    ASSERT_TRUE(Served(clients.back()->Ask(R"({"op":"status"})")));
  }
  // Half a request, which serving's end must not take for a whole one.
  clients[0]->Send(R"({"op":"status"})");
  auto began = Clock::now();
  ASSERT_TRUE(Stop());
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
  for (auto& c : clients) {
    EXPECT_EQ(c->Line(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(sock_));
}

TEST_F(Serving, APeerThatReadsNothingDoesNotHoldServingUp) {
  Start({});
  Client deaf(sock_, 5);
  ASSERT_TRUE(Served(deaf.Ask(R"({"op":"status"})")));
  // Requests until the daemon reads no more for a while: the replies have
  // filled the other way and the connection's task waits to write them.
  std::string many;
  for (int i = 0; i < 100; ++i) {
    many += R"({"op":"log"})"
            "\n";
  }
  int stuck = 0;
  for (auto until = Clock::now() + std::chrono::seconds(20); stuck < 10 && Clock::now() < until;) {
    if (deaf.SendNow(many)) {
      stuck = 0;
    } else {
      ++stuck;
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  ASSERT_EQ(stuck, 10);
  auto began = Clock::now();
  ASSERT_TRUE(Stop());
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(8));
}

TEST_F(Serving, OneConnectionOverTheCapIsTurnedAwayWithAFailedReply) {
  Start({.max_connections = 2});
  Client first(sock_, 5);
  Client second(sock_, 5);
  ASSERT_TRUE(Served(first.Ask(R"({"op":"status"})")));
  ASSERT_TRUE(Served(second.Ask(R"({"op":"status"})")));
  Client third(sock_, 5);
  ASSERT_TRUE(third.connected());
  EXPECT_EQ(third.Ask(R"({"op":"status"})"),
            R"({"error":"too many connections: this daemon serves at most 2 at once; try again )"
            R"(when one has ended","ok":false})");
  EXPECT_EQ(third.Line(), "");
  // The ones served go on; once one ends, its place is free again.
  EXPECT_TRUE(Served(first.Ask(R"({"op":"status"})")));
  second.Close();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    again = Served(Client(sock_, 5).Ask(R"({"op":"status"})"));
    if (!again) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  EXPECT_TRUE(again);
}

TEST_F(Serving, AConnectionSilentPastTheIdleTimeoutIsClosed) {
  Start({.idle_timeout = milliseconds(300)});
  Client silent(sock_, 5);
  Client talking(sock_, 5);
  auto began = Clock::now();
  // One that keeps asking stays served all the while.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Served(talking.Ask(R"({"op":"status"})"))) << i;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(silent.Line(),
            R"({"error":"no request for 300 ms; the connection is closed","ok":false})");
  EXPECT_GE(Clock::now() - began, milliseconds(300));
  EXPECT_EQ(silent.Line(), "");
  EXPECT_TRUE(Served(talking.Ask(R"({"op":"status"})")));
}

TEST_F(Serving, AConnectionNoTaskCanBeStartedForIsTurnedAwayAndServingGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory leaves no address space to limit";
#endif
  // A process of its own whose address space is then filled with tasks
  // that wait for ever, until no more can be started: a little memory is
  // left, and no room for another task's stack.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    base::Result<Listener> listening = Listen(sock_);
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32 << 20);
    rlimit as{room, room};
    int never[2];
    std::vector<std::thread> waiting;
    waiting.reserve(4096);
    if (!listening.ok() || ::pipe(never) != 0 || ::setrlimit(RLIMIT_AS, &as) != 0) {
      ::_exit(2);
    }
    for (size_t i = 0; i < waiting.capacity(); ++i) {
      try {
        waiting.emplace_back([fd = never[0]] {
          char c;
          (void)::read(fd, &c, 1);
        });
      } catch (const std::exception&) {
        break;
      }
    }
    ::_exit(Serve(*listening, *server_, {}) ? 1 : 0);
  }
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = Client(sock_, 5).connected();
    if (!up) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  std::string first = Client(sock_, 5).Ask(R"({"op":"status"})");
  std::string second = Client(sock_, 5).Ask(R"({"op":"status"})");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the serving process ended by itself: " << status;
  for (const std::string& reply : {first, second}) {
    EXPECT_TRUE(reply.starts_with(R"({"error":"cannot serve this connection now: )") &&
                reply.ends_with(R"(","ok":false})"))
        << reply;
  }
}

}  // namespace
}  // namespace velt::daemon
