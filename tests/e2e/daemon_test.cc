// The daemon over a real Unix socket: the envelope, every operation, the
// harness and receipt rituals, the modes, outside writes, and shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "daemon/client_test_util.h"
#include "event/event.h"
#include "keys/key_file.h"
#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using daemon::testing::Client;
using nlohmann::json;

Options Pass() { return WithPassphrase("correct horse"); }

// A fresh carrier and socket path for each test, with no daemon until the test calls Start, so
// that a test can prepare the carrier or choose flags first. Stop needs a daemon started before
// it. Since Stop empties `daemon_`, one test can run several daemons in turn on the same carrier.
class Daemon : public ::testing::Test {
 protected:
  // init leaves one accepted event, the genesis; the counts of accepted events in the tests below
  // start from that 1.
  void SetUp() override {
    dir_ = tmp_ / "c";
    sock_ = tmp_ / "s.sock";
    Outcome init = Velt({"init", dir_, "--message", "first page"}, Pass());
    ASSERT_EQ(init.status, 0) << init.err;
  }
  void Start(std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"daemon", dir_, "--socket", sock_};
    args.insert(args.end(), flags.begin(), flags.end());
    daemon_.emplace(args, Pass());
    // Waits for the daemon to answer, so that a test's first request does not race its startup; if
    // it does not come up, its stderr is shown.
    ASSERT_TRUE(daemon::testing::AwaitDaemon(sock_)) << daemon_->Err();
  }
  Outcome Stop() {
    // The outcome is taken before the reset, as the tests read the daemon's stderr and status from
    // it after the process is gone.
    Outcome o = daemon_->Stop(SIGINT);
    daemon_.reset();
    return o;
  }
  // Opens a new connection for each request, so what one request leaves behind for the next is
  // held by the daemon and not by the connection.
  json Ask(const json& request) { return Client(sock_).AskJSON(request); }
  // The root key, for events signed outside the daemon.
  base::Secret RootKey() {
    std::string file = tmp_ / "root.key";
    // Exported on the first call and read back from the file on later ones, as Signed asks for the
    // key each time.
    if (!fs::exists(file)) {
      EXPECT_EQ(Velt({"keys", dir_, "--export", "root", "--out", file}, Pass()).status, 0);
    }
    return keys::readKeyFile(file).value();
  }
  // An event signed by the root key on top of `parent`.
  event::Signed Signed(const std::string& anchor, const std::string& parent,
                       const std::string& address) {
    event::Event e;
    // The anchor, which is the genesis id, names the carrier; it is also the parent to pass for an
    // event that stands directly on the genesis.
    e.carrier = frame::ParseID(anchor).value();
    e.parents = {frame::ParseID(parent).value()};
    e.address = address;
    e.verb = "note";
    // Signing sends nothing: the daemon first hears of the event when a test appends its `raw`
    // bytes, which lets tests deliver events out of order.
    return event::SignFresh(std::move(e), RootKey().view()).value();
  }

  TempDir tmp_;
  std::string dir_;
  std::string sock_;
  std::optional<Running> daemon_;
};

// One connection carries the requests up to the overlong line, which shows that a failed request
// does not end it.
TEST_F(Daemon, TheEnvelopeAnswersEveryLineWithOneReply) {
  Start();
  Client c(sock_);
  ASSERT_TRUE(c.connected());
  json status = json::parse(c.Ask("{\"op\":\"status\"}"));
  EXPECT_EQ(status["ok"], true);
  for (const char* key : {"anchor", "root", "accepted", "rejected", "pending", "heads", "branches",
                          "copies", "grants", "unnamed", "waiting", "missing"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }
  EXPECT_EQ(status["grants"], json::array());
  // A blank line gets no reply; CR LF is served; case does not matter.
  c.Send("\n\r\n");
  // Had one of the blank lines been answered, this would read that answer in place of its own, and
  // the replies after it would be off by one.
  EXPECT_EQ(json::parse(c.Ask("{\"OP\":\"status\"}\r"))["ok"], true);
  std::string unknown = c.Ask("{\"op\":\"nope\"}");
  // Compared as text, which also pins the order of the keys: the json library sorts them, so
  // "error" stands before "ok".
  EXPECT_EQ(unknown,
            "{\"error\":\"unknown op \\\"nope\\\"; the ops are status, log, get, announce, bind, "
            "bound, answer, intent, outcome, receipts, append, write\",\"ok\":false}");
  // A line of spaces is a bad request, unlike the empty line above, which gets no reply. The
  // others are broken by syntax, by not being an object, by a field of the wrong type, or by a
  // second value after the first.
  for (const char* bad : {"not json", "  ", "[1]", "{\"op\":7}", "{\"op\":\"log\",\"limit\":\"1\"}",
                          "{\"op\":\"status\"} {}"}) {
    SCOPED_TRACE(bad);
    json reply = json::parse(c.Ask(bad));
    // Just "error" and "ok": a failure carries no half-made result.
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("bad request: ")) << reply;
  }
  // null is taken as a request that names no op, so it fails as an unknown op and not as a bad
  // request. The 14 characters compared end with the semicolon, before the list of ops.
  EXPECT_EQ(json::parse(c.Ask("null"))["error"].get<std::string>().substr(0, 14),
            "unknown op \"\";");
  // The connection goes on after failures; a line over the limit ends it.
  EXPECT_EQ(json::parse(c.Ask("{\"op\":\"status\"}"))["ok"], true);
  // 70000 spaces pass the limit of 65535, so the length is what is reported, where a short line of
  // spaces is a bad request.
  json too_long = json::parse(c.Ask(std::string(70000, ' ')));
  EXPECT_EQ(too_long["error"], "request line too long: the limit is 65535 bytes");
  // An empty line here means that nothing more came after the error: the connection has ended.
  EXPECT_EQ(c.Line(), "");
  // The daemon is still up for others.
  EXPECT_EQ(Ask({{"op", "status"}})["ok"], true);
}

TEST_F(Daemon, WriteLogGetAndAnnounce) {
  Start();
  // Neither branch nor verb nor message is given; the branch falls back to main.
  json w = Ask({{"op", "write"}, {"address", "home"}});
  ASSERT_EQ(w["ok"], true) << w;
  EXPECT_EQ(w["branch"], "main");
  EXPECT_EQ(w["state"], "accepted");
  json both = Ask({{"op", "write"},
                   {"address", "home"},
                   {"message", "m"},
                   {"payload", "cGF5"},
                   {"verb", "todo"}});
  ASSERT_EQ(both["ok"], true) << both;
  // The two refused writes, for a bad payload and for a bad branch name, must leave no event; the
  // count of the log below would show one.
  json bad = Ask({{"op", "write"}, {"address", "home"}, {"payload", "%%%"}});
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("payload: ")) << bad;
  EXPECT_EQ(Ask({{"op", "write"}, {"address", "home"}, {"branch", "a/b"}})["error"],
            "carrier: bad branch name \"a/b\"");

  json log = Ask({{"op", "log"}});
  // The genesis and the two good writes. The log runs from oldest to newest, so index 0 is the
  // genesis and index 1 the write without a payload.
  ASSERT_EQ(log["events"].size(), 3u);
  EXPECT_EQ(log["events"][0]["parents"], json::array());
  EXPECT_FALSE(log["events"][1].contains("payload"));
  // The limit keeps the newest events, not the first ones of the log.
  json newest = Ask({{"op", "log"}, {"limit", 1}})["events"];
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["payload"], "cGF5");
  EXPECT_EQ(newest[0]["verb"], "todo");
  EXPECT_EQ(newest[0]["attest"].size(), 2u);
  // A limit above the number of events gives them all and is no error.
  EXPECT_EQ(Ask({{"op", "log"}, {"limit", 10}})["events"].size(), 3u);
  // A branch without a reference starts at the genesis and gets one.
  json side = Ask({{"op", "write"}, {"address", "work"}, {"branch", "side"}});
  ASSERT_EQ(side["ok"], true) << side;
  json events = Ask({{"op", "log"}})["events"];
  // Looked up by id, so the test does not depend on where an event of another branch is placed in
  // the log. Its parent is the genesis, though main has moved on by two events.
  for (const json& e : events) {
    if (e["id"] == side["id"]) {
      EXPECT_EQ(e["parents"], json::array({events[0]["id"]}));
    }
  }
  EXPECT_EQ(Ask({{"op", "status"}})["branches"]["side"], side["id"]);

  json got = Ask({{"op", "get"}, {"id", w["id"]}});
  EXPECT_EQ(got["state"], "accepted");
  EXPECT_EQ(Ask({{"op", "get"}, {"id", std::string(64, 'a')}})["error"], "not found");
  // One digit short of an id: reported as malformed, where a well-formed id that is not held is
  // "not found".
  EXPECT_TRUE(
      Ask({{"op", "get"}, {"id", std::string(63, 'a')}})["error"].get<std::string>().starts_with(
          "id: "));
  json a = Ask({{"op", "announce"}});
  // The announcement is sent as hex, two digits for a byte, so its length halved is the number of
  // bytes.
  EXPECT_EQ(a["bytes"], a["announcement"].get<std::string>().size() / 2);
  // The genesis, two writes on main and one on side make 4: the count covers both branches.
  EXPECT_NE(a["text"].get<std::string>().find(" count=4 address="), std::string::npos);
  Stop();
  EXPECT_EQ(Velt({"verify", dir_}, Pass()).status, 0);
}

TEST_F(Daemon, AppendedEventsAreStoredBeforeAnyReferenceNamesThem) {
  // Appending takes events signed elsewhere, so it must work in a daemon that signs nothing
  // itself.
  Start({"--no-sign"});
  std::string anchor = Ask({{"op", "status"}})["anchor"];
  event::Signed parent = Signed(anchor, anchor, "home");
  event::Signed child = Signed(anchor, parent.id.String(), "home/kitchen");
  // The child first: held pending, not stored.
  json early = Ask({{"op", "append"}, {"raw", base::Hex(child.raw)}});
  EXPECT_EQ(early["error"], "event pending; not stored: an ancestor has not arrived");
  // The parent's arrival also lets in the child held since the request before, which is not sent
  // again.
  json appended = Ask({{"op", "append"}, {"raw", base::Hex(parent.raw)}});
  ASSERT_EQ(appended["ok"], true) << appended;
  json status = Ask({{"op", "status"}});
  // The genesis, the parent and the child.
  EXPECT_EQ(status["accepted"], 3);
  // The reference names the child, although the append that succeeded was the parent's: it moves
  // to the end of what was accepted, once that is stored.
  EXPECT_EQ(status["branches"]["delivered"], child.id.String());
  // Held across requests while what moved the object folders is only what
  // this daemon stored itself.
  event::Signed third = Signed(anchor, child.id.String(), "home/hall");
  // Sent before its parent `third`, to repeat the wait now that the daemon has stored events of
  // its own.
  event::Signed fourth = Signed(anchor, third.id.String(), "home/hall");
  EXPECT_EQ(Ask({{"op", "append"}, {"raw", base::Hex(fourth.raw)}})["error"],
            "event pending; not stored: an ancestor has not arrived");
  // Asked on another connection: the held event outlives the request that brought it.
  EXPECT_EQ(Ask({{"op", "status"}})["pending"], 1);
  ASSERT_EQ(Ask({{"op", "append"}, {"raw", base::Hex(third.raw)}})["ok"], true);
  status = Ask({{"op", "status"}});
  // The 3 from before, with the third and the fourth event let in together.
  EXPECT_EQ(status["accepted"], 5);
  EXPECT_EQ(status["branches"]["delivered"], fourth.id.String());
  EXPECT_EQ(Ask({{"op", "append"}, {"raw", "zz"}})["error"].get<std::string>().substr(0, 5),
            "raw: ");
  EXPECT_EQ(Ask({{"op", "write"}, {"address", "a"}})["error"],
            "signing disabled; use append with pre-signed bytes");
  Stop();
  // Every reference names a stored event: the carrier opens and verifies.
  Outcome verify = Velt({"verify", dir_}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.err;
  // A separate velt process reads the carrier from disk and finds the same 5, so the events that
  // had been held were stored too and not just counted in memory.
  EXPECT_NE(verify.out.find("events    5 accepted"), std::string::npos) << verify.out;
}

TEST_F(Daemon, OutsideWritesAreSeenAndTheirKeysUsable) {
  Start();
  ASSERT_EQ(Velt({"write", dir_, "--address", "outside", "--message", ""}, Pass()).status, 0);
  // The genesis and the event velt wrote while the daemon was running; no restart is needed to see
  // it.
  EXPECT_EQ(Ask({{"op", "status"}})["accepted"], 2);
  ASSERT_EQ(Velt({"grant", dir_, "--to", "alice"}, Pass()).status, 0);
  // The grant made alice's key after the daemon had started, so the daemon must find keys added
  // since then.
  json w = Ask({{"op", "write"}, {"address", "home"}, {"key", "alice"}});
  EXPECT_EQ(w["ok"], true) << w;
  EXPECT_EQ(Ask({{"op", "write"}, {"address", "home"}, {"key", "bob"}})["error"],
            "key \"bob\" is not in this carrier");
  ASSERT_EQ(Velt({"write", dir_, "--address", "outside", "--message", ""}, Pass()).status, 0);
  json status = Ask({{"op", "status"}});
  // The genesis, two outside writes, the grant and alice's write make 5; the write refused for bob
  // adds nothing.
  EXPECT_EQ(status["accepted"], 5);
  EXPECT_EQ(status["grants"].size(), 1u);
  Stop();
  EXPECT_EQ(Velt({"verify", dir_}, Pass()).status, 0);
}

TEST_F(Daemon, HarnessesBindJudgeWritesAndAnswersAreChecked) {
  Start();
  // A complete binding, reused below as the base for a faulty one. The last four fields, from
  // "repeat" on, are the declarations about an effect, and none of them has a default.
  json mail = {{"op", "bind"},         {"namespace", "mail"},         {"version", "1"},
               {"can", {"mail.send"}}, {"unknown", "ignore"},         {"repeat", "idempotent"},
               {"retry", "may-retry"}, {"compensate", "compensable"}, {"ending", "close-unknown"}};
  json bound = Ask(mail);
  ASSERT_EQ(bound["ok"], true) << bound;
  // Follows from the declarations: idempotent with may-retry can be sent again, while duplicates
  // with never-retry, bound in the last test, is reported as not safe.
  EXPECT_EQ(bound["mayResend"], true);
  EXPECT_EQ(Ask(mail)["error"],
            "harness: two harnesses cannot share one space: \"mail\" and \"mail\"");
  // Given a namespace and a verb of its own, so that the missing "retry" is the one reason left to
  // refuse it. A missing declaration is reported as the empty string.
  json no_retry = mail;
  no_retry["namespace"] = "post";
  no_retry["can"] = {"post.send"};
  no_retry.erase("retry");
  EXPECT_EQ(Ask(no_retry)["error"],
            "harness: an effect has four declarations and all are required: whether it may retry "
            "(\"\" is not an answer; may-retry or never-retry)");
  // Neither refused binding left a trace.
  EXPECT_EQ(Ask({{"op", "bound"}})["harnesses"].size(), 1u);

  EXPECT_EQ(Ask({{"op", "write"}, {"address", "mail"}})["error"],
            "\"mail\" is the root of mail, which is the harness itself; its verbs act under it, "
            "as at \"mail/\xe2\x80\xa6\"");
  // At the root, the receipt verbs get their own refusal, which points to the ops that write them.
  EXPECT_EQ(Ask({{"op", "write"}, {"address", "mail"}, {"verb", "intent"}})["error"],
            "\"intent\" at the root of mail is the receipt ritual's; write it with the intent or "
            "outcome op, not write");
  // mail.other is not in "can", and the harness declared "ignore" for unknown verbs, so the reply
  // says ignored. Nothing is written, as the count at the end shows.
  json ignored = Ask({{"op", "write"}, {"address", "mail/inbox"}, {"verb", "mail.other"}});
  EXPECT_EQ(ignored["ignored"], true);
  EXPECT_EQ(ignored["version"], "1");
  EXPECT_EQ(Ask({{"op", "write"}, {"address", "mail/inbox"}, {"verb", "mail.send"}})["ok"], true);

  // Its binding was refused above, so the name is still unknown here.
  EXPECT_EQ(Ask({{"op", "answer"}, {"namespace", "post"}})["error"],
            "\"post\" is not a harness bound here");
  // An address under a bound namespace is enough to be judged by it. The request itself is valid,
  // so the fault comes back as "sound" and "owed" and not as an error.
  json unsound = Ask({{"op", "answer"}, {"namespace", "mail/inbox"}});
  EXPECT_EQ(unsound["sound"], false);
  EXPECT_EQ(unsound["owed"],
            json::array({"answer: built on other ground than this person's: no ground named"}));
  // A malformed id among the sources is an error, and the message gives the claim's index, counted
  // from 0.
  EXPECT_TRUE(Ask({{"op", "answer"}, {"claims", {{{"saying", "x"}, {"from", {"abc"}}}}}})["error"]
                  .get<std::string>()
                  .starts_with("claim 0: id: "));
  Stop();
  // The genesis and the one mail.send: bindings, answers, refused writes and the ignored verb add
  // no events.
  EXPECT_EQ(Velt({"verify", dir_}, Pass()).out.find("events    2 accepted") != std::string::npos,
            true);
}

TEST_F(Daemon, ReceiptsOpenCloseOnceAndAnswerForActs) {
  // Granted before the daemon starts, so that a standing grant is there for the act at the end to
  // rest on.
  ASSERT_EQ(Velt({"grant", dir_, "--to", "shop"}, Pass()).status, 0);
  Start();
  // The five witnesses a caller gives, the same five that the refusal below lists when none is
  // shown.
  json witness = {
      {"origin", "o"}, {"authority", "a"}, {"audience", "u"}, {"state", "s"}, {"wayBack", "w"}};
  // An address of spaces counts as no address, and this is checked before the witnesses.
  EXPECT_EQ(Ask({{"op", "intent"}, {"address", "  "}})["error"],
            "a receipt is written at an address; name one");
  EXPECT_EQ(Ask({{"op", "intent"}, {"address", "shop"}})["error"],
            "receipt: an effect must show all six witnesses: audience, authority, origin, state, "
            "wayBack");
  json opened = Ask({{"op", "intent"}, {"address", "shop"}, {"witness", witness}});
  ASSERT_EQ(opened["ok"], true) << opened;
  std::string intent = opened["id"];
  json open = Ask({{"op", "receipts"}, {"address", "shop"}});
  ASSERT_EQ(open["open"].size(), 1u);
  // The intent said nothing about what it does, which shows as an empty string and not as a
  // missing field.
  EXPECT_EQ(open["open"][0]["doing"], "");
  EXPECT_FALSE(open["open"][0]["witness"].contains("receipt"));

  EXPECT_TRUE(Ask({{"op", "outcome"}, {"address", "shop"}})["error"].get<std::string>().starts_with(
      "intent: id: "));
  // Ids are accepted in upper case too. The reply must give the intent in its usual lower case,
  // which is why it is compared with `intent` below.
  std::string upper = intent;
  for (char& ch : upper) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  json closed = Ask({{"op", "outcome"},
                     {"address", "shop"},
                     {"intent", upper},
                     {"outcome", "done"},
                     {"once", "h"},
                     {"witness", witness}});
  ASSERT_EQ(closed["ok"], true) << closed;
  EXPECT_EQ(closed["intent"], intent);
  EXPECT_EQ(Ask({{"op", "receipts"}, {"address", "shop"}})["open"], json::array());
  // A second intent, to be closed with the handle "h" that closed the first. One handle closes one
  // receipt, and the refusal names the outcome event that used it.
  json second = Ask({{"op", "intent"}, {"address", "shop"}, {"witness", witness}});
  json again = Ask({{"op", "outcome"},
                    {"address", "shop"},
                    {"intent", second["id"]},
                    {"outcome", "done"},
                    {"once", "h"},
                    {"witness", witness}});
  EXPECT_EQ(again["error"], "receipt: that handle already closed a receipt: " +
                                closed["id"].get<std::string>() + " did");

  // An act resting on a standing grant and showing an opened intent is sound.
  json status = Ask({{"op", "status"}});
  // Names the anchor, whose absence made the answer in the harness test unsound. The act cites the
  // grant as its authority and the intent's id as its receipt.
  json sound = Ask(
      {{"op", "answer"},
       {"anchor", status["anchor"]},
       {"acts", {{{"doing", "sent"}, {"authority", status["grants"][0]}, {"receipt", intent}}}}});
  EXPECT_EQ(sound["sound"], true) << sound;
  Stop();
  EXPECT_EQ(Velt({"verify", dir_}, Pass()).status, 0);
}

TEST_F(Daemon, ReadOnlyAndNoSignRefuseWhatTheyMust) {
  Start({"--read-only"});
  // The requests lack what their ops need, such as the raw bytes of an append, so "read-only" as
  // the answer shows that the mode is checked before the contents.
  for (const char* op : {"write", "append", "intent", "outcome"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(Ask({{"op", op}, {"address", "a"}})["error"], "read-only");
  }
  for (const char* op : {"status", "log", "bound"}) {
    EXPECT_EQ(Ask({{"op", op}})["ok"], true) << op;
  }
  // Listing receipts writes nothing, so it is served; an address without any gives an empty list.
  EXPECT_EQ(Ask({{"op", "receipts"}, {"address", "a"}})["open"], json::array());
  // The line is read first: a malformed request is a bad request even here.
  EXPECT_TRUE(Client(sock_)
                  .AskJSON(json::parse("{\"op\":\"intent\",\"address\":7}"))["error"]
                  .get<std::string>()
                  .starts_with("bad request: "));
  Outcome stopped = Stop();
  // The modes are told apart in the startup text: a read-only daemon still reports signing=true,
  // since --no-sign was not given.
  EXPECT_NE(stopped.err.find("read-only=true signing=true"), std::string::npos);
  Start({"--no-sign"});
  EXPECT_EQ(Ask({{"op", "intent"}, {"address", "a"}})["error"],
            "signing disabled; a receipt is two signed events");
  // Without signing, opening a receipt is refused but reading receipts still works.
  EXPECT_EQ(Ask({{"op", "receipts"}, {"address", "a"}})["ok"], true);
  EXPECT_NE(Stop().err.find("read-only=false signing=false"), std::string::npos);
}

TEST_F(Daemon, TheSocketIsOwnersOnlyOneDaemonAtATimeAndGoneAfterASignal) {
  EXPECT_EQ(Velt({"daemon", dir_}, Pass()).err, "error: --socket is required\n");
  // Made to be exactly 104 bytes: with a temporary path of 30, one slash and 104 - 30 - 1 = 73
  // letters give 104. This needs the temporary path to be no longer than 103, or the unsigned
  // subtraction wraps.
  std::string long_path = tmp_ / std::string(104 - tmp_.path().size() - 1, 's');
  EXPECT_EQ(Velt({"daemon", dir_, "--socket", long_path}, Pass()).err,
            "error: daemon: socket path is 104 bytes; the limit is about 104. Use a shorter "
            "path\n");
  // Something other than a socket at the path is refused and left in place, so the test must
  // remove it before Start.
  WriteFile(sock_, "a file");
  EXPECT_EQ(Velt({"daemon", dir_, "--socket", sock_}, Pass()).err,
            "error: daemon: " + sock_ + " exists and is not a socket\n");
  fs::remove(sock_);
  Start();
  struct stat st;
  ASSERT_EQ(stat(sock_.c_str(), &st), 0);
  // Read and write for the owner and nothing for anyone else; the mask leaves out the bits for the
  // file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // While a daemon answers on the socket, a second one gives up and leaves the path to the first,
  // which Stop then ends normally.
  EXPECT_EQ(Velt({"daemon", dir_, "--socket", sock_}, Pass()).err,
            "error: daemon: another daemon is listening on " + sock_ + "\n");
  Outcome stopped = Stop();
  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(stopped.err.ends_with("\nshutting down\n")) << stopped.err;
  EXPECT_TRUE(stopped.err.starts_with("velt daemon on " + sock_ + "\n  anchor ")) << stopped.err;
  EXPECT_FALSE(fs::exists(sock_));
  // A socket left by a daemon that was killed is replaced.
  Start();
  // SIGKILL cannot be caught, so the daemon has no chance to remove its socket. The fixture's Stop
  // sends SIGINT and would not leave the file behind.
  daemon_->Stop(SIGKILL);
  daemon_.reset();
  ASSERT_TRUE(fs::exists(sock_));
  Start();
  EXPECT_EQ(Ask({{"op", "status"}})["ok"], true);
  EXPECT_EQ(Stop().status, 0);
}

TEST_F(Daemon, BindAndBoundSpeakToIt) {
  // No daemon runs yet: that the missing flags are reported, and not a failed connection, shows
  // that they are checked before anything is sent. These commands also run without the passphrase.
  EXPECT_EQ(
      Velt({"bind", "--socket", sock_, "--namespace", "mail"}).err,
      "error: the covenant has four clauses and all four are required; \xc2\xab--version\xc2\xbb, "
      "\xc2\xab--can\xc2\xbb, \xc2\xab--unknown\xc2\xbb missing. I sent nothing\n");
  // With the four clauses given, the check goes on to the four declarations of the effect; the two
  // groups are reported one after the other, not together.
  EXPECT_EQ(Velt({"bind", "--socket", sock_, "--namespace", "mail", "--version", "1", "--can",
                  "mail.send", "--unknown", "refuse"})
                .err,
            "error: an effect has four declarations and all four are required; "
            "\xc2\xab--repeat\xc2\xbb, \xc2\xab--retry\xc2\xbb, \xc2\xab--compensate\xc2\xbb, "
            "\xc2\xab--ending\xc2\xbb missing. I sent nothing\n");
  // --can is given twice, once as a list with a comma and a space; the parts are trimmed and
  // joined into the three verbs listed below in sorted order.
  std::vector<std::string> mail = {"bind",
                                   "--socket",
                                   sock_,
                                   "--namespace",
                                   "mail",
                                   "--version",
                                   "1",
                                   "--can",
                                   "mail.send, mail.archive",
                                   "--can",
                                   "mail.sort",
                                   "--unknown",
                                   "refuse",
                                   "--repeat",
                                   "duplicates",
                                   "--retry",
                                   "never-retry",
                                   "--compensate",
                                   "irreversible",
                                   "--ending",
                                   "ask-a-person"};
  // With the flags complete, velt gets as far as connecting. The reason after the colon is left
  // open.
  EXPECT_TRUE(Velt(mail).err.starts_with("error: I could not reach the daemon at " + sock_ + ": "));
  Start();
  EXPECT_EQ(Velt({"bound", "--socket", sock_}).out,
            "no harness is bound; Velt is carrying the meaning of no verb.\n");
  Outcome bound = Velt(mail);
  ASSERT_EQ(bound.status, 0) << bound.err;
  EXPECT_EQ(bound.out,
            "bound.\nharness \"mail\", version 1\n"
            "  what it can do (3): mail.archive, mail.send, mail.sort\n"
            "  an unknown verb: refuse (says it does not know that verb)\n"
            "  repeating: duplicates (it lands again; that is not a fault of Velt, it is news "
            "about somewhere else)\n"
            "  retrying: never-retry (it does not resend by itself; a person decides)\n"
            "  compensating: irreversible (there is no way back; the receipt is the only trace "
            "left of it)\n"
            "  a lost ending: ask-a-person (closes it unknown and puts it in front of a person)\n"
            "  resending: not safe (on these four declarations alone; it is not forbidden)\n");
  // The text after "the harness was not bound: " is the daemon's own error, the same one that a
  // second bind op gets over the socket.
  EXPECT_EQ(Velt(mail).err,
            "error: the harness was not bound: harness: two harnesses cannot share one space: "
            "\"mail\" and \"mail\"\n");
  EXPECT_TRUE(Velt({"bound", "--socket", sock_}).out.starts_with("1 harnesses bound:\n\nharness "));
}

}  // namespace
}  // namespace velt::e2e
