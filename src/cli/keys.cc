// keys: the carrier's keyring; show: the carrier's public facts.
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/io.h"
#include "base/quote.h"
#include "carrier/carrier.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/sync_lines.h"
#include "crypto/ed25519.h"
#include "keys/entries.h"
#include "keys/key_file.h"
#include "seal/reading.h"
#include "session/session.h"
#include "store/fs.h"
#include "term/escape.h"

namespace velt::cli {

namespace {

// The public keys go through out and the advice around them through err, so a caller can capture
// the keys alone.
void out(const std::string& text) { base::Print(text); }
void err(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Prints the public half of the reading key, which keys::ReadingKeyOf makes first when the carrier
// has none. Its made flag tells the cases apart: a key already there gives one bare line of hex, a
// new one adds notes and advice on standard error.
base::Error readingKey(carrier::Carrier& car) {
  VELT_ASSIGN_OR_RETURN(keys::ReadingKey reading, keys::ReadingKeyOf(car));
  if (!reading.made) {
    out(base::Hex(reading.key.pub) + "\n");
    return {};
  }
  printNotes(car);
  err("made this carrier's reading key. Its public half:\n");
  out(base::Hex(reading.key.pub) + "\n");
  err("\nGive that to whoever will seal something to you. It is not a secret.\n"
      "The private half stays in this carrier and is not recoverable if lost.\n");
  return {};
}

// Prints both public halves from what the keyring holds and, unlike readingKey, makes nothing. A
// missing root key is an error; a missing reading key only brings advice, and the command still
// succeeds.
base::Error publicKeys(carrier::Carrier& car) {
  std::optional<base::Secret> root = car.keyring().Get("root");
  if (!root.has_value()) {
    return base::Error::New("this carrier has no root key");
  }
  // The length is checked before PublicHalf gets the bytes, so an entry of the wrong size is
  // reported instead of printed as a key.
  if (root->size() != crypto::kPrivateKeySize) {
    return base::Error::New("the stored root key is not one");
  }
  out("signing   " + base::Hex(crypto::PublicHalf(root->view())) + "\n");
  if (std::optional<base::Secret> stored = car.keyring().Get("reading")) {
    VELT_ASSIGN_OR_RETURN(seal::Reading reading, keys::storedReading(*stored));
    out("reading   " + base::Hex(reading.pub) + "\n");
  } else {
    err("\nNo reading key yet. Somebody can share with you without one, but\n"
        "they cannot seal it so the courier is unable to read it. Make one:\n"
        "  velt keys DIR --reading\n");
  }
  err("\nBoth are public. Give them to whoever is sharing with you.\n");
  return {};
}

// Writes one private signing key to a file, or to standard output when path is "-". The path, the
// entry and its kind are all checked before the first byte goes out, so a refusal writes nothing.
base::Error exportKey(carrier::Carrier& car, const std::string& name, const std::string& path,
                      const std::string& dir) {
  if (path.empty()) {
    return base::Error::New("--out is required with --export");
  }
  std::string entry = keys::entryOf(name);
  std::optional<base::Secret> key = car.keyring().Get(entry);
  if (!key.has_value()) {
    return base::Errorf("no keyring entry {}", base::Quote(name));
  }
  if (!keys::holdsSigningKey(entry) || key->size() != crypto::kPrivateKeySize) {
    return base::Errorf("keyring entry {} is not a private key", base::Quote(name));
  }
  if (path == "-") {
    // Standard output carries the key file's bytes and nothing else; they
    // go straight to the descriptor, never through a buffer left unwiped.
    VELT_ASSIGN_OR_RETURN(base::Secret text, keys::encodeKeyFile(key->view()));
    // WriteAll goes straight to the descriptor, so text still buffered has to leave first or it
    // could land after the key.
    VELT_TRY(base::FlushStdout());
    VELT_TRY(base::WriteAll(STDOUT_FILENO, base::AsText(text.view()), "/dev/stdout"));
    // Unlike in the file case below, the confirmation goes to standard error: on standard output
    // it would become part of the key file.
    err(fmt::format("exported {} to standard output\n", base::Quote(name)));
  } else {
    VELT_TRY(keys::writeKeyFile(path, key->view()));
    out(fmt::format("exported {} to {}\n", base::Quote(name), path));
  }
  err(
      fmt::format("\nThat file holds the PRIVATE key. It signs.\n"
                  "Anyone holding it can write in this ledger as you, and there is no\n"
                  "way to take that back except revoking what it was granted.\n"
                  "To give somebody your key so they can share with you, they want\n"
                  "the public one:  velt keys {} --public\n",
                  dir));
  return {};
}

// Whether the key file at `path` holds exactly `key`.
base::Error sameKey(const std::string& path, const base::Secret& key) {
  VELT_ASSIGN_OR_RETURN(base::Secret copy, keys::readKeyFile(path));
  // Sizes are compared first because sodium_memcmp reads key.size() bytes from both sides and
  // would run past the end of a shorter copy.
  if (copy.size() != key.size() || sodium_memcmp(copy.data(), key.data(), key.size()) != 0) {
    return base::Errorf("{} does not hold this carrier's root key; nothing was dropped", path);
  }
  return {};
}

// The root key leaves the carrier only when a copy is known to exist: a
// file written in this command and read back, or one shown with
// --root-key. Without it nobody could sign as the owner again.
base::Error rootCopyProved(carrier::Carrier& car, const std::string& copy, const std::string& dir) {
  std::optional<base::Secret> root = car.keyring().Get("root");
  if (!root.has_value()) {
    return {};  // nothing to drop; DropKey says so
  }
  if (copy.empty()) {
    return base::Errorf(
        "the root key is the only key that signs as this ledger's owner, and no copy of it is "
        "known outside this carrier; nothing was dropped.\n"
        "To make this carrier cold on purpose, write the copy and drop the key in one command:\n"
        "  velt keys {0} --export root --out FILE --drop root\n"
        "or show a copy written before:\n"
        "  velt keys {0} --drop root --root-key FILE",
        dir);
  }
  // Both --out and --root-key can bring "-" here. With --out the key has already been written by
  // exportKey, yet it also stays in the carrier.
  if (copy == "-") {
    return base::Error::New(
        "a copy written to standard output cannot be read back; give --out a file to drop the "
        "root key");
  }
  return sameKey(copy, *root);
}

// Removes one entry from the keyring. root_copy matters for the root key alone: it is the --out
// file when export and drop run together, otherwise the --root-key file. The proof comes before
// DropKey, so a copy that is unnamed, unreadable or different leaves the key in place.
base::Error dropKey(carrier::Carrier& car, const std::string& name, const std::string& root_copy,
                    const std::string& dir) {
  if (keys::entryOf(name) == "root") {
    VELT_TRY(rootCopyProved(car, root_copy, dir));
  }
  VELT_TRY(keys::DropKey(car, name).error());
  printNotes(car);
  out(
      fmt::format("dropped {} from the carrier keyring\n"
                  "the ledger is untouched: this removed a key, not an event\n",
                  base::Quote(name)));
  if (keys::entryOf(name) == "root") {
    err(fmt::format("\nThis carrier is cold now: to sign as its owner, pass --root-key {}\n",
                    root_copy));
  }
  return {};
}

void listKeys(const carrier::Carrier& car) {
  std::vector<std::string> names = car.keyring().Names();
  if (names.empty()) {
    out("keyring is empty\n");
    return;
  }
  // Sorted here, so the listing does not depend on the order in which the keyring hands out its
  // names.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    text += term::EscapeLine(name) + "\n";  // older carriers may hold names with controls
  }
  out(text);
  // What uniting the keyring kept under new names, or left alone.
  std::string notes;
  for (const std::string& note : car.keyring().Findings().notes) {
    notes += "note: " + term::EscapeLine(note) + "\n";
  }
  for (const carrier::Unread& u : car.keyring().Findings().unread) {
    notes += "note: " + term::EscapeLine(u.file) + " " + u.why + "; left alone\n";
  }
  std::fputs(notes.c_str(), stderr);
}

}  // namespace

// Runs the first action asked for, in the order public, reading, export, drop, and lists the
// keyring when none is given. Only export can lead on to a second action, the drop, and only when
// both name the root key.
base::Error runKeys(const Args& args) {
  CommandFlags cf = newFlags("keys", args);
  FlagSet& fs = cf.flags;
  fs.String("export", "", "keyring entry to export");
  fs.String("out", "", "file to write the exported key to");
  fs.String("drop", "", "keyring entry to remove from the carrier");
  fs.Bool("reading", false,
          "make this carrier's reading key if it has none, and print its public half");
  fs.Bool("public", false, "print the public keys \xe2\x80\x94 what you give somebody else");
  fs.String("root-key", "", "a copy of the root key, which --drop root needs to see");
  VELT_TRY(cf.parseAfterDir());
  // passphrase also answers a request for help, so it has to come before the carrier is opened:
  // cf.dir is empty in that case.
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(cf.dir, pass.view()));
  if (fs.On("public")) {
    return publicKeys(car);
  }
  if (fs.On("reading")) {
    return readingKey(car);
  }
  const std::string& drop = fs.Str("drop");
  if (!fs.Str("export").empty()) {
    VELT_TRY(exportKey(car, fs.Str("export"), fs.Str("out"), cf.dir));
    // Exporting the root key and dropping it in one command makes the
    // carrier cold with the copy in hand.
    if (keys::entryOf(drop) != "root" || keys::entryOf(fs.Str("export")) != "root") {
      return {};
    }
    // The --out file just written serves as the copy to read back, so --root-key is not consulted
    // on this path.
    return dropKey(car, drop, fs.Str("out"), cf.dir);
  }
  if (!drop.empty()) {
    return dropKey(car, drop, fs.Str("root-key"), cf.dir);
  }
  listKeys(car);
  return {};
}

// Shows the carrier's descriptor as stored, then the paths Velt occupies under the directory. It
// needs no passphrase, and so calls answerHelp itself where runKeys leaves that to passphrase.
base::Error runShow(const Args& args) {
  CommandFlags cf = newFlags("show", args);
  VELT_TRY(cf.parseAfterDir());
  VELT_TRY(answerHelp(cf.flags));
  store::FS store(cf.dir);
  VELT_ASSIGN_OR_RETURN(base::Bytes text, store.Read("velt.json", carrier::kDescriptorLimit));
  std::string shown(base::AsText(text));
  shown += "\nVelt's footprint on this carrier:\n";
  for (const std::string& name : carrier::Carrier::Footprint()) {
    shown += "  " + (std::filesystem::path(cf.dir) / name).string() + "\n";
  }
  shown += "Removing exactly those removes Velt completely.\n";
  // Escaping comes last and covers the whole text, so the descriptor's content and the directory
  // name both pass through it before they are printed.
  out(term::Escape(shown));
  return {};
}

}  // namespace velt::cli
