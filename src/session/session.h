// A session: an open carrier and the ledger loaded from it, and the steps
// every recording shares. The one way an event is made goes through here
// (record.h), for the commands, the daemon and the sentence surface alike;
// nothing here prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::session {

// What a commit's error is when the ledger did not accept the event: its
// message names the state ("event rejected; not stored").
inline const base::Error kRejected = base::Error::Kind("rejected");
inline const base::Error kPending = base::Error::Kind("pending");

// Every reference's target, repeats kept, ascending.
base::Result<std::vector<frame::ID>> allHeads(carrier::Carrier& car);

// What a session is opened for. A writer takes the carrier's writer lock
// before it reads anything it will write on, and holds it until it closes:
// another writer waits, so no reference move and no keyring entry is lost.
// Readers take no lock.
enum class Access { kRead, kWrite };

class Session {
 public:
  Session(carrier::Carrier car, ledger::Ledger led, std::optional<carrier::Carrier::WriteLock> lock)
      : car(std::move(car)), led(std::move(led)), lock_(std::move(lock)) {}

  // Closes the carrier (its keys are wiped, its lock released); also done on
  // destruction.
  void Close() {
    car.Close();
    lock_.reset();
  }

  // Closes the carrier and leaves the ledger to the end of the process: a
  // command that is done with a large ledger need not take it apart piece by
  // piece when the process is about to end anyway. The ledger holds no
  // secrets.
  void CloseForExit();

  // The one parent of a new event on `branch`: its head, or the genesis for
  // a branch without a reference.
  base::Result<std::vector<frame::ID>> branchHead(const std::string& branch);

  // The key to sign with and the grant it acts under: the root key file when
  // given, else the keyring's "key:NAME" with "authority:NAME", else "root".
  struct Signer {
    base::Secret key;
    std::optional<frame::ID> authority;
  };
  base::Result<Signer> signer(const std::string& key_name, const std::string& root_key_file);

  // Adds the event to the ledger and, only when it is accepted, stores it and
  // points `branch` (when not empty) at it; otherwise kRejected or kPending.
  // The branch name is checked before anything is stored.
  base::Error commit(const event::Signed& signed_event, const std::string& branch);

  carrier::Carrier car;
  ledger::Ledger led;

 private:
  std::optional<carrier::Carrier::WriteLock> lock_;
};

// Opens the carrier in `dir` and loads its ledger; for Access::kWrite under
// the carrier's writer lock, taken before the references are read.
base::Result<Session> openSession(const std::string& dir, base::ByteView passphrase, Access access);

// Opens the carrier in `dir` without loading its ledger.
base::Result<carrier::Carrier> openCarrier(const std::string& dir, base::ByteView passphrase);

}  // namespace velt::session
