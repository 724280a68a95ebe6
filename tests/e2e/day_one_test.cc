// What a person who writes in a ledger every day meets in the first days:
// each mistake refused in words that say what works, with nothing stored
// for it, and the short ids every listing prints taken wherever an id is.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the velt program as a user would and compares its exit status, output text and files on
// disk with what is expected. DayOne prepares a carrier through the command line in SetUp,
// learning each full id by reading the short one from a command's output and looking it up in the
// log, so its tests start from a known list of eight events. DayOneSurface feeds whole sentences
// to a vault instead and lets one run build on the ledgers left by the run before. Refusals are
// checked in two ways: the exact words on standard error, and a snapshot of the folder before and
// after.
const char kPass[] = "correct horse";

Options Pass(std::string input = "") { return WithPassphrase(kPass, std::move(input)); }

// A warm carrier holding a note, a live grant, a revoked grant, a live
// share and a withdrawn one, each known by its full id.
class DayOne : public ::testing::Test {
 protected:
  // The order fixes the positions in the log that a later test counts on: init is event 0, the
  // note 1, the two grants 2 and 3, the revocation 4, the two shares 5 and 6, the withdrawal 7. An
  // event added or moved here shifts the indexes used there.
  void SetUp() override {
    dir_ = tmp_ / "c";
    // ASSERT and not EXPECT: when init fails there is no carrier, and a fatal failure in SetUp
    // keeps the test body from running.
    ASSERT_EQ(Velt({"init", dir_, "--message", "first page"}, Pass()).status, 0);
    note_ = Id(Ok({"write", dir_, "--address", "home", "--message", "kettle"}));
    grant_ = Id(Ok({"grant", dir_, "--to", "alice"}), "grant ");
    revoked_ = Id(Ok({"grant", dir_, "--to", "bob"}), "grant ");
    Ok({"revoke", dir_, "--target", revoked_});
    share_ = Id(Ok({"share", dir_, "--to", key_}), "covenant ");
    withdrawn_ = Id(Ok({"share", dir_, "--to", key_, "--scope", "home"}), "covenant ");
    Ok({"unshare", dir_, "--target", withdrawn_});
  }
  // Runs a command that has to succeed and returns its standard output. A failure is recorded with
  // EXPECT, so the test goes on and one broken command may bring further failures after it; read
  // the first one.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    Outcome r = Velt(args, Pass(input));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The full id of the event whose short id follows `after` in `out`.
  std::string Id(const std::string& out, const std::string& after = "") {
    // With an empty `after`, find gives 0 and the short id is the first 8 characters of the
    // output, as for write. With "grant " it is the 8 characters after that word, so `after` must
    // occur in `out`, and its first occurrence counts.
    std::string short_id = out.substr(out.find(after) + after.size(), 8);
    // Commands print 8 digits only, while --long starts each log line with the whole id, so a
    // prefix match on the line recovers all 64.
    std::stringstream log(Ok({"log", dir_, "--long"}));
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with(short_id)) {
        return line.substr(0, 64);
      }
    }
    ADD_FAILURE() << "no event " << short_id;
    return "";
  }
  // The id with one digit changed, the last by default.
  static std::string Changed(std::string id, size_t at = 63) {
    // Swaps a 0 for a 1 and turns every other digit into 0, so the result differs from the input
    // and is still hex. `at` has to lie inside the id; 63 is the last of 64 digits.
    id[at] = id[at] == '0' ? '1' : '0';
    return id;
  }

  // dir_ and the paths of the tests lie below this folder, so one test's carriers don't meet
  // another's.
  TempDir tmp_;
  std::string dir_;
  std::string note_, grant_, revoked_, share_, withdrawn_;
  // 16 digits and 48 times c make the 64 of a full key. The first 16 are what the covenants
  // listing shows of it, which is why they are spelled out.
  const std::string key_ = "3a8b2ca76788e8e9" + std::string(48, 'c');
};

// Each row is one command that must fail with status 1, exact words on standard error, nothing on
// standard output and no change on disk. The rows share one carrier, which works because none of
// them may alter it.
TEST_F(DayOne, MistakesAreRefusedInWordsThatSayWhatWorksAndStoreNothing) {
  // Built inside the test because dir_ is empty until SetUp has run, and the suggested commands
  // must carry the real directory, ready to be copied.
  const std::string drop_root =
      "error: the root key is the only key that signs as this ledger's owner, and no copy of it "
      "is known outside this carrier; nothing was dropped.\n"
      "To make this carrier cold on purpose, write the copy and drop the key in one command:\n"
      "  velt keys " +
      dir_ +
      " --export root --out FILE --drop root\n"
      "or show a copy written before:\n"
      "  velt keys " +
      dir_ + " --drop root --root-key FILE\n";
  // The ids are cut to reach different checks. Three digits fall below the minimum of four. Forty
  // digits with the one at index 39 changed are a valid start that no event has, and the change
  // sits on the last digit kept, so it survives the cut. A full 64-digit id that is unknown gets
  // other words than an unknown start does.
  struct Row {
    std::string item;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"1 unshare of a share id with its last digit changed",
       {"unshare", dir_, "--target", Changed(share_)},
       "error: there is no such event in this ledger\n"},
      {"1 unshare of the all-zero id",
       {"unshare", dir_, "--target", std::string(64, '0')},
       "error: there is no such event in this ledger\n"},
      {"1 unshare of a grant",
       {"unshare", dir_, "--target", grant_},
       "error: " + grant_.substr(0, 8) + " is a grant, not a share; revoke takes back a grant\n"},
      {"1 unshare of a note",
       {"unshare", dir_, "--target", note_},
       "error: " + note_.substr(0, 8) + " is not a share; there is nothing to withdraw\n"},
      {"2 keys --drop root with no copy shown", {"keys", dir_, "--drop", "root"}, drop_root},
      {"2 keys --drop root with a copy that is not one",
       {"keys", dir_, "--drop", "root", "--root-key", tmp_ / "missing.key"},
       "error: open " + (tmp_ / "missing.key") + ": no such file or directory\n"},
      {"4 an id too short to tell events apart",
       {"unshare", dir_, "--target", share_.substr(0, 3)},
       "error: id: \"" + share_.substr(0, 3) + "\" is too short; give at least 4 hex digits\n"},
      {"4 a start no event has",
       {"covenants", dir_, "--at", Changed(share_, 39).substr(0, 40)},
       "error: id: no event in this ledger begins with " + Changed(share_, 39).substr(0, 40) +
           "\n"},
      {"6 write with no message",
       {"write", dir_, "--address", "home"},
       "error: say --message TEXT, or --payload-file FILE; an empty event is --message ''\n"},
      {"6 revoking a revoked grant",
       {"revoke", dir_, "--target", revoked_.substr(0, 8)},
       "error: grant " + revoked_.substr(0, 8) +
           " is revoked already; there is nothing to revoke\n"},
      // Revoke judges what it names before anything is signed, and says
      // what the ledger says of a revocation of what is no grant.
      {"6 revoking a share",
       {"revoke", dir_, "--target", share_.substr(0, 8)},
       "error: event rejected; not stored: a revocation of no grant in its past\n"},
      {"6 revoking an id no event has",
       {"revoke", dir_, "--target", Changed(grant_)},
       "error: event rejected; not stored: a revocation of no grant in its past\n"},
      {"6 withdrawing a withdrawn share",
       {"unshare", dir_, "--target", withdrawn_},
       "error: covenant " + withdrawn_.substr(0, 8) +
           " is not live; there is nothing to withdraw\n"},
      {"5 a time log does not know",
       {"log", dir_, "--since", "tomorrow"},
       "error: --since: \"tomorrow\" is not a time I know; say 2024-05-01, 2024-05-01 14:30, "
       "yesterday or 3 days ago\n"},
      {"5 a limit of nothing",
       {"log", dir_, "--limit", "0"},
       "error: --limit must be a whole number above 0, not \"0\"\n"},
      {"6 covenants at an unknown id",
       {"covenants", dir_, "--at", Changed(note_)},
       "error: there is no such event in this ledger\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    // Taken anew for each row, so that a stray write is reported under the row that made it and
    // not under all that follow.
    auto before = Snapshot(dir_);
    Outcome r = Velt(row.args, Pass());
    EXPECT_EQ(r.status, 1);
    // The whole text is compared, so a prompt, warning or second message beside the expected one
    // fails the row too.
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
  }
  // The share stays live, the grant stays in force.
  EXPECT_NE(Ok({"covenants", dir_}).find(share_.substr(0, 8)), std::string::npos);
  // bob's names are still listed although his grant was revoked in SetUp: revoking adds an event
  // to the ledger and leaves the keyring as it was.
  EXPECT_EQ(Ok({"keys", dir_}), "authority:alice\nauthority:bob\nkey:alice\nkey:bob\nroot\n");
}

// Gives ids cut to 8, 6, 5, 10 and 4 digits to different commands. The answers print 8 digits
// whatever length was typed, which shows that the start was resolved to an event and not just
// echoed.
TEST_F(DayOne, ShortIdsAreTakenWhereverAnIdIs) {
  std::string short_share = share_.substr(0, 8);
  // One line only, because --at looks at the ledger as of the share itself: the second share and
  // its withdrawal come later and are not in that past.
  EXPECT_EQ(Ok({"covenants", dir_, "--at", short_share}),
            short_share + "  -> 3a8b2ca76788e8e9  scope (whole ledger)\n");
  EXPECT_EQ(Ok({"branch", dir_, "--create", "kept", "--at", note_.substr(0, 6)}),
            "branch \"kept\" at " + note_.substr(0, 8) + "\n");
  // The three bytes in the expected text are the UTF-8 form of the long dash. The output is
  // searched and not compared whole, since it also reports the new share, whose id can't be known
  // beforehand.
  std::string room = Ok({"share", dir_, "--to", key_, "--room", note_.substr(0, 5)});
  EXPECT_NE(room.find("room " + note_.substr(0, 8) + " \xe2\x80\x94 that one event"),
            std::string::npos)
      << room;
  // Upper case reads as lower case.
  std::string upper = share_.substr(0, 10);
  for (char& c : upper) {
    // std::toupper is defined only for values of unsigned char and EOF, hence the cast on the way
    // in.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string withdrew = Ok({"unshare", dir_, "--target", upper});
  // A pattern, because the withdrawal is itself a new event and its short id differs from run to
  // run. The parentheses are escaped to stand for themselves.
  EXPECT_TRUE(std::regex_match(withdrew, std::regex("withdrew " + short_share +
                                                    "  \\(from here on, not in the past\\)  "
                                                    "event [0-9a-f]{8}\n")))
      << withdrew;
  // Four digits is the shortest start accepted; the table of mistakes above has three refused.
  EXPECT_EQ(Ok({"revoke", dir_, "--target", grant_.substr(0, 4)}),
            "revoked " + grant_.substr(0, 8) + " (from here on, not in the past)\n");
  // Both grants are revoked by now, bob's in SetUp and alice's just above, so the report must have
  // no line with this label.
  std::string grants = Ok({"verify", dir_});
  EXPECT_EQ(grants.find("grants    "), std::string::npos) << grants;
}

// Walks one carrier from warm to cold and then tries what still works without the root key. Two
// more carriers follow, one for dropping the key against an older copy and one for the refusal
// when the copy goes to standard output.
TEST_F(DayOne, TheRootKeyLeavesTheCarrierOnlyWithACopyReadBack) {
  std::string copy = tmp_ / "root.key";
  // Export and drop go in one command, the form that the refusal of a bare --drop root recommends.
  // The steps below need the carrier cold, so the check after it is an ASSERT.
  Outcome cold = Velt({"keys", dir_, "--export", "root", "--out", copy, "--drop", "root"}, Pass());
  ASSERT_EQ(cold.status, 0) << cold.err;
  EXPECT_EQ(cold.out, "exported \"root\" to " + copy +
                          "\n"
                          "dropped \"root\" from the carrier keyring\n"
                          "the ledger is untouched: this removed a key, not an event\n");
  // Only the end of standard error is fixed here, and it must name the file just written, so the
  // hint can be used as it stands.
  EXPECT_TRUE(cold.err.ends_with(
      "\nThis carrier is cold now: to sign as its owner, pass --root-key " + copy + "\n"))
      << cold.err;
  // Cold now: every hint names a flag that works. Of the keys alice and
  // bob neither is the one at hand, so only the key file is offered.
  Outcome write = Velt({"write", dir_, "--address", "home", "--message", "m"}, Pass());
  EXPECT_EQ(write.err,
            "error: root key is not in this carrier (cold mode); pass --root-key FILE\n");
  // alice's grant is live and her key stayed in the carrier, so she can write without the root
  // key. This has to come while that grant is unrevoked.
  EXPECT_EQ(
      Velt({"write", dir_, "--address", "home", "--message", "m", "--key", "alice"}, Pass()).status,
      0);
  // The same write that failed above now passes with the exported file, which proves that the copy
  // holds a key that signs for this ledger.
  EXPECT_EQ(Velt({"write", dir_, "--address", "home", "--message", "m", "--root-key", copy}, Pass())
                .status,
            0);
  EXPECT_EQ(Velt({"grant", dir_, "--to", "carol"}, Pass()).err,
            "error: root key is not in this carrier (cold mode); pass --root-key FILE\n");
  EXPECT_EQ(Velt({"grant", dir_, "--to", "carol", "--root-key", copy}, Pass()).status, 0);
  // What is no live grant or share is refused before a key is asked for;
  // a live one asks for it.
  EXPECT_EQ(Velt({"revoke", dir_, "--target", note_}, Pass()).err,
            "error: event rejected; not stored: a revocation of no grant in its past\n");
  EXPECT_EQ(Velt({"unshare", dir_, "--target", withdrawn_}, Pass()).err,
            "error: covenant " + withdrawn_.substr(0, 8) +
                " is not live; there is nothing to withdraw\n");
  // Same command as for the note above, but this target is a live grant, so the run gets as far as
  // needing the key. It fails there, and the grant stays live.
  EXPECT_EQ(Velt({"revoke", dir_, "--target", grant_}, Pass()).err,
            "error: root key is not in this carrier (cold mode); pass --root-key FILE\n");

  // A copy written before may be shown instead.
  std::string other = tmp_ / "other";
  ASSERT_EQ(Velt({"init", other, "--message", "m"}, Pass()).status, 0);
  std::string earlier = tmp_ / "other.key";
  // Export without --drop leaves the key in the carrier, so this file is the copy written before.
  ASSERT_EQ(Velt({"keys", other, "--export", "root", "--out", earlier}, Pass()).status, 0);
  // `copy` is a real key file, but of the first carrier. Being readable is not enough: it must
  // match the key about to be dropped. The drop that succeeds next also shows that this refusal
  // left the key in place.
  Outcome wrong = Velt({"keys", other, "--drop", "root", "--root-key", copy}, Pass());
  EXPECT_EQ(wrong.err,
            "error: " + copy + " does not hold this carrier's root key; nothing was dropped\n");
  Outcome shown = Velt({"keys", other, "--drop", "root", "--root-key", earlier}, Pass());
  EXPECT_EQ(shown.status, 0) << shown.err;
  // This carrier made no grants, so root was its only key and dropping it leaves none.
  EXPECT_EQ(Velt({"keys", other}, Pass()).out, "keyring is empty\n");
  // Standard output cannot be read back.
  std::string third = tmp_ / "third";
  ASSERT_EQ(Velt({"init", third, "--message", "m"}, Pass()).status, 0);
  Outcome dash = Velt({"keys", third, "--export", "root", "--out", "-", "--drop", "root"}, Pass());
  EXPECT_EQ(dash.status, 1);
  EXPECT_TRUE(
      dash.err.ends_with("error: a copy written to standard output cannot be read back; "
                         "give --out a file to drop the root key\n"))
      << dash.err;
  // The refused drop left the key in the keyring.
  EXPECT_EQ(Velt({"keys", third}, Pass()).out, "root\n");
}

TEST_F(DayOne, TheLogShowsDatesAndNarrowsByTimeAddressWordsAndCount) {
  // The two messages and addresses are picked for the filters below: KETTLE in capitals for letter
  // case, home/kitchen as an address under home, and homework as one that merely starts with the
  // same letters.
  Ok({"write", dir_, "--address", "home/kitchen", "--message", "Descaled the KETTLE again"});
  Ok({"write", dir_, "--address", "homework", "--message", "no kettle here"});
  Options utc = Pass();
  // Fixes the time zone for the runs of this test, so that dates typed and printed don't depend on
  // the machine.
  utc.env.push_back({"TZ", "UTC"});
  auto log = [&](std::vector<std::string> flags) {
    std::vector<std::string> args = {"log", dir_};
    args.insert(args.end(), flags.begin(), flags.end());
    Outcome r = Velt(args, utc);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  std::string all = log({});
  // Taken with the same events as `all`, so that cutting the time out of each line must give back
  // the undated listing byte for byte, spacing included.
  std::string dated = log({"--dates"});
  // Each line gains the time its clock attestation gives, and nothing else.
  EXPECT_EQ(std::regex_replace(
                dated, std::regex("  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  "), "  "),
            all);
  // --limit 1 keeps the newest event, the one at homework. Its keys stand in alphabetical order,
  // and "time" appears only when --dates is given.
  std::string json = log({"--json", "--dates", "--limit", "1"});
  EXPECT_TRUE(std::regex_match(
      json,
      std::regex("\\{\"address\":\"homework\",\"author\":\"[0-9a-f]{64}\",\"id\":\"[0-9a-f]{64}\","
                 "\"payload\":\"[A-Za-z0-9+/=]+\",\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:"
                 "[0-9]{2}:[0-9]{2}Z\",\"verb\":\"note\"\\}\n")))
      << json;
  EXPECT_EQ(log({"--json"}).find("\"time\""), std::string::npos);

  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) {
      out.push_back(line);
    }
    return out;
  };
  std::vector<std::string> every = lines(all);
  // Eight events from SetUp and the two written above. ASSERT, because the lines below index up to
  // every[9].
  ASSERT_EQ(every.size(), 10u);
  EXPECT_EQ(log({"--since", "1 hour ago"}), all);
  EXPECT_EQ(log({"--since", "2000-01-01", "--until", "now"}), all);
  // All events are minutes old at most, so nothing is left, and an empty result still ends with
  // status 0, which the lambda checks.
  EXPECT_EQ(log({"--until", "1 hour ago"}), "");
  EXPECT_EQ(log({"--until", "2000-01-01 12:00"}), "");
  // The limit counts from the newest end, yet the lines keep their order, oldest first.
  EXPECT_EQ(log({"--limit", "2"}), every[8] + "\n" + every[9] + "\n");
  EXPECT_EQ(log({"--limit", "99"}), all);
  // An address takes in what lies below it: home matches home and home/kitchen, but not homework,
  // so the match goes by whole parts between slashes.
  EXPECT_EQ(log({"--address", "home"}), every[1] + "\n" + every[8] + "\n");
  // Words in readable payloads only, letters in any case.
  EXPECT_EQ(log({"--grep", "kettle"}), every[1] + "\n" + every[8] + "\n" + every[9] + "\n");
  // The filters run before the limit. Address and word leave events 1 and 8, and the limit keeps
  // 8; limiting first would pick event 9, which is not under home, and give nothing.
  EXPECT_EQ(log({"--grep", "kettle", "--address", "home", "--limit", "1"}), every[8] + "\n");
  EXPECT_EQ(log({"--grep", "000100"}), "");  // a grant's bytes are not words
}

class DayOneSurface : public ::testing::Test {
 protected:
  // Hands all sentences over as input in one run. Each call is a session of its own: ledgers
  // persist between calls, the open ledger and a waiting draft do not.
  Outcome Say(const std::string& vault, const std::string& lines) {
    return Velt({vault, "-plain"}, Pass(lines));
  }
  TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are set up in the order of
  // declaration.
  std::string vault_ = tmp_ / "vault";
};

// The rows run in order on one vault. The first creates the ledgers a and b that the later ones
// open, so it can't be moved or dropped.
TEST_F(DayOneSurface, ThePipedSurfaceSaysWhatWentWrongAndRecordsNothingElsewhere) {
  std::string carrier = tmp_ / "carrier";
  ASSERT_EQ(Velt({"init", carrier, "--message", "m"}, Pass()).status, 0);
  auto carrier_before = Snapshot(carrier);
  const std::string not_a_vault =
      "no — " + carrier +
      " is a ledger's own folder, not a vault of ledgers; the plumbing commands work on it as it "
      "is (velt log " +
      carrier + ", velt write " + carrier +
      " --address ADDR --message TEXT; velt help lists them). A vault is a folder whose ledgers/ "
      "holds such folders\n";
  struct Row {
    std::string item;
    std::string vault;
    std::string lines;
    // One refused sentence makes the status 1 even when the others went through.
    int status;
    // Each "? " is a prompt, written before a line is read. Two sentences give three prompts, the
    // last one meeting the end of the input. Comparing the end only leaves out what comes before.
    std::string err;  // standard error ends so
  } rows[] = {
      {"8 every sentence went through", vault_,
       "open a new ledger named a\nopen a new ledger named b\n", 0, "? ? ? "},
      {"8 one sentence of three refused", vault_, "open the ledger a\nsee the nothing\ngo\n", 1,
       "? ? no — I do not know that sentence — \"?\" lists the ones I do\n? "},
      {"8 a carrier named as a vault", carrier, "open a new ledger named x\n", 1, not_a_vault},
      {"8 a draft written in one ledger, closed in another", vault_,
       "open the ledger a\nwrite at notes: for a\nopen the ledger b\nwrite\n", 1,
       "? ? ? no — the waiting sentence was written for the ledger a, and the ledger open now is "
       "b; nothing was recorded. \"open the ledger a\", then \"write\", records it there\n? "},
      {"8 a second draft replaces the first, and says so", vault_,
       "open the ledger a\nwrite at notes: one\nwrite at notes: two\nwrite\n", 0,
       "? ? ? (this replaces the sentence that was waiting: \"write at notes: one\", dropped "
       "unrecorded)\n? ? "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    Outcome r = Say(row.vault, row.lines);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(r.err.ends_with(row.err)) << r.err;
  }
  // The row that names the carrier as a vault must have left it untouched, down to its files.
  EXPECT_EQ(Snapshot(carrier), carrier_before);
  // Only the second draft was recorded, and only in a.
  std::string a = Velt({"log", vault_ + "/ledgers/a"}, Pass()).out;
  std::string b = Velt({"log", vault_ + "/ledgers/b"}, Pass()).out;
  EXPECT_NE(a.find("notes                    note         two\n"), std::string::npos) << a;
  EXPECT_EQ(a.find(" one\n"), std::string::npos) << a;
  EXPECT_EQ(a.find("for a"), std::string::npos) << a;
  EXPECT_EQ(b.find("notes"), std::string::npos) << b;
  // Back in the ledger it was written for, the draft is recorded there.
  Outcome back = Say(vault_,
                     "open the ledger a\nwrite at notes: later\nopen the ledger b\n"
                     "open the ledger a\nwrite\n");
  // The same steps as the refused row, with a return to the ledger a before the final write, and
  // now the status is 0.
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(Velt({"log", vault_ + "/ledgers/a"}, Pass()).out.find("later"), std::string::npos);

  // Finding words across the open ledger answers with dates.
  Outcome found = Say(vault_, "open the ledger a\nfind LATER\nfind nowhere\n");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(std::regex_search(
      found.out,
      std::regex(
          "\n— [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} · notes \\([0-9a-f]{8}\\): later\n"
          "\"LATER\" is in 1 event\\.\n"
          "nothing in this ledger says \"nowhere\"\\.\n")))
      << found.out;
}

}  // namespace
}  // namespace velt::e2e
