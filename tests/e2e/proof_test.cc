// Proof for others and for scripts, on real carriers: verify --since
// against what announce printed earlier (rolled back, cut at the tail,
// forked, another ledger's, garbage), verify --json on sound, rejected-event
// and damaged carriers, the reasons refusals give, and passphrase changes of
// one carrier and of a vault (the sentences "check the ledger against" and
// "change the passphrase" among them).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/bytes.h"
#include "base/json.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "run.h"
#include "store/fs.h"
#include "terminal.h"
#include "vault/rekey.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// Runs velt on carriers in a temporary directory, changes or damages copies of them, and compares
// exit status and output with exact texts or patterns. Proof makes a new carrier for each test and
// keeps its anchor; its helpers write events, save announcements and parse JSON on the way. States
// that the tests build past the command line, such as a stranger's event or a half-done passphrase
// change, are made through the library, and the carrier is closed before velt runs on it. An
// announcement is saved before the history is rolled back or damaged, as it stands for what was
// known earlier. VaultPassphrase adds a vault of three ledgers and records which passphrase opens
// which.
constexpr char kPass[] = "correct horse";

// The argument is what the run reads on standard input, as sentences for a vault or as an
// announcement for --since -.
Options Pass(std::string input = "") { return WithPassphrase(kPass, std::move(input)); }

// Returns the first group of the first match, so the pattern needs a group. Without a match the
// result is an empty string and not a failure; a caller that builds on the value checks it, as the
// grant's 64 digits are checked below.
std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// Files of the same name are overwritten, but files found only in the target stay. A caller that
// wants an exact copy over an existing tree removes the target first, as the rollbacks below do.
void CopyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

class Proof : public ::testing::Test {
 protected:
  // The anchor is read from the plain output of verify, so the tests compare against the 64 digits
  // a user sees.
  void SetUp() override {
    ASSERT_EQ(Velt({"init", dir_, "--message", "first page"}, Pass()).status, 0);
    anchor_ = Match(Velt({"verify", dir_}, Pass()).out, "anchor    ([0-9a-f]{64})");
  }
  // Returns void because ASSERT_EQ leaves the function with a plain return. A failure is recorded
  // but does not stop the calling test. A branch that does not exist yet is started by the write,
  // as "side" is below.
  void Write(const std::string& dir, const std::string& address,
             const std::string& branch = "main") {
    Outcome r =
        Velt({"write", dir, "--address", address, "--message", "", "--branch", branch}, Pass());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // What announce prints on standard output, kept in a file.
  std::string Announce(const std::string& dir, const std::string& name) {
    Outcome r = Velt({"announce", dir}, Pass());
    // EXPECT and not ASSERT, since this function returns a value and the fatal form needs a void
    // one.
    EXPECT_EQ(r.status, 0) << r.err;
    WriteFile(tmp_ / name, r.out);
    return tmp_ / name;
  }
  nlohmann::json Json(const Outcome& r) {
    // With exceptions off, text that is not JSON gives a discarded value. That is no object, so
    // the check below fails and shows the output where parse would have thrown.
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << r.out;
    return doc;
  }

  // Declared ahead of the paths, because members are initialized in order of declaration and dir_
  // is built from tmp_.
  TempDir tmp_;
  std::string dir_ = tmp_ / "c";
  std::string anchor_;
};

TEST_F(Proof, VerifySinceFindsEveryWayHistoryWasLost) {
  Write(dir_, "a");
  Write(dir_, "b");
  std::string old = tmp_ / "old";
  CopyTree(dir_, old);  // three events, kept aside
  Write(dir_, "c");
  Write(dir_, "d", "side");
  std::string said = Announce(dir_, "said");  // five events, two heads
  // This is the whole output of verify and not just its line of heads; the end of the test looks
  // up a short head in it.
  std::string heads = Velt({"verify", dir_}, Pass()).out;

  std::string cut = tmp_ / "cut";  // the newer objects gone, the references put back
  CopyTree(dir_, cut);
  // An object that is in dir_ but not in the old copy was written after the copying, and is
  // removed from the cut one. The loop walks dir_ and deletes elsewhere, so the tree under the
  // iterator does not change.
  for (const auto& e : fs::recursive_directory_iterator(dir_ + "/.velt/objects")) {
    fs::path rel = fs::relative(e.path(), dir_);
    if (e.is_regular_file() && !fs::exists(fs::path(old) / rel)) {
      fs::remove(fs::path(cut) / rel);
    }
  }
  // Removed as a whole first, because copying over it would leave the reference of "side", which
  // the old copy never had.
  fs::remove_all(cut + "/.velt/refs");
  CopyTree(old + "/.velt/refs", cut + "/.velt/refs");
  std::string forked = tmp_ / "forked";  // the old copy, written on anew
  CopyTree(old, forked);
  // Three events and three more make six, above the five announced. The count alone would look
  // like growth, and only the missing heads give the other history away.
  for (const char* address : {"x", "y", "z"}) {
    Write(forked, address);
  }
  std::string other = tmp_ / "other";
  ASSERT_EQ(Velt({"init", other, "--message", "another"}, Pass()).status, 0);
  std::string garbage = tmp_ / "garbage";
  WriteFile(garbage, "hello\n");
  std::string empty = tmp_ / "empty";
  // A file with just a blank line is refused for holding no announcement, and unlike the garbage
  // file it gets no line number in its error.
  WriteFile(empty, "\n");
  std::string both = tmp_ / "both";  // announce's output with its descriptions
  Outcome described = Velt({"announce", dir_}, Pass());
  std::vector<std::string> lines;
  // Each turn takes the text from at up to the next newline and moves past it. For "x\ny\n" the
  // lines are "x" and "y"; text after the last newline would be dropped.
  for (size_t at = 0, nl; (nl = described.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(described.out.substr(at, nl - at));
  }
  // One line for each of the two heads. The indexes used below depend on this, so the check is a
  // fatal one.
  ASSERT_EQ(lines.size(), 2u);
  WriteFile(both, lines[0] + "\n  described\n" + lines[1] + "\n");

  // The heads are matched by their form of 16 digits, since their values differ from run to run;
  // the group lets one be picked out.
  std::string gone = "heads ([0-9a-f]{16}, [0-9a-f]{16}) are not here";
  struct Case {
    const char* name;
    std::string dir, file;
    int status;
    std::string err;  // a pattern
    bool summary;     // the summary printed before the verdict
  } cases[] = {
      {"grown since", dir_, said, 0, "", true},
      {"with descriptions", dir_, both, 0, "", true},
      {"rolled back", old, said, 1,
       "error: rolled back or cut since the announcement: " + gone +
           "; the announcement counted 5 events; the ledger holds 3\n",
       true},
      {"cut at the tail", cut, said, 1,
       "error: rolled back or cut since the announcement: " + gone +
           "; the announcement counted 5 events; the ledger holds 3\n",
       true},
      {"forked", forked, said, 1,
       "error: a different history since the announcement: " + gone +
           ", though the ledger holds 6 where the announcement counted 5 events\n",
       true},
      {"another ledger", other, said, 1,
       "error: the announcement is of another ledger: it names " + anchor_.substr(0, 16) +
           ", and this one is [0-9a-f]{16}\n",
       true},
      {"garbage", dir_, garbage, 1,
       "error: " + garbage + ": line 1: announce: not an announcement: not hexadecimal\n", false},
      {"nothing", dir_, empty, 1,
       "error: " + empty + ": announce: not an announcement: no announcement in it\n", false},
      {"no file", dir_, tmp_ / "absent", 1, "error: open .*absent: no such file or directory\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Velt({"verify", c.dir, "--since", c.file}, Pass());
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      // The line on the announcement has to be followed directly by the line that begins with ok,
      // so the search fixes their order too.
      EXPECT_TRUE(std::regex_search(
          r.out, std::regex("\nsince     all 2 announced heads are here; the announcement counted "
                            "5 events; the ledger holds 5\nok        ")))
          << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      // The pattern has to cover all of standard error, so a second message beside the expected
      // one fails the case.
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
      // A lost history is reported after the ledger has been read, so the summary is there. An
      // announcement that cannot be read leaves standard output without one.
      EXPECT_EQ(r.out.starts_with("anchor    "), c.summary) << r.out;
      EXPECT_EQ(r.out.find("ok        "), std::string::npos);
    }
  }
  // The heads said gone are the ones announced.
  Outcome rolled = Velt({"verify", old, "--since", said}, Pass());
  // The error names heads by 16 digits and the plain summary by fewer, so the first eight are what
  // the two can be compared on.
  std::string named = Match(rolled.err, "heads ([0-9a-f]{16}), ");
  EXPECT_NE(heads.find(named.substr(0, 8)), std::string::npos);
  // Standard input, and never both from it.
  Outcome piped = Velt({"verify", dir_, "--since", "-"}, Pass(lines[0] + "\n" + lines[1] + "\n"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  Outcome twice = Velt({"verify", dir_, "--since", "-", "--passphrase-file", "-"}, Pass());
  EXPECT_EQ(twice.err,
            "error: --since - and --passphrase-file - cannot both read standard input; name a "
            "file for one\n");
}

TEST_F(Proof, TheSentenceChecksTheLedgerAgainstAnAnnouncement) {
  std::string vault = tmp_ / "vault";
  // These sentences leave two events: the opening of the ledger and the note, which the last
  // "write" records.
  Options made = Pass("open a new ledger named home\nwrite at a: one\nwrite\n");
  ASSERT_EQ(Velt({vault}, made).status, 0);
  std::string home = vault + "/ledgers/home";
  std::string old = tmp_ / "home-then";
  CopyTree(home, old);
  // A ledger of a vault is a carrier like any other in its own folder, so the helper can write to
  // it directly. This is the third event, the one the old copy lacks.
  Write(home, "later");
  std::string said = Announce(home, "said");
  Outcome held = Velt({vault, "-c", "check the ledger against " + said}, Pass());
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_TRUE(std::regex_match(held.out, std::regex("the announced head [0-9a-f]{16} is here; the "
                                                    "announcement counted 3 events; the ledger "
                                                    "holds 3\\.\n")))
      << held.out;
  // The folder goes first, or the newer objects would survive the copying and the ledger would not
  // be rolled back.
  fs::remove_all(home);
  CopyTree(old, home);
  Outcome rolled = Velt({vault, "-c", "check the ledger against " + said}, Pass());
  EXPECT_EQ(rolled.status, 1);
  EXPECT_TRUE(std::regex_match(rolled.err,
                               std::regex("\\(opened the ledger home\\)\n"
                                          "no — rolled back or cut since the announcement: head "
                                          "[0-9a-f]{16} is not here; the announcement counted 3 "
                                          "events; the ledger holds 2\\.\n")))
      << rolled.err;
  // The / binds tighter than the +, so the path is built first and then joined to the sentence.
  Outcome bad = Velt({vault, "-c", "check the ledger against " + tmp_ / "nothing"}, Pass());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("no such file"), std::string::npos) << bad.err;
}

TEST_F(Proof, VerifyJsonOnASoundCarrierReadsBackFieldByField) {
  Write(dir_, "a");
  Outcome granted = Velt({"grant", dir_, "--to", "alice", "--scope", "home"}, Pass());
  ASSERT_EQ(granted.status, 0);
  Write(dir_, "b", "side");
  std::string said = Announce(dir_, "said");
  // The plain run of the same carrier is the yardstick for the root, the heads and the grant in
  // the JSON.
  Outcome plain = Velt({"verify", dir_}, Pass());
  Outcome r = Velt({"verify", dir_, "--json", "--since", said}, Pass());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  nlohmann::json doc = Json(r);
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["ok"], true);
  EXPECT_TRUE(doc["error"].is_null());
  EXPECT_EQ(doc["anchor"], anchor_);
  EXPECT_EQ(Match(plain.out, "root      ([0-9a-f]{64})"), doc["root"]);
  // The four are the first page, the note at a, the grant, which is an event as well, and the note
  // at b.
  EXPECT_EQ(doc["counts"], nlohmann::json({{"accepted", 4}, {"rejected", 0}, {"pending", 0}}));
  ASSERT_EQ(doc["heads"].size(), 2u);
  // The plain line gives heads in short form and the JSON in full, so each is looked up by its
  // first eight digits.
  std::string plain_heads = Match(plain.out, "heads     ([0-9a-f ]+)\n");
  for (const auto& head : doc["heads"]) {
    EXPECT_NE(plain_heads.find(head.get<std::string>().substr(0, 8)), std::string::npos);
  }
  EXPECT_EQ(doc["branches"].size(), 2u);
  EXPECT_TRUE(doc["branches"].contains("main") && doc["branches"].contains("side"));
  ASSERT_EQ(doc["grants"].size(), 1u);
  EXPECT_EQ(doc["grants"][0].get<std::string>().substr(0, 8),
            Match(granted.out, "grant ([0-9a-f]{8})"));
  EXPECT_EQ(doc["rejected"], nlohmann::json::array());
  EXPECT_EQ(doc["pending"], nlohmann::json::array());
  EXPECT_TRUE(doc["damaged"].is_null());
  const nlohmann::json& since = doc["since"];
  EXPECT_EQ(since["ok"], true);
  EXPECT_EQ(since["outcome"], "holds");
  // An announcement names its ledger by the first 16 digits of the anchor.
  EXPECT_EQ(since["ledger"], anchor_.substr(0, 16));
  EXPECT_EQ(since["heads"].size(), 2u);
  EXPECT_EQ(since["missing"], nlohmann::json::array());
  EXPECT_EQ(since["announced"], 4);
  EXPECT_EQ(since["count"], 4);
  EXPECT_EQ(
      since["message"],
      "all 2 announced heads are here; the announcement counted 4 events; the ledger holds 4");
  // Without --since the member is null.
  EXPECT_TRUE(Json(Velt({"verify", dir_, "--json"}, Pass()))["since"].is_null());
}

TEST_F(Proof, VerifyJsonNamesEachRejectedEventWithItsReason) {
  Write(dir_, "a");
  // A stranger's key, with no grant, writes straight into the store; a
  // root note follows it.
  auto car = carrier::Carrier::Open(std::make_shared<store::FS>(dir_), base::AsBytes(kPass));
  ASSERT_TRUE(car.ok());
  // The forged event takes the current head as its parent and this carrier's anchor, so nothing
  // but its key is wrong with it.
  frame::ID head = car->refs().Get("main").value().value();
  base::Secret stranger = crypto::Ed25519Generate().value();
  event::Event e;
  e.carrier = car->Anchor();
  e.parents = {head};
  e.address = "x";
  e.verb = "note";
  event::Signed bad = event::SignFresh(std::move(e), stranger.view()).value();
  // This one is signed with the root key and would be sound by itself; it is rejected for standing
  // on a rejected parent.
  event::Event after;
  after.carrier = car->Anchor();
  after.parents = {bad.id};
  after.address = "y";
  after.verb = "note";
  event::Signed child =
      event::SignFresh(std::move(after), car->keyring().Get("root")->view()).value();
  // Put straight into the object store, because the write command refuses such an event and stores
  // nothing.
  ASSERT_FALSE(car->objects().Put(bad.raw).err);
  ASSERT_FALSE(car->objects().Put(child.raw).err);
  // The new branch points at the child, through which the stranger's event is reached as its
  // parent.
  ASSERT_FALSE(car->refs().Set(carrier::BranchName::Check("stray").value(), child.id));
  car->Close();

  Outcome plain = Velt({"verify", dir_}, Pass());
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("rejected  " + bad.id.Short() + "  key without a grant\n"),
            std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("rejected  " + child.id.Short() + "  a parent was rejected\n"),
            std::string::npos);
  Outcome r = Velt({"verify", dir_, "--json"}, Pass());
  EXPECT_EQ(r.status, 1);
  // With --json the report goes to standard output, while the message on standard error stays the
  // same as in the plain run.
  EXPECT_EQ(r.err, plain.err);
  nlohmann::json doc = Json(r);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["error"], "ledger contains rejected events");
  EXPECT_EQ(doc["counts"]["rejected"], 2);
  nlohmann::json want =
      nlohmann::json::array({{{"id", bad.id.String()}, {"reason", "key without a grant"}},
                             {{"id", child.id.String()}, {"reason", "a parent was rejected"}}});
  // The list is ordered by id. The stranger's key is new in each run, so which id is lower
  // changes, and the expected order has to be settled here.
  if (child.id < bad.id) {
    std::swap(want[0], want[1]);
  }
  EXPECT_EQ(doc["rejected"], want);
  EXPECT_TRUE(doc["damaged"].is_null());
}

TEST_F(Proof, VerifyJsonOnADamagedCarrierNamesTheFirstFileAndItsCause) {
  Write(dir_, "a");
  // Announced while the carrier is whole; the damaged copies below are held against it.
  std::string said = Announce(dir_, "said");
  auto car = carrier::Carrier::Open(std::make_shared<store::FS>(dir_), base::AsBytes(kPass));
  ASSERT_TRUE(car.ok());
  frame::ID head = car->refs().Get("main").value().value();
  std::string head_file = car->objects().File(head).value();
  // The file name of a reference is read from the directory. With main as the one branch, the
  // first entry is its reference.
  std::string ref_file =
      ".velt/refs/" + fs::directory_iterator(dir_ + "/.velt/refs")->path().filename().string();
  // Closed before the copies are taken and before velt opens the same folder.
  car->Close();

  // One way to damage a carrier and what verify says of it. The function gets the folder of a
  // copy, and the one for a wrong passphrase leaves it untouched because the fault lies in the
  // options.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    Options options;
    std::string file;   // empty: null
    std::string cause;  // a pattern
    bool opened;        // the anchor is known
    // The ledger loads with what is here (an object cut short is skipped,
    // a missing one waited for): the plain verdict, and how many events wait.
    std::string loads_err = "";
    int waiting = 0;
  } cases[] = {
      {"not a carrier", [](const std::string& d) { fs::remove(d + "/velt.json"); }, Pass(),
       "velt.json", "carrier: not a Velt carrier", false},
      {"velt.json not JSON", [](const std::string& d) { WriteFile(d + "/velt.json", "{"); }, Pass(),
       "velt.json", "carrier: not a Velt carrier: .*", false},
      {"wrong passphrase", [](const std::string&) {}, WithPassphrase("wrong"), "velt.json",
       "carrier: wrong passphrase or tampered descriptor", false},
      {"an object cut short",
       [&](const std::string& d) { fs::resize_file(d + "/" + head_file, 20); }, Pass(), head_file,
       ".*carrier: corrupt object.*", true,
       "error: 1 object files are not sound events of this ledger\n", 1},
      {"an object gone", [&](const std::string& d) { fs::remove(d + "/" + head_file); }, Pass(), "",
       "", true,
       "error: waiting for 1 events from another device: they are named here and not here yet\n",
       1},
      // Skipped and named: the ledger loads without that branch.
      {"a reference cut short",
       [&](const std::string& d) { fs::resize_file(d + "/" + ref_file, 5); }, Pass(), ref_file,
       "carrier: corrupt object: ref .* does not open with this carrier's keys", true,
       "error: 1 reference files do not read back as this ledger's references\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a copy of its own, so damage does not add up from one case to the next.
    std::string copy = tmp_ / ("damaged-" + std::string(c.name));
    CopyTree(dir_, copy);
    c.damage(copy);
    Outcome plain = Velt({"verify", copy}, c.options);
    Outcome r = Velt({"verify", copy, "--json", "--since", said}, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(plain.status, 1);
    // A non-empty loads_err marks the cases in which the ledger still loads and is reported in
    // part. The others fail to open and go on to the checks after this block.
    if (!c.loads_err.empty()) {
      EXPECT_EQ(plain.err, c.loads_err);
      // Run again without --since, because the announcement can add a failure of its own and the
      // error would no longer compare with the plain run.
      nlohmann::json doc = Json(Velt({"verify", copy, "--json"}, c.options));
      // The JSON error is the plain message without its "error: " in front and the newline behind.
      EXPECT_EQ("error: " + doc["error"].get<std::string>() + "\n", plain.err);
      EXPECT_EQ(doc["waiting"], c.waiting);
      if (c.file.empty()) {
        EXPECT_TRUE(doc["damaged"].is_null());
      } else {
        EXPECT_EQ(doc["damaged"]["file"], c.file);
        EXPECT_TRUE(
            std::regex_match(doc["damaged"]["cause"].get<std::string>(), std::regex(c.cause)))
            << doc["damaged"]["cause"];
        // The unsound list counts object files. A reference cut short is named as the damage but
        // adds nothing to the list.
        EXPECT_EQ(doc["unsound"].size(), c.file == ref_file ? 0u : 1u);
      }
      EXPECT_FALSE(doc["anchor"].is_null());
      // Against the announcement the head is gone (rolled back or cut),
      // unless only its branch's reference is.
      nlohmann::json since = Json(r);
      // With only the reference spoiled, the announced event is still among the objects, so the
      // announcement holds although verify fails.
      EXPECT_EQ(since["since"]["outcome"], c.file == ref_file ? "holds" : "rolled back or cut");
      continue;
    }
    EXPECT_EQ(r.err, plain.err);
    nlohmann::json doc = Json(r);
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ("error: " + doc["error"].get<std::string>() + "\n", plain.err);
    ASSERT_TRUE(doc["damaged"].is_object()) << r.out;
    EXPECT_EQ(doc["damaged"]["file"], c.file);
    EXPECT_TRUE(std::regex_match(doc["damaged"]["cause"].get<std::string>(), std::regex(c.cause)))
        << doc["damaged"]["cause"];
    EXPECT_EQ(doc["anchor"].is_null(), true);
    // Null and not zero: the carrier did not open, so nothing was counted.
    EXPECT_TRUE(doc["counts"].is_null());
    EXPECT_EQ(doc["since"]["ok"], false);
    // The member is present even though the announcement could not be compared, and says so by its
    // outcome.
    EXPECT_EQ(doc["since"]["outcome"], "not checked");
  }
  // No passphrase at all: still one object.
  Options none;
  // These options carry no passphrase and the run has no terminal to ask on. The failure still has
  // to arrive as JSON and not as bare text.
  Outcome r = Velt({"verify", dir_, "--json"}, none);
  EXPECT_EQ(r.status, 1);
  nlohmann::json doc = Json(r);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_NE(doc["error"].get<std::string>().find("no terminal"), std::string::npos) << r.out;
  // Garbage given to --since: the ledger is still read and reported.
  std::string garbage = tmp_ / "garbage";
  WriteFile(garbage, "zz\n");
  nlohmann::json g = Json(Velt({"verify", dir_, "--json", "--since", garbage}, Pass()));
  EXPECT_EQ(g["ok"], false);
  // The anchor is filled in, which shows that a bad announcement does not keep the carrier from
  // being read.
  EXPECT_EQ(g["anchor"], anchor_);
  EXPECT_EQ(g["since"]["outcome"], "not an announcement");
  EXPECT_EQ(g["error"], garbage + ": line 1: announce: not an announcement: not hexadecimal");
}

TEST_F(Proof, PassphraseResealsOnlyTheDescriptor) {
  Write(dir_, "a");
  // Kept to compare with the log under the new passphrase: equal text means the events came
  // through unchanged.
  std::string log = Velt({"log", dir_}, Pass()).out;
  std::map<std::string, std::string> before = Snapshot(dir_);
  std::string next = tmp_ / "next";
  WriteFile(next, "battery staple\n");
  Outcome r = Velt({"passphrase", dir_, "--new-passphrase-file", next}, Pass());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "passphrase changed: velt.json is sealed to the new one under a fresh salt; no event, "
            "reference or key was rewritten. There is no recovery without it.\n"
            "the old passphrase is retired: every device this carrier reaches refuses it from now "
            "on, saying when it was changed; an older copy of the folder, a backup, may still "
            "open with it.\n");
  EXPECT_EQ(r.err, "");
  // Only the new passphrase's slot and the old one's retirement are added.
  std::map<std::string, std::string> after = Snapshot(dir_);
  for (auto& [path, what] : before) {
    // velt.json is left out, as it is the one existing file that a change of passphrase may
    // rewrite.
    if (path.find("velt.json") == std::string::npos) {
      EXPECT_EQ(after[path], what) << path;
    }
  }
  size_t slots = 0;
  for (auto& [path, what] : after) {
    slots += path.find(".velt/slots/") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(slots, 2u);
  // Two slot files and the folder that holds them make three new entries, since a snapshot counts
  // folders as well.
  EXPECT_EQ(after.size(), before.size() + 3);  // and their folder
  // A retired passphrase is told apart from a wrong one: its holder learns when it was changed,
  // while a wrong one gets the message about a tampered descriptor in the cases below.
  std::string old_refused = Velt({"log", dir_}, Pass()).err;
  EXPECT_TRUE(std::regex_match(
      old_refused, std::regex("error: carrier: this passphrase was changed on "
                              "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC and no longer "
                              "opens this carrier; open it with the new passphrase\n")))
      << old_refused;
  EXPECT_EQ(Velt({"log", dir_}, WithPassphrase("battery staple")).out, log);

  // A refused change. When extra is not empty it takes the place of the usual new passphrase file.
  struct Case {
    const char* name;
    std::string content;  // of the new passphrase file
    Options options;
    std::vector<std::string> extra;
    std::string err;
  } cases[] = {
      {"empty",
       "\n",
       WithPassphrase("battery staple"),
       {},
       "error: a passphrase cannot be empty; nothing was changed\n"},
      {"wrong current one",
       "x",
       WithPassphrase("not the passphrase"),
       {},
       "error: carrier: wrong passphrase or tampered descriptor\n"},
      {"both on standard input",
       "x",
       WithPassphrase("battery staple"),
       {"--passphrase-file", "-", "--new-passphrase-file", "-"},
       "error: --new-passphrase-file - and --passphrase-file - cannot both read standard input; "
       "name a file for one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(next, c.content);
    std::vector<std::string> args = {"passphrase", dir_};
    // The last case names its own source for the new passphrase, and adding the file here as well
    // would give the option twice.
    if (c.extra.empty()) {
      args.insert(args.end(), {"--new-passphrase-file", next});
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome refused = Velt(args, c.options);
    EXPECT_EQ(refused.status, 1);
    // None of the refusals may change anything; the steps after the loop rely on "battery staple"
    // still opening the carrier.
    EXPECT_EQ(refused.err, c.err);
  }
  // No source for a new passphrase is named and there is no terminal, so the error has to tell the
  // user both ways of naming one.
  Outcome no_tty = Velt({"passphrase", dir_}, WithPassphrase("battery staple"));
  EXPECT_EQ(no_tty.err,
            "error: a new passphrase is needed and there is no terminal to ask on; name a file "
            "with --new-passphrase-file or VELT_NEW_PASSPHRASE_FILE\n");
  // A short one is taken, with a warning; from the environment too.
  WriteFile(next, "abc");
  Options env = WithPassphrase("battery staple");
  // The variable names a file, as the option does; it does not hold the passphrase itself.
  env.env.emplace_back("VELT_NEW_PASSPHRASE_FILE", next);
  Outcome shortened = Velt({"passphrase", dir_}, env);
  EXPECT_EQ(shortened.status, 0) << shortened.err;
  // The advice goes to standard error and the change still succeeds, so a script that looks at the
  // status is not stopped by it.
  EXPECT_EQ(shortened.err,
            "warning: the new passphrase is only 3 characters long; one of several words is far "
            "harder to guess\n");
  EXPECT_EQ(Velt({"verify", dir_}, WithPassphrase("abc")).status, 0);
}

TEST_F(Proof, RefusalsSayWhyTheEventWasRejected) {
  Outcome granted = Velt({"grant", dir_, "--to", "alice", "--scope", "home"}, Pass());
  ASSERT_EQ(granted.status, 0);
  // The grant covers "home" and the write is at "work", so the key is known to the carrier but
  // used outside its scope.
  Outcome outside =
      Velt({"write", dir_, "--address", "work", "--message", "", "--key", "alice"}, Pass());
  EXPECT_EQ(outside.err, "error: event rejected; not stored: outside the grant's scope\n");
  // A cold ledger in a vault, whose device key's grant was taken back: the
  // sentence surface signs with that key and says why it was refused.
  std::string vault = tmp_ / "vault";
  std::string home = vault + "/ledgers/home";
  std::string root_key = tmp_ / "root.key";
  // With --cold the root key goes to a file outside the ledger, and daily events are signed by a
  // device key that holds a grant.
  ASSERT_EQ(Velt({"init", home, "--message", "m", "--cold", root_key}, Pass()).status, 0);
  // The log has one event to a line, and [^\n]* cannot cross a line end, so the id caught belongs
  // to the same event as the velt.grant after it.
  std::string device_grant = Match(Velt({"log", home, "--json"}, Pass()).out,
                                   "\"id\":\"([0-9a-f]{64})\",[^\n]*velt.grant");
  // Match gives an empty string when nothing is found, and the revocation below would then have no
  // real target.
  ASSERT_EQ(device_grant.size(), 64u);
  ASSERT_EQ(Velt({"revoke", home, "--target", device_grant, "--root-key", root_key}, Pass()).status,
            0);
  // No sentence opens a ledger, as home is the only one in the vault. The first sentence just
  // drafts; the refusal comes at the second, when the event is to be recorded.
  Outcome said = Velt({vault}, Pass("write at notes: kept\nwrite\n"));
  EXPECT_NE(said.err.find(
                "no — the event was rejected and did not settle on the carrier: grant revoked\n"),
            std::string::npos)
      << said.err;
}

// A vault with the ledgers a, b and c, all sealed to kPass at first, for changes that have to
// reach every one of them.
class VaultPassphrase : public Proof {
 protected:
  void MakeVault() {
    Options made = Pass(
        "open a new ledger named a\nwrite at x: one\nwrite\nopen a new ledger "
        "named b\nopen a new ledger named c\n");
    ASSERT_EQ(Velt({vault_}, made).status, 0);
  }
  // Options with the current passphrase and, when next is not empty, a new one handed over in a
  // file. A later call with a new one overwrites that file, so options are used before the next
  // such call. A lone newline counts as given and stands for an empty passphrase.
  Options As(const std::string& pass, const std::string& next = "") {
    Options o = WithPassphrase(pass);
    if (!next.empty()) {
      WriteFile(tmp_ / "next", next);
      o.env.emplace_back("VELT_NEW_PASSPHRASE_FILE", tmp_ / "next");
    }
    return o;
  }
  // Which of the two passphrases each ledger opens with.
  std::string Sealed(const std::string& one, const std::string& two) {
    // One character for each ledger in the order a, b, c. The first passphrase is tried first, so
    // "121" means that b alone needed the second, and "?" that neither opened it.
    std::string out;
    for (const char* name : {"a", "b", "c"}) {
      std::string dir = vault_ + "/ledgers/" + name;
      out += Velt({"verify", dir}, As(one)).status == 0   ? "1"
             : Velt({"verify", dir}, As(two)).status == 0 ? "2"
                                                          : "?";
    }
    return out;
  }
  // The base class is constructed first, so tmp_ is ready when this path is built from it.
  std::string vault_ = tmp_ / "vault";
};

TEST_F(VaultPassphrase, ChangesEveryLedgerOfTheVault) {
  MakeVault();
  Outcome r = Velt({vault_, "-c", "change the passphrase"}, As(kPass, "battery staple"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "the passphrase is changed: 3 ledgers sealed to the new one; no event was rewritten. "
            "There is no recovery without it.\n");
  // All three are on the new passphrase, and none opens with the old one, as that would have given
  // a 1.
  EXPECT_EQ(Sealed(kPass, "battery staple"), "222");
  // The note is there while a change is under way and has to be gone once it is complete.
  EXPECT_FALSE(fs::exists(vault_ + "/" + std::string(vault::kChangeNote)));
  Outcome listed = Velt({vault_, "-c", "see the ledgers"}, As("battery staple"));
  EXPECT_EQ(listed.out.find("shut"), std::string::npos) << listed.out;
  // The session goes on with the new one: a ledger opened after the change.
  Outcome after = Velt({vault_}, [&] {
    // The function is called on the spot, to set both the new passphrase and the input in one
    // argument.
    Options o = As("battery staple", "third words");
    // Ledger b is opened after the change in the same session. By then it is sealed to the new
    // passphrase, so the session must have taken that one over.
    o.input =
        "open the ledger a\nchange the passphrase\nopen the ledger b\nwrite at x: two\nwrite\n";
    return o;
  }());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Sealed("battery staple", "third words"), "222");
  // An empty one is refused before anything changes.
  Outcome empty = Velt({vault_, "-c", "change the passphrase"}, As("third words", "\n"));
  EXPECT_EQ(empty.err, "no — a passphrase cannot be empty; nothing was changed\n");
  // All three still open with the current passphrase. The second argument is a filler that would
  // be tried only if one did not.
  EXPECT_EQ(Sealed("third words", "x"), "111");
}

TEST_F(VaultPassphrase, AChangeLeftPartWayOpensWithEitherAndIsFinishedBySayingItAgain) {
  MakeVault();
  // As a kill after the first ledger leaves it: the note, one ledger changed.
  vault::Change change{base::Secret(base::AsBytes(std::string_view(kPass))),
                       base::Secret(base::AsBytes(std::string_view("battery staple")))};
  // The note carries both passphrases, which is how velt can open all the ledgers when it is given
  // either one.
  ASSERT_FALSE(vault::WriteChange(vault_, change, 1000));
  auto car = carrier::Carrier::Open(std::make_shared<store::FS>(vault_ + "/ledgers/b"),
                                    base::AsBytes(kPass));
  ASSERT_TRUE(car.ok());
  ASSERT_FALSE(car->keyring().ChangePassphrase(base::AsBytes(std::string_view("battery staple"))));
  car->Close();
  // Ledger b is on the new passphrase, a and c on the old one. This makes sure of the half-done
  // state before velt is tried on it.
  ASSERT_EQ(Sealed(kPass, "battery staple"), "121");
  // The old passphrase has to reach b through the note, and the new one a and c.
  for (const char* pass : {kPass, "battery staple"}) {
    SCOPED_TRACE(pass);
    Outcome listed = Velt({vault_, "-c", "see the ledgers"}, As(pass));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find("shut"), std::string::npos) << listed.out;
    Outcome wrote = Velt({vault_}, [&] {
      Options o = As(pass);
      // Ledgers b and c are sealed to different passphrases, so whichever one is given, one of the
      // two is opened by way of the note.
      o.input = "open the ledger b\nwrite at x: two\nwrite\nopen the ledger c\nsee the ledger\n";
      return o;
    }());
    EXPECT_EQ(wrote.status, 0) << wrote.err;
  }
  // A third passphrase opens nothing, note or not.
  EXPECT_NE(Velt({vault_, "-c", "see the ledgers"}, As("neither")).out.find("— b: shut"),
            std::string::npos);
  // Said with a new passphrase at hand: the change left part-way is
  // finished to the passphrase it chose, and the reply says so; the one at
  // hand is not taken.
  Outcome finished = Velt({vault_, "-c", "change the passphrase"}, As("battery staple", "third"));
  EXPECT_EQ(finished.status, 0) << finished.err;
  // The reply must not suggest that the passphrase at hand was taken, because the vault is now on
  // another one.
  EXPECT_EQ(finished.out,
            "finished the change left part-way — 3 ledgers now sealed to the passphrase this "
            "vault was opened with, the one that change was making. No new passphrase was asked "
            "for or used; to choose another, say \"change the passphrase\" again.\n");
  EXPECT_EQ(Sealed(kPass, "battery staple"), "222");
  // No ledger opens with "third", so the passphrase at hand was left alone.
  EXPECT_EQ(Sealed("third", "third"), "???");
  EXPECT_FALSE(fs::exists(vault_ + "/" + std::string(vault::kChangeNote)));
  // The second step: said again, it changes to the one at hand.
  Outcome next = Velt({vault_, "-c", "change the passphrase"}, As("battery staple", "third"));
  // With the note gone the same sentence is an ordinary change again, and this time it uses the
  // passphrase at hand.
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out,
            "the passphrase is changed: 3 ledgers sealed to the new one; no event was rewritten. "
            "There is no recovery without it.\n");
  EXPECT_EQ(Sealed("battery staple", "third"), "222");
}

TEST_F(VaultPassphrase, TheGateOpensAVaultLeftPartWayWithEitherPassphrase) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  MakeVault();
  vault::Change change{base::Secret(base::AsBytes(std::string_view(kPass))),
                       base::Secret(base::AsBytes(std::string_view("battery staple")))};
  ASSERT_FALSE(vault::WriteChange(vault_, change, 1000));
  auto car = carrier::Carrier::Open(std::make_shared<store::FS>(vault_ + "/ledgers/a"),
                                    base::AsBytes(kPass));
  ASSERT_TRUE(car.ok());
  // Only ledger a is moved to the new passphrase, so the old one no longer fits the ledger that is
  // tried at the start.
  ASSERT_FALSE(car->keyring().ChangePassphrase(base::AsBytes(std::string_view("battery staple"))));
  car->Close();
  // The gate tries the first ledger, now on the new passphrase.
  for (const char* pass : {kPass, "battery staple"}) {
    SCOPED_TRACE(pass);
    // The command line goes through a shell, so the vault's path is quoted.
    Terminal term("env -u VELT_PASSPHRASE -u VELT_PASSPHRASE_FILE " +
                  std::string(std::getenv("VELT_BIN")) + " " + Terminal::Quote(vault_) + " -plain");
    ASSERT_TRUE(term.WaitFor("passphrase:")) << term.Screen();
    term.Type(pass);
    ASSERT_TRUE(
        term.WaitFor("a change of passphrase was left part-way; \"change the passphrase\" "
                     "finishes it."))
        << term.Screen();
    // Getting past the prompt proves one ledger at most; the list shows whether the others open in
    // the same session.
    term.Type("see the ledgers");
    ASSERT_TRUE(term.WaitFor("the names belong to this house")) << term.Screen();
    EXPECT_EQ(term.Screen().find("shut"), std::string::npos) << term.Screen();
    // The session leaves without finishing the change, so the second passphrase meets the vault in
    // the same half-done state as the first.
    term.Type("go");
    ASSERT_TRUE(term.WaitFor("gone.")) << term.Screen();
  }
}

}  // namespace
}  // namespace velt::e2e
