// The sentence surface of the built binary: sentences piped into
// `velt VAULT` and given with -c, on real vaults and carriers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "gone.h"
#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// Seals the vaults and ledgers these tests make, except the one carrier that is deliberately made
// with other words. Setup through `init` must use it too, or a sentence could not open what was
// set up.
const char kPass[] = "vault words";
// Ends the standard output of a piped session, whether it stops at "go" or at the end of its
// input. A sentence given with -c does not print it unless that sentence is "go" itself. It is
// also pasted unescaped into regexes, where its dots still match themselves.
const char kGone[] = "gone. The ledger is closed, everything where it was.\n";

// Gives a test its own temporary vault and runs the real binary on it. Say and One each start a
// new process, so what carries over from one call to the next is what reached the disk, never a
// waiting draft. The vault folder is not created here: the first ledger made in it, or the test,
// has to do that.
class Surface : public ::testing::Test {
 protected:
  // Sentences piped into `velt VAULT`, one per line.
  Outcome Say(const std::string& lines, std::vector<std::string> flags = {}) {
    // The vault comes first and the flags after it, as on a command line; the sentences travel
    // apart from both, on standard input.
    std::vector<std::string> args{vault_};
    args.insert(args.end(), flags.begin(), flags.end());
    return Velt(args, WithPassphrase(kPass, lines));
  }
  // One sentence with -c.
  Outcome One(const std::string& sentence) {
    return Velt({vault_, "-c", sentence}, WithPassphrase(kPass));
  }
  // Makes the ledger `name` by sentence; gives its anchor.
  std::string NewLedger(const std::string& name) {
    // The checks are EXPECT and not ASSERT because a fatal gtest assertion needs a function
    // returning void. After a failed match the anchor returned is therefore an empty string, and
    // the test goes on.
    Outcome r = One("open a new ledger named " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // regex_match has to cover the whole output, so this also shows that -c prints nothing before
    // or after the answer.
    EXPECT_TRUE(std::regex_match(
        r.out, m, std::regex("a new ledger is open; its anchor is ([0-9a-f]{64})\\.\n")))
        << r.out;
    return m[1];
  }
  std::string Carrier(const std::string& name) { return vault_ + "/ledgers/" + name; }
  // The carrier's log as JSON lines, read by the plumbing command.
  std::string Log(const std::string& name) {
    // Payloads appear in this output as base64, so tests search for the encoded text and not for
    // the words themselves.
    Outcome r = Velt({"log", Carrier(name), "--json"}, WithPassphrase(kPass));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  TempDir tmp_;
  // Built from tmp_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string vault_ = tmp_ / "vault";
};

TEST_F(Surface, AWriteAtSentenceThenWriteRecordsExactlyOneEvent) {
  std::string anchor = NewLedger("home");
  // The genesis carries the sentence that made it, as it was typed.
  EXPECT_NE(
      Log("home").find("\"payload\":\"" + std::string("b3BlbiBhIG5ldyBsZWRnZXIgbmFtZWQgaG9tZQ==")),
      std::string::npos);

  // The second draft replaces the first, and the bare "write" closes the one still waiting. The
  // log then holds two events, the genesis and "hello".
  Outcome r = Say("write at notes: first thought\nwrite at notes: hello\nwrite\nsee the ledger\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The byte counts are those of the text after the colon: "first thought" is 13 bytes and "hello"
  // is 5.
  std::regex want(
      "at notes, 13 bytes, under the authority of the ledger's own owner — nothing is recorded "
      "yet\\. \"write\" closes it\\.\n"
      "at notes, 5 bytes, under the authority of the ledger's own owner — nothing is recorded "
      "yet\\. \"write\" closes it\\.\n"
      "written\\. [0-9a-f]{64}\n"
      "2 events, 1 head, all verified\\.\n" +
      std::string(kGone));
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  // Prompts go to the error stream, which leaves standard output with answers alone. Four
  // sentences give five prompts, the last one meeting the end of the input. The ledger was not
  // named, so the first sentence that needs it reports which one was opened.
  EXPECT_EQ(r.err,
            "? (opened the ledger home)\n"
            "? (this replaces the sentence that was waiting: \"write at notes: first thought\", "
            "dropped unrecorded)\n"
            "? ? ? ");
  std::string log = Log("home");
  EXPECT_NE(log.find("\"payload\":\"aGVsbG8=\""), std::string::npos) << log;  // "hello"
  EXPECT_EQ(log.find("Zmlyc3QgdGhvdWdodA=="), std::string::npos);             // not "first thought"
  EXPECT_EQ(Velt({"verify", Carrier("home")}, WithPassphrase(kPass)).status, 0);

  // A draft left at the end of the input, or by -c, records nothing.
  r = Say("write at notes: lost\n");
  // A draft dropped at the end of piped input is no failure, while the same draft under -c gives
  // status 1, since no later sentence could ever close it.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(kGone));
  r = One("write at a: b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "(opened the ledger home)\n"
            "the sentence was left waiting to be closed, and ended with this command.\n"
            "\"-c\" takes one sentence and that is all; the draft does not survive from one "
            "command to the next.\n"
            "Give both sentences in one session:\n"
            "  printf 'write at {address}: {text}\\nwrite\\n' | velt VAULT\n");
  EXPECT_EQ(One("write").err, "no — no sentence is waiting to be closed\n");
  // Comparing the whole log with the one taken before the lost drafts shows that neither they nor
  // the refused "write" stored anything.
  EXPECT_EQ(Log("home"), log);
}

TEST_F(Surface, ReadShowsNestedAddressesAndEscapesEveryHostileByte) {
  NewLedger("home");
  // Holds a tab, a terminal escape sequence, a right-to-left override and a byte that is not valid
  // UTF-8. The first three must come back as visible escapes, the last as the escaped replacement
  // character.
  std::string hostile = "tab\tesc\x1b[2J rlo\u202e bad\xff";
  Outcome r = Say("write at notes: plain\nwrite\nwrite at notes/a: " + hostile +
                  "\nwrite\nwrite at notesbook: other\nwrite\nread notes\nread \x1b]0;x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The six skipped lines are two for each of the three writes: the draft's echo and its
  // "written." line. Reading "notes" takes in "notes/a" but not "notesbook", so addresses nest by
  // whole segments and not by a shared prefix.
  std::regex want(
      "(?:.*\n){6}"
      "— notes \\([0-9a-f]{8}\\): plain\n"
      "— notes/a \\([0-9a-f]{8}\\): tab\\\\tesc\\\\x1b\\[2J rlo\\\\u202e bad\\\\ufffd\n"
      "2 events at notes\\.\n"
      "there is nothing at \\\\x1b\\]0;x\\.\n" +
      std::string(kGone));
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  // Covers the six lines skipped above as well: the echo of a draft must not let a raw escape byte
  // through either.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(Surface, SeeTheLedgersNamesShutCarriersMirrorsAndUndeclaredSeats) {
  std::string anchor = NewLedger("home");
  // A carrier sealed with other words, and seats: a mirror of a ledger made
  // with the vault's words, one that never declared itself, and one whose
  // declaration does not parse.
  ASSERT_EQ(
      Velt({"init", Carrier("other"), "--message", "m"}, WithPassphrase("other words")).status, 0);
  std::string mount = vault_ + "/Mount";
  Outcome made = Velt({"init", mount + "/friend", "--message", "m"}, WithPassphrase(kPass));
  ASSERT_EQ(made.status, 0) << made.err;
  WriteFile(mount + "/friend/seat.json", R"({"kind":"mirror","ruling":"read only"})");
  // This folder has no seat.json at all, and its name carries an escape sequence, so listing and
  // refusing it must both escape the name.
  fs::create_directories(mount + "/stray\x1b[1m");
  fs::create_directories(mount + "/broken");
  WriteFile(mount + "/broken/seat.json", "{not json");

  Outcome r = One("see the ledgers");
  ASSERT_EQ(r.status, 0) << r.err;
  // One carrier that will not open must not stop the listing. Seats without a usable declaration
  // show an empty anchor, hence the two spaces after "anchor".
  std::regex want("— home · anchor " + anchor.substr(0, 8) +
                  " · 1 event · 1 head · warm\n"
                  "— other: shut \\(carrier: wrong passphrase or tampered descriptor\\)\n"
                  "— seat broken · anchor  · undeclared · ruling: —\n"
                  "   \\(seat.json unreadable\\)\n"
                  "— seat friend · anchor [0-9a-f]{8} · mirror · ruling: read only\n"
                  "— seat stray\\\\x1b\\[1m · anchor  · undeclared · ruling: —\n"
                  "the names belong to this house; the identity is the anchor\\.\n");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;

  // The mirror opens and reads, and refuses writing; the others are refused.
  r =
      Say("open the ledger friend\nwrite at x: y\nopen the ledger broken\nopen the ledger "
          "stray\x1b[1m\nopen the ledger nobody\nopen the ledger ../home\n");
  EXPECT_EQ(r.out, "opened; I am standing at the head of the chain. 1 event, 1 head.\n" +
                       std::string(kGone));
  // The first prompt has no text after it because opening the mirror succeeded and answered on
  // standard output. "../home" is refused as a name, not looked up as a path, although a ledger
  // called home exists.
  EXPECT_EQ(r.err,
            "? ? no — \"friend\" is a mirror — somebody else's ledger. It can be read from, not "
            "written to\n"
            "? no — seat broken: seat.json unreadable\n"
            "? no — seat stray\\x1b[1m has not declared itself; I will not touch it\n"
            "? no — there is no ledger named nobody, and no seat by that name either\n"
            "? no — \"../home\" cannot be a ledger name\n"
            "? ");
}

TEST_F(Surface, EntrustingMakesAKeyOnceAndTakingBackTakesAShortIdOnce) {
  NewLedger("home");
  Outcome r =
      Say("entrust writing at notes to friend\nentrust writing at notes to friend\n"
          "entrust reading notes to reader\nentrust reading notes to friend\nsee the grants\n");
  EXPECT_EQ(r.status, 1) << r.err;  // the reader was refused
  std::smatch m;
  // A repeated group keeps its last repetition, so m[5] is the key in the second grant line
  // listed. m[4] is that whole line, and m[6] is the key the opening names.
  ASSERT_TRUE(std::regex_match(
      r.out, m,
      std::regex("entrusted\\. ([0-9a-f]{64})\n"
                 "entrusted\\. ([0-9a-f]{64})\n"
                 "opened to them\\. ([0-9a-f]{64})\n"
                 "(— a grant to write [0-9a-f]{8} · to ([0-9a-f]{8})… · at notes\n){2}"
                 "— opened to ([0-9a-f]{8})… [0-9a-f]{8} · at notes\n"
                 "3 covenants alive\\.\n" +
                 std::string(kGone))))
      << r.out;
  EXPECT_EQ(m[5], m[6]);  // the second grant and the opening name the key made by the first
  EXPECT_NE(r.err.find("no — \"reader\" is neither a key at hand nor a well-formed public key\n"),
            std::string::npos);
  // Copied into strings before r is assigned again: m holds iterators into r.out, which would then
  // no longer be valid.
  std::string grant = m[1];
  std::string opening = m[3];
  Outcome keys = Velt({"keys", Carrier("home")}, WithPassphrase(kPass));
  EXPECT_NE(keys.out.find("key:friend"), std::string::npos) << keys.out;
  EXPECT_NE(keys.out.find("authority:friend"), std::string::npos);

  // Two unknown ids, one full and one short, come first. Then a plain event is written for the
  // check at the end, the grant is taken back by 8 digits and the opening by 6, and both are tried
  // again by full id.
  r = Say("take back the grant " + std::string(64, 'a') + "\ntake back the grant " +
          std::string(12, 'a') + "\nwrite at a: b\nwrite\ntake back the grant " +
          grant.substr(0, 8) + "\ntake back the grant " + opening.substr(0, 6) +
          "\nsee the grants\ntake back the grant " + grant + "\ntake back the grant " + opening +
          "\n");
  EXPECT_EQ(r.status, 1);
  const std::string again = "no — that was taken back already; there is nothing to take back\n";
  EXPECT_EQ(r.err,
            "? (opened the ledger home)\n"
            "no — there is no such event in this ledger\n"
            "? no — there is no such event in this ledger\n"
            "? ? ? ? ? ? " +
                again + "? " + again + "? ");
  // Three covenants less the two taken back leave one, the second grant to the same key: taking
  // back a grant does not touch its twin.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("taken back; from here on, not over what is past\\.\n"
                        "taken back; from here on, not over what is past\\.\n"
                        "— a grant to write [0-9a-f]{8} · to [0-9a-f]{8}… · at notes\n"
                        "1 covenant alive\\.\n")))
      << r.out;
  std::smatch written;
  ASSERT_TRUE(std::regex_search(r.out, written, std::regex("written\\. ([0-9a-f]{64})")));
  EXPECT_EQ(One("take back the grant " + written[1].str()).err,
            "(opened the ledger home)\n"
            "no — this is neither a grant nor an opening; there is nothing to take back\n");
}

TEST_F(Surface, AColdLedgerWritesWithItsDeviceKeyAndCannotEntrust) {
  std::string ledgers = vault_ + "/ledgers";
  // The root key goes to a file outside the vault, so the ledger has to write under another key.
  // The echo below therefore names an 8-digit authority instead of "the ledger's own owner".
  Outcome made = Velt({"init", ledgers + "/cold", "--message", "m", "--cold", tmp_ / "root.key"},
                      WithPassphrase(kPass));
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome r =
      Say("write at notes: from the device\nwrite\nentrust writing at notes to x\n"
          "entrust reading notes to x\ntake back the grant " +
          std::string(64, '0') + "\n");
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("^at notes, 15 bytes, under the authority of [0-9a-f]{8} — nothing is "
                        "recorded yet\\. \"write\" closes it\\.\nwritten\\. [0-9a-f]{64}\n")))
      << r.out;
  const std::string cold =
      "no — the root key is not in this ledger; a cold ledger cannot do this\n";
  // Both kinds of entrusting need the root key and are refused for lack of it. The unknown id is
  // reported as unknown, not as a root key problem.
  EXPECT_EQ(r.err, "? (opened the ledger cold)\n? ? " + cold + "? " + cold +
                       "? no — there is no such event in this ledger\n? ");
  // What cannot be taken back is said so before the missing root key is.
  std::smatch written;
  ASSERT_TRUE(std::regex_search(r.out, written, std::regex("written\\. ([0-9a-f]{64})")));
  EXPECT_EQ(One("take back the grant " + written[1].str()).err,
            "(opened the ledger cold)\n"
            "no — this is neither a grant nor an opening; there is nothing to take back\n");
}

// The surface left open while another process (here the plumbing, as a
// sync engine's delivery would) stores events: each sentence finds them.
TEST_F(Surface, AnOpenSurfaceSeesWhatArrivesBeforeEachSentence) {
  NewLedger("home");
  Options typed = WithPassphrase(kPass);
  typed.typed = true;
  Running surface({vault_}, typed);
  surface.Type("see the ledger\n");
  ASSERT_TRUE(surface.Await("1 event, 1 head, all verified.", 20)) << surface.Err();
  // Each write is a process of its own, finished before the next starts. With the genesis they
  // make the six events awaited below, and one head shows that they form a chain.
  for (int i = 1; i <= 5; ++i) {
    Outcome w = Velt({"write", Carrier("home"), "--address", "notes", "--message",
                      "arrived " + std::to_string(i)},
                     WithPassphrase(kPass));
    ASSERT_EQ(w.status, 0) << w.err;
  }
  surface.Type("see the ledger\n");
  ASSERT_TRUE(surface.Await("6 events, 1 head, all verified.", 20)) << surface.Err();
  surface.Type("read notes\n");
  ASSERT_TRUE(surface.Await("5 events at notes.", 20)) << surface.Err();
  // This write must build on the events that arrived, not on the head seen when the surface
  // opened; otherwise the ledger would split into two heads.
  surface.Type("write at notes: from the surface\nwrite\n");
  ASSERT_TRUE(surface.Await("written. ", 20)) << surface.Err();
  surface.Type("go\n");
  Outcome r = surface.Finish(20);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(kGone)) << r.out;
  EXPECT_NE(r.out.find("— notes ("), std::string::npos);
  EXPECT_EQ(r.out.find("diverged"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("diverged"), std::string::npos) << r.err;
  Outcome verify = Velt({"verify", Carrier("home")}, WithPassphrase(kPass));
  EXPECT_EQ(verify.status, 0) << verify.err;
  // Seven is the genesis, the five that arrived and the one written from the surface.
  EXPECT_NE(verify.out.find("events    7 accepted, 0 rejected, 0 pending"), std::string::npos)
      << verify.out;
}

// An event whose file went, on a ledger this machine read since it was
// stored: every looking sentence says it is missing; one sentence takes it
// back from a copy made before, and in a ledger with no copy, one sentence
// goes on without it, after which writing works.
TEST_F(Surface, AMissingEventIsSaidTakenBackFromACopyOrGoneOnWithout) {
  NewLedger("home");
  Outcome wrote = Say("write at notes: one\nwrite\nwrite at notes: two\nwrite\n");
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  // Reading the ledger while it is whole matters: an event counts as missing because this machine
  // held it once.
  ASSERT_EQ(Velt({"log", Carrier("home")}, WithPassphrase(kPass)).status, 0);
  const std::string copy = tmp_ / "copy";
  // The copy must be made before the event is removed, or it would have nothing to give back.
  ASSERT_EQ(std::system(("cp -a '" + Carrier("home") + "' '" + copy + "'").c_str()), 0);
  const std::string gone = RemoveAnEvent(Carrier("home"), kPass);
  ASSERT_FALSE(gone.empty());

  const std::string missing =
      "(1 event missing: held here once and gone; \"take back the missing events from PATH\" or "
      "\"go on without the missing events\")\n";
  Outcome r = Say("see the ledger\nread notes\ntake back the missing events from " + copy +
                  "\nsee the ledger\nread notes\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("? " + missing), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\ntaken back 1 event from " + copy), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; nothing named here is missing now.\n3 events, 1 head, all verified.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("2 events at notes.\n" + std::string(kGone))) << r.out;
  // The event returns to the very path its file was removed from.
  EXPECT_TRUE(fs::exists(gone));
  EXPECT_EQ(Velt({"verify", Carrier("home")}, WithPassphrase(kPass)).status, 0);

  // No copy this time: going on moves main to what is here, and writes work.
  ASSERT_FALSE(RemoveAnEvent(Carrier("home"), kPass).empty());
  // The first "write" is refused because an ancestor is missing, but the draft stays waiting. Once
  // the ledger goes on without the missing event, the second "write" closes that same draft, so
  // "three" is recorded without being typed again.
  r = Say("write at notes: three\nwrite\ngo on without the missing events\nwrite\nread notes\n");
  EXPECT_EQ(r.status, 1) << "the first write was refused";
  EXPECT_NE(r.err.find("no — the event was pending and did not settle on the carrier: an ancestor "
                       "is missing"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nmoved main from [0-9a-f]{8} to [0-9a-f]{8}\n"
                                                  "writes go on from here; what comes back later "
                                                  "is joined by the next write on main\\.\n"
                                                  "written\\. [0-9a-f]{64}\n")))
      << r.out;
  EXPECT_NE(r.out.find(": three\n"), std::string::npos) << r.out;
  Outcome log = Velt({"log", Carrier("home")}, WithPassphrase(kPass));
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.out.find("three"), std::string::npos) << log.out;
}

TEST_F(Surface, EntryTextsFlagsAndStatuses) {
  Outcome r = Velt({}, WithPassphrase(kPass));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("velt — your event ledger.\n\nOn a terminal, \"velt\" alone"))
      << r.err;
  EXPECT_NE(r.err.find("  velt PATH -c \"SENTENCE\"  one sentence, no screen\n"),
            std::string::npos);

  // The vault exists from here on but has no ledger, which the "there is no ledger" refusal below
  // depends on.
  fs::create_directories(vault_);
  r = Velt({vault_, "extra"}, WithPassphrase(kPass));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "no — I do not know \"extra\"\n");

  r = Velt({vault_, "-h"}, WithPassphrase(kPass));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("  take back the grant {id}\n"), std::string::npos) << r.err;

  r = Velt({vault_, "-plain", "-c", "go"}, WithPassphrase(kPass));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kGone);

  r = Velt({vault_, "-c", "see the ledger"}, WithPassphrase(kPass));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no — there is no ledger; first \"open a new ledger named <name>\"\n");

  // Between them these two lines must bring both the list of sentences and a refusal; one refused
  // sentence is enough to make the session's status 1.
  r = Say("  ?  \nHelp\n");
  EXPECT_EQ(r.status, 1);  // a script learns that a sentence was refused
  EXPECT_NE(r.err.find("\nThe sentences I know:\n  open a new ledger named {name}\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("no — I do not know that sentence — \"?\" lists the ones I do\n"),
            std::string::npos);

  // With no passphrase given and no terminal to ask on, the command must fail at once with a hint
  // instead of waiting for input.
  r = Velt({vault_, "-c", "see the ledgers"}, Options{});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "no — a passphrase is needed and there is no terminal to ask on; set "
            "VELT_PASSPHRASE_FILE\n");
}

}  // namespace
}  // namespace velt::e2e
