// Hostile names and texts never reach the terminal raw. New branch and key
// names with control characters are refused before anything is stored;
// names an older velt stored, payloads, velt.json, another person's leaf,
// places and sentences are shown escaped by every command that prints them.
// Each output is checked byte by byte: no C0 control but the line feed, no
// DEL, no C1 control (as UTF-8 or as a lone byte), no bidirectional control.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "carrier/carrier.h"
#include "carrier/carrier_test_util.h"
#include "carrier/ref_box.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "run.h"
#include "store/fs.h"

namespace velt::e2e {
namespace {

constexpr char kPass[] = "correct horse";
constexpr double kPatience = 30;  // seconds before a run counts as hung

struct Hostile {
  std::string what;
  std::string text;
  std::string shown;  // how a one-line field shows it (names, places)
};

// Texts that would move, recolour or retitle a terminal, or turn a line
// around. The lone C1 byte is not UTF-8: no name can hold it.
const std::vector<Hostile>& HostileTexts() {
  static const std::vector<Hostile> texts = {
      {"CSI with ESC", "b\x1b[31mred", "b\\x1b[31mred"},
      {"OSC ended by BEL", "k\x1b]0;title\x07", "k\\x1b]0;title\\x07"},
      {"C1 CSI as UTF-8",
       "c1\xc2\x9b"
       "2J",
       "c1\\u009b2J"},
      {"right-to-left override",
       "doc\xe2\x80\xae"
       "fdp.exe",
       "doc\\u202efdp.exe"},
      {"isolate", "iso\xe2\x81\xa6x\xe2\x81\xa9", "iso\\u2066x\\u2069"},
      {"DEL", "del\x7f", "del\\x7f"},
      {"next line, a C1 control", "nel\xc2\x85", "nel\\u0085"},
      {"carriage return", "over\rwrite", "over\\rwrite"},
      {"a lone C1 byte",
       "lone\x9b"
       "2J",
       ""},
  };
  return texts;
}

// What in `out` a terminal would act on, described; empty when nothing.
// Written here without the program's own decoder.
std::string Unsafe(const std::string& out) {
  for (size_t i = 0; i < out.size();) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n') || b == 0x7F) {
        return "the byte " + std::to_string(b) + " at " + std::to_string(i);
      }
      ++i;
      continue;
    }
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > out.size()) {
      return "the lone byte " + std::to_string(b) + " at " + std::to_string(i);
    }
    uint32_t c = b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      auto more = static_cast<unsigned char>(out[i + k]);
      if ((more & 0xC0) != 0x80) {
        return "a broken sequence at " + std::to_string(i);
      }
      c = (c << 6) | (more & 0x3F);
    }
    if ((c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      return "the control U+" + std::to_string(c) + " at " + std::to_string(i);
    }
    i += n;
  }
  return "";
}

void ExpectSafe(const Outcome& r, const std::string& what) {
  EXPECT_FALSE(r.timed_out) << what << " hung";
  EXPECT_EQ(Unsafe(r.out), "") << what << " printed on standard output:\n" << r.out;
  EXPECT_EQ(Unsafe(r.err), "") << what << " printed on standard error:\n" << r.err;
}

Options Pass(std::string input = "") {
  Options o = WithPassphrase(kPass, std::move(input));
  o.timeout_seconds = kPatience;
  return o;
}

// Stores a branch the way an older velt did, before names were checked for
// controls: a sealed reference under its hidden store name.
void OldBranch(const std::string& dir, const carrier::testing::OpenedByHand& keys,
               const std::string& name, const frame::ID& id) {
  base::Result<crypto::Mac> mac = crypto::Mac::New(keys.names_key.view());
  ASSERT_TRUE(mac.ok());
  base::Result<crypto::Mac::Digest> sum =
      mac->Sum(base::AsBytes(std::string_view("ref:")), base::AsBytes(name));
  ASSERT_TRUE(sum.ok());
  std::string store_name = ".velt/refs/" + base::Hex(base::ByteView(*sum).first(16));
  base::Result<crypto::Box> box = crypto::Box::New(keys.objects_key.view());
  ASSERT_TRUE(box.ok());
  base::Result<base::Bytes> sealed =
      box->Seal(base::AsBytes(carrier::EncodeRefBox(name, id)), base::AsBytes(store_name));
  ASSERT_TRUE(sealed.ok());
  WriteFile(dir + "/" + store_name, std::string(base::AsText(*sealed)));
}

// Keeps keyring entries under names an older velt took without the check.
void OldKeys(const std::string& dir, const std::vector<std::string>& names) {
  auto car = carrier::Carrier::Open(std::make_shared<store::FS>(dir),
                                    base::AsBytes(std::string_view(kPass)));
  ASSERT_TRUE(car.ok()) << car.error().Message();
  std::map<std::string, base::Secret> entries;
  for (const std::string& name : names) {
    entries.emplace("key:" + name, base::Secret(size_t{64}));
  }
  ASSERT_FALSE(car->keyring().Set(entries));
}

std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

TEST(HostileOutput, NewNamesWithControlsAreRefusedBeforeAnythingIsStored) {
  TempDir tmp;
  std::string dir = tmp / "c";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, Pass()).status, 0);
  std::string genesis = Velt({"log", dir, "--long"}, Pass()).out.substr(0, 64);
  auto before = Snapshot(dir);
  for (const Hostile& h : HostileTexts()) {
    SCOPED_TRACE(h.what);
    const bool text = !h.shown.empty();  // the lone byte is no text
    const std::string branch_error =
        text ? "a name holds no control characters" : "carrier: bad branch name";
    const std::string key_error = text ? "holds a control character" : "is not valid UTF-8";
    for (const auto& [args, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"write", dir, "--address", "a", "--branch", h.text}, branch_error},
             {{"branch", dir, "--create", h.text, "--at", genesis}, branch_error},
             {{"grant", dir, "--to", h.text}, key_error},
             {{"share", dir, "--to", std::string(64, 'a'), "--branch", h.text}, branch_error}}) {
      SCOPED_TRACE(args[0]);
      Outcome r = Velt(args, Pass());
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
      ExpectSafe(r, args[0]);
    }
  }
  EXPECT_EQ(Snapshot(dir), before);
  // A name with a tab or a line feed is no name either.
  for (std::string name : {"tab\there", "two\nlines"}) {
    EXPECT_NE(Velt({"grant", dir, "--to", name}, Pass()).err.find("holds a control character"),
              std::string::npos);
  }
  EXPECT_EQ(Snapshot(dir), before);
}

TEST(HostileOutput, EveryCommandShowsWhatCameFromDataEscaped) {
  TempDir tmp;
  std::string vault = tmp / "vault";
  ASSERT_EQ(Velt({vault, "-c", "open a new ledger named home"}, Pass()).status, 0);
  std::string dir = vault + "/ledgers/home";
  std::string other = tmp / "other";
  ASSERT_EQ(Velt({"init", other, "--message", "theirs"}, Pass()).status, 0);

  // Payloads, each a hostile text, written at "notes" and "notes/bytes".
  for (const Hostile& h : HostileTexts()) {
    std::string file = tmp / "payload";
    WriteFile(file, h.text);
    Outcome w = Velt({"write", dir, "--address", "notes", "--payload-file", file}, Pass());
    ASSERT_EQ(w.status, 0) << w.err;
    ExpectSafe(w, "write");
  }
  // Branches and keys an older velt stored under hostile names.
  std::string genesis = Velt({"log", dir, "--long"}, Pass()).out.substr(0, 64);
  ASSERT_EQ(genesis.size(), 64u);
  carrier::testing::OpenedByHand keys = carrier::testing::OpenByHand(dir, kPass);
  std::vector<std::string> names;
  for (const Hostile& h : HostileTexts()) {
    if (!h.shown.empty()) {
      OldBranch(dir, keys, h.text, *frame::ParseID(genesis));
      names.push_back(h.text);
    }
  }
  OldKeys(dir, names);
  // Somebody else's leaf of work naming this ledger, hostile from end to
  // end, accepted here with a hostile place.
  std::string anchor = Match(Velt({"verify", dir}, Pass()).out, "anchor +([0-9a-f]{64})");
  ASSERT_EQ(anchor.size(), 64u);
  std::string leaf = tmp / "leaf";
  std::string doing;
  for (const Hostile& h : HostileTexts()) {
    doing += h.shown.empty() ? "" : h.text + " ";
  }
  Outcome made =
      Velt({"bond", "leaf", other, "--with", anchor, "--doing", doing, "--out", leaf}, Pass());
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome accepted = Velt(
      {"bond", "accept", dir, "--leaf", leaf, "--place", "the \x1b[2J place\xe2\x80\xae"}, Pass());
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  // A velt.json with every hostile text in it, raw.
  std::string shown_dir = tmp / "shown";
  std::string json(base::AsText(*base::ReadFileLimited(dir + "/velt.json", 65536)));
  std::string hostile_note;
  for (const Hostile& h : HostileTexts()) {
    hostile_note += h.text + "\t";
  }
  json.insert(json.rfind('}'), ", \"hostile\": \"" + hostile_note + "\"\n");
  std::filesystem::create_directories(shown_dir);
  WriteFile(shown_dir + "/velt.json", json);

  struct Run {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> want;  // escapes the output shows
  };
  std::vector<std::string> branch_names, key_names;
  for (const Hostile& h : HostileTexts()) {
    if (!h.shown.empty()) {
      branch_names.push_back(h.shown);
      key_names.push_back("key:" + h.shown);
    }
  }
  const Run runs[] = {
      {{"branch", dir}, "", branch_names},
      {{"branch", dir, "--long"}, "", branch_names},
      {{"keys", dir}, "", key_names},
      {{"show", shown_dir}, "", {"b\\x1b[31mred", "c1\\u009b2J", "lone\\ufffd2J", "\\t"}},
      {{"log", dir}, "", {"<9 bytes> 621b5b33316d726564", "<7 bytes> 6c6f6e659b324a"}},
      {{"log", dir, "--long"}, "", {"<5 bytes> 6e656cc285"}},
      {{"bond", "standing", dir, "--leaf", leaf},
       "",
       {"work  b\\x1b[31mred k\\x1b]0;title\\x07 c1\\u009b2J", "\"the \\x1b[2J place\\u202e\""}},
      {{"covenants", dir}, "", {}},
      {{"verify", dir}, "", {}},
      {{vault, "-c", "read notes"}, "", {"b\\x1b[31mred", "over\\x0dwrite", "lone\\ufffd2J"}},
      {{vault, "-c", "see the ledger"}, "", {}},
      {{vault, "-c", "see the ledgers"}, "", {}},
      {{vault, "-c", "see the grants"}, "", {}},
      {{vault, "-c", "entrust writing at notes to \x1b[31mred"}, "", {}},
      {{vault},
       "write at notes: said \x1b]0;owned\x07 with \xc2\x9b"
       "and \xe2\x80\xae\nwrite\nread notes\ngo\n",
       {"said \\x1b]0;owned\\x07 with \\u009band \\u202e"}},
  };
  for (const Run& run : runs) {
    std::string what;
    for (const std::string& a : run.args) {
      what += (a.starts_with(tmp.path()) ? "DIR" : a) + " ";
    }
    SCOPED_TRACE(what);
    Outcome r = Velt(run.args, Pass(run.input));
    ExpectSafe(r, what);
    for (const std::string& want : run.want) {
      EXPECT_NE(r.out.find(want), std::string::npos) << "no " << want << " in\n" << r.out;
    }
  }
}

// The vault and its ledgers give names and paths as they are; the surface
// escapes them where a refusal reaches the terminal.
TEST(HostileOutput, RefusalsNamingAFolderOrALedgerAreShownEscaped) {
  TempDir tmp;
  std::string carrier = tmp / "c\x1b[31mred";
  ASSERT_EQ(Velt({"init", carrier, "--message", "m"}, Pass()).status, 0);
  Outcome r = Velt({carrier}, Pass());
  ExpectSafe(r, "a carrier's folder given as a vault");
  EXPECT_TRUE(r.err.starts_with("no — " + tmp.path() +
                                "/c\\x1b[31mred is a ledger's own folder, not a vault"))
      << r.err;

  std::string vault = tmp / "vault";
  ASSERT_EQ(Velt({vault, "-c", "open a new ledger named home"}, Pass()).status, 0);
  std::filesystem::create_directory_symlink(vault + "/ledgers/home",
                                            vault + "/ledgers/l\x1b]0;t\x07");
  r = Velt({vault, "-c", "open the ledger l\x1b]0;t\x07"}, Pass());
  ExpectSafe(r, "a ledger that is a link");
  EXPECT_EQ(r.err.find("no — l\\x1b]0;t\\x07 in the ledgers folder is a symbolic link"), 0u)
      << r.err;
}

}  // namespace
}  // namespace velt::e2e
