// Changing the passphrase of a whole vault: every carrier in it (its
// ledgers, and the seats that open with the same passphrase) sealed to the
// new one, one velt.json at a time.
//
// A kill part-way leaves some carriers on each passphrase. So before the
// first one changes, a note of the change is written in the vault
// (.velt-passphrase-change): the new passphrase sealed under a key derived
// from the old one, and the old sealed under a key derived from the new, so
// either opens the note and gives the other. While the note is there, a
// session opens every carrier with whichever of the two seals it (the gate
// too), and saying "change the passphrase" again finishes the change the
// note records. The note goes once every carrier is changed.
//
// Note (JSON, 0600):
//   {"velt-passphrase-change":1,"iter":N,
//    "old":{"salt":"<base64>","sealed":"<base64>"},  the new one, under the old's key
//    "new":{"salt":"<base64>","sealed":"<base64>"}}  the old one, under the new's key
// with PBKDF2-HMAC-SHA-256 of N rounds and AES-256-GCM boxes (associated
// data "velt passphrase change").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "vault/session.h"

namespace velt::vault {

inline constexpr std::string_view kChangeNote = ".velt-passphrase-change";

// A change of passphrase under way.
struct Change {
  base::Secret from;
  base::Secret to;
};

// The note's content: the round count and each side's salt and box.
struct ChangeNote {
  int64_t iter = 0;
  base::Bytes old_salt, old_sealed;  // the new passphrase, under the old one's key
  base::Bytes new_salt, new_sealed;  // the old passphrase, under the new one's key
};
std::string EncodeChangeNote(const ChangeNote& note);
// Reads a note as EncodeChangeNote writes it (members in any order): a round
// count velt.json would accept, salts of 32 bytes, boxes longer than sealing
// adds. Anything else fails with "the note of a passphrase change is
// damaged: ...".
base::Result<ChangeNote> DecodeChangeNote(std::string_view text);

// The change the vault's note records, opened with `pass` (either of the
// two); nothing when there is no note. A note `pass` does not open fails.
base::Result<std::optional<Change>> ReadChange(const std::string& vault, const base::Secret& pass);
// Writes the note, whole or not at all, sealing each passphrase with `iter`
// rounds; a note already there is not replaced.
base::Error WriteChange(const std::string& vault, const Change& change, int64_t iter);
// Removes the note, durably; no note is no error.
base::Error DropChange(const std::string& vault);

// ChangePassphrase's refusals, worded by the face: the vault holds no ledger;
// a ledger (the message its name, its wrapped error's why, vault::Refusal)
// does not open with the passphrase and nothing was changed; a ledger was
// not sealed anew (the same fields), the change noted in the vault.
inline const base::Error kNothingToSeal = base::Error::Kind("vault: no ledger to seal anew");
inline const base::Error kUnchanged =
    base::Error::Kind("vault: a ledger the passphrase does not open");
inline const base::Error kPartWay = base::Error::Kind("vault: a ledger not sealed anew");
// ReadChange's refusal of a passphrase that is neither side of the change.
inline const base::Error kNeitherSide = base::Error::Kind("vault: neither side of the change");

// What a change of passphrase sealed to the new one.
struct Changed {
  bool resumed = false;  // it finished a change the vault's note recorded
  // Resumed: the vault was opened with the passphrase that change was
  // sealing to (else with the one it was changing from).
  bool opened_with_new = false;
  size_t ledgers = 0;
  size_t seats = 0;
};
// Where the new passphrase comes from; asked only once every ledger has been
// seen to open with the passphrase now.
using NextPassphrase = std::function<base::Result<base::Secret>()>;
// Seals every carrier of the vault anew: its ledgers, and the seats sealed
// to the same passphrase. A change the vault's note records is finished, to
// the passphrase it chose, and `next` is not asked: choosing another is a
// change of its own; otherwise every ledger must open with the session's
// passphrase, the new one comes from `next`, and the note is written before
// the first carrier changes. Open carriers are sealed anew in place and go on writing; the
// session holds the new passphrase at the end.
base::Result<Changed> ChangePassphrase(Session& s, const NextPassphrase& next);

// One recovery key for every ledger of the vault (and each seat sealed to
// its passphrase): 256 random bits sealed into a recovery slot of each, the
// recovery keys before retired; the key, to be shown once, and the count of
// ledgers and seats. kNothingToSeal when the vault holds no ledger; a
// ledger that does not open or take it is kPartWay (a vault::Refusal), and
// saying it again makes a new key for all.
struct MadeRecovery {
  base::Secret key;
  size_t ledgers = 0;
  size_t seats = 0;
};
base::Result<MadeRecovery> MakeRecoveryKey(Session& s);

}  // namespace velt::vault
