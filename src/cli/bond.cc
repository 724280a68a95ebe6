// The bond commands: make a founding leaf, accept a leaf in this ledger, and
// show what this ledger alone can see of a leaf's acceptances.
#include "bond/bond.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/io.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "bond/here.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "session/live.h"
#include "session/record.h"
#include "session/session.h"
#include "term/escape.h"
#include "term/passphrase.h"

namespace velt::cli {

namespace {

// The largest leaf file read: a leaf is a few founders and a line of text.
constexpr size_t kLeafFileLimit = 1 << 20;

void err(const std::string& text) { std::fputs(text.c_str(), stderr); }

// This carrier's anchor first, then each anchor of `with` (comma-separated,
// blanks around pieces and empty pieces passed over).
base::Result<std::vector<frame::ID>> bondAnchors(const frame::ID& own, const std::string& with) {
  std::vector<frame::ID> anchors{own};
  size_t start = 0;
  while (start <= with.size()) {
    // When no comma is left, min turns npos into the end of the text, so the last piece is cut
    // like the others and start then passes the size and ends the loop. For "a,b", of size 3,
    // start goes 0, 2, 4: the pieces are cut at 1 and at 3.
    size_t comma = std::min(with.find(',', start), with.size());
    std::string_view piece = base::TrimSpace(std::string_view(with).substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) {
      continue;
    }
    base::Result<frame::ID> id = frame::ParseID(piece);
    // One malformed id fails the whole list, so a founder is never silently left out of the leaf.
    if (!id.ok()) {
      return base::Wrapf(id.error(), "\xc2\xab--with\xc2\xbb: {}");
    }
    // Repeats are not dropped here: this ledger's own anchor named again in --with stands in the
    // list twice when the leaf is encoded.
    anchors.push_back(*id);
  }
  return anchors;
}

// Writes the leaf file (the bytes and a line feed, 0600) only where none
// stands. A file holding this leaf, with or without its line feed, is left
// alone; any other is refused; a file that cannot be read is an error, and
// nothing is written over it.
base::Error bondWriteLeaf(const std::string& path, std::string_view bytes) {
  std::string content = std::string(bytes) + "\n";
  // The second turn is for a lost race: the read found nothing, yet the write found a file.
  // Reading again tells whether the other process wrote this same leaf, which counts as success.
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Result<base::Bytes> existing = base::ReadFileLimited(path, kLeafFileLimit);
    if (existing.ok()) {
      std::string_view there = base::AsText(*existing);
      if (there == content || there == bytes) {
        return {};
      }
      return base::Errorf("{} is a different leaf; I will not write over it", path);
    }
    // Only a missing file leads on to the write. One over the size limit or without read
    // permission ends here with its own error.
    if (!base::Is(existing.error(), base::kMissing)) {
      return existing.error();
    }
    // Replace::kNo makes the write itself refuse an existing file, which closes the gap between
    // the read above and this line. Whatever is not kExists, success included, is the final
    // answer.
    base::Error written = base::WriteFile(path, base::AsBytes(content), base::Replace::kNo);
    if (!base::Is(written, base::kExists)) {
      return written;
    }
    // Another process wrote it meanwhile: compare with what it wrote.
  }
  return base::Errorf("{} is a different leaf; I will not write over it", path);
}

// Reads back what bondWriteLeaf wrote: the line feed added there is trimmed first, so that Parse
// gets the bytes that were encoded and the leaf keeps its name.
base::Result<bond::Leaf> bondReadLeaf(const std::string& path) {
  VELT_ASSIGN_OR_RETURN(base::Bytes bytes, base::ReadFileLimited(path, kLeafFileLimit));
  return bond::Parse(term::trimLineEnds(base::AsText(bytes)));
}

CommandFlags bondFlags(const std::string& name, const Args& args) {
  return newFlags("bond " + name, args);
}

// Builds the leaf from this carrier's anchor and the flags, writes it to --out and explains it.
// The carrier is opened just to learn its anchor, and no event is recorded.
base::Error bondLeaf(const Args& args) {
  CommandFlags cf = bondFlags("leaf", args);
  FlagSet& fs = cf.flags;
  fs.String("with", "", "the other founders' anchors, comma-separated hex ids");
  fs.String("doing", "", "the work undertaken");
  fs.String("out", "", "file to write the leaf's bytes to");
  VELT_TRY(cf.parseAfterDir());
  // This comes before the checks for required flags because passphrase() also answers a request
  // for help, by printing it and returning kAskedHelp. Checked the other way round, "--help" would
  // be met with "--doing is required".
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  const std::string& doing = fs.Str("doing");
  const std::string& out = fs.Str("out");
  if (base::TrimSpace(doing).empty()) {
    return base::Error::New("--doing is required: the leaf says what is being taken on");
  }
  if (out.empty()) {
    return base::Error::New(
        "--out is required: the leaf's bytes have to survive to reach anyone else");
  }
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(cf.dir, pass.view()));
  // The anchor is copied out so that the carrier can be closed before any of the leaf's own work
  // begins.
  const frame::ID own = car.Anchor();
  car.Close();
  bond::Leaf leaf;
  leaf.kind = bond::kFounding;
  VELT_ASSIGN_OR_RETURN(leaf.founders, bondAnchors(own, fs.Str("with")));
  leaf.doing = doing;
  VELT_ASSIGN_OR_RETURN(std::string bytes, leaf.Encode());
  // Parsing the fresh bytes makes a leaf that would not read back fail before anything is written,
  // and gives the founders below as a reader of the file will get them.
  VELT_ASSIGN_OR_RETURN(bond::Leaf canonical, bond::Parse(bytes));
  VELT_TRY(bondWriteLeaf(out, bytes));
  base::Print(bytes + "\n");
  // The name is the hash of the bytes without the line feed that the file and the printed copy
  // carry, so hashing the file as it stands gives another value.
  std::string text =
      fmt::format("leaf name   {}\nanchors\n", frame::Hash(base::AsBytes(bytes)).String());
  for (const frame::ID& anchor : canonical.founders) {
    text += "  " + anchor.String() + (anchor == own ? "  \xe2\x86\x90 this ledger\n" : "\n");
  }
  text += fmt::format(
      "the work     {}\nbytes        {}\n\n"
      "Nothing was recorded. A leaf is not an event; it is a run of bytes\n"
      "that each person builds for themselves and arrives at the same one\n"
      "name. Get the leaf to the other person, and each of you accepts it\n"
      "in your own ledger:\n"
      "  velt bond accept DIR --leaf {} --place \xc2\xab\xe2\x80\xa6\xc2\xbb\n",
      doing, out, out);
  // Standard output is flushed before the explanation goes to standard error, so the two appear in
  // this order when both reach one terminal.
  std::fflush(stdout);
  err(text);
  return {};
}

// Turns a leaf file and the user's own words into one signed event in this ledger. Input is
// checked from the cheapest step on: flags, leaf file and branch name before the session opens,
// the acceptance before a signer is chosen.
base::Error bondAccept(const Args& args) {
  CommandFlags cf = bondFlags("accept", args);
  FlagSet& fs = cf.flags;
  fs.String("leaf", "", "file holding the leaf's bytes");
  fs.String("place", "", "what you take on in it, in your own words");
  fs.String("root-key", "", "root key file, for a cold carrier");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  if (fs.Str("leaf").empty()) {
    return base::Error::New("--leaf is required: the file holding the leaf's bytes");
  }
  VELT_ASSIGN_OR_RETURN(bond::Leaf leaf, bondReadLeaf(fs.Str("leaf")));
  VELT_TRY(carrier::BranchName::Check(fs.Str("branch")).error());
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  frame::ID name;
  // Accept returns the payload to record and gives the leaf's name through the last argument,
  // which is read only after success.
  base::Result<std::string> acceptance =
      bond::Accept(leaf, s.car().Anchor(), fs.Str("place"), &name);
  if (!acceptance.ok()) {
    // These two refusals are put in terms of what the user typed. The cause stays wrapped inside,
    // and other errors pass through unchanged.
    if (base::Is(acceptance.error(), bond::kLeafNotNamingAnchor)) {
      return base::Wrapf(acceptance.error(),
                         "this leaf does not name this ledger's anchor; accepting it is somebody "
                         "else's act: {}");
    }
    if (base::Is(acceptance.error(), bond::kPlaceRequired)) {
      return base::Wrapf(acceptance.error(),
                         "--place is required: accepting a leaf without saying your own place "
                         "commits to nothing: {}");
    }
    return acceptance.error();
  }
  VELT_ASSIGN_OR_RETURN(keys::Signer root, s.ChooseSigner({"root", fs.Str("root-key")}));
  VELT_ASSIGN_OR_RETURN(session::Recorded done,
                        s.Record(root, session::Draft{std::string(bond::kBondAddress),
                                                      std::string(bond::kVerbAccept),
                                                      base::ToBytes(*acceptance),
                                                      fs.Str("branch"),
                                                      {}}));
  // By now the event is recorded, so warnings are shown without making the command fail.
  printWarnings(done.warnings);
  base::Print(fmt::format("accepted  {}\nleaf      {}\nplace     {}\n", done.event.id.Short(),
                          name.String(), fs.Str("place")));
  std::fflush(stdout);
  err("\nThis is in your ledger and was written in nobody else's; there is no\n"
      "ledger of the bond either. Ledgers are never made one.\n");
  return {};
}

// Reports on each founder of the leaf, but consults the ledger for this carrier's own anchor
// alone. It makes no record.
base::Error bondStanding(const Args& args) {
  CommandFlags cf = bondFlags("standing", args);
  FlagSet& fs = cf.flags;
  fs.String("leaf", "", "file holding the leaf's bytes");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  if (fs.Str("leaf").empty()) {
    return base::Error::New("--leaf is required: the file holding the leaf's bytes");
  }
  VELT_ASSIGN_OR_RETURN(bond::Leaf leaf, bondReadLeaf(fs.Str("leaf")));
  VELT_ASSIGN_OR_RETURN(session::Live s, session::Live::Open(cf.dir, pass.view()));
  const frame::ID own = s.car().Anchor();
  bond::HereOnly here(own, s.led());
  VELT_ASSIGN_OR_RETURN(auto places, bond::Places(leaf, here));
  VELT_ASSIGN_OR_RETURN(bond::Missing missing, bond::Settled(leaf, here));
  VELT_ASSIGN_OR_RETURN(frame::ID name, leaf.Name());
  // The leaf is somebody else's text, and the places were read from the
  // ledger: both are shown escaped.
  std::string out =
      fmt::format("leaf  {}\nwork  {}\n\nWhat this ledger sees, and no more than this:\n",
                  name.String(), term::EscapeLine(leaf.doing));
  std::vector<frame::ID> founders = leaf.founders;
  // A copy is sorted, so the listing does not depend on the founders' order in the leaf and the
  // leaf itself stays as parsed.
  std::sort(founders.begin(), founders.end());
  bool named = false;
  for (const frame::ID& anchor : founders) {
    // Other founders are passed over before `missing` is looked at: their acceptances would be in
    // their own ledgers, and listing them as not yet accepted would claim more than can be known
    // here.
    if (anchor != own) {
      out += fmt::format("  {}  another ledger \xc2\xb7 not readable from here\n", anchor.String());
      continue;
    }
    named = true;
    bool waiting =
        std::find(missing.anchors.begin(), missing.anchors.end(), anchor) != missing.anchors.end();
    // The conditional operator evaluates places[anchor] only when the acceptance is there, so no
    // place is looked up for an anchor still waiting.
    out += waiting
               ? fmt::format("  {}  this ledger \xc2\xb7 has not accepted yet\n", anchor.String())
               : fmt::format("  {}  this ledger \xc2\xb7 accepted, with the place \"{}\"\n",
                             anchor.String(), term::EscapeLine(places[anchor]));
  }
  out += "\n";
  // When a third party reads a leaf between two others, both lines above say "another ledger", and
  // this sentence tells why.
  if (!named) {
    out += "This ledger's anchor is not in this leaf; none of these places is readable here.\n";
  }
  out +=
      "\"Not readable\" means not readable, not that they have not accepted.\n"
      "The work is closed when each person has named this same leaf in their\n"
      "own ledger, and that has to be read in their ledger. This command has\n"
      "nobody's ledger but yours. Mutual acceptance is this and only this:\n"
      "no effect outside the ledgers, and no ruling.\n";
  base::Print(out);
  return {};
}

}  // namespace

base::Error runBond(const Args& args) {
  if (args.empty()) {
    return base::Error::New("say which: leaf, accept or standing");
  }
  // The subcommand word is taken off so that the carrier directory comes first, where
  // parseAfterDir expects it. The check above guarantees there is a word to take off.
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "leaf") {
    return bondLeaf(rest);
  }
  if (args[0] == "accept") {
    return bondAccept(rest);
  }
  if (args[0] == "standing") {
    return bondStanding(rest);
  }
  return base::Errorf("I do not know {}; leaf, accept or standing", base::Quote(args[0]));
}

}  // namespace velt::cli
