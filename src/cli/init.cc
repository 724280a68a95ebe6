/*
 * Creates a new carrier from the command line. The flags and passphrase are read first, then one
 * session call makes the ledger with its first event. With --cold the root key goes to a file
 * outside the carrier, and a second session call entrusts a device key, which the carrier can then
 * sign with. Every step returns at its first error, so nothing is created until the input has been
 * accepted.
 */
#include "session/init.h"

#include <fmt/format.h>

#include "base/io.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "crypto/ed25519.h"

namespace velt::cli {

base::Error runInit(const Args& args) {
  CommandFlags cf = newFlags("init", args);
  FlagSet& fs = cf.flags;
  fs.String("message", "", "text of the first event");
  fs.String("cold", "", "write the root key to this file and keep it out of the carrier");
  VELT_TRY(cf.parseAfterDir());
  // A new carrier's passphrase typed on a terminal is asked twice: a slip
  // would seal the carrier for good.
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs, term::Confirm::kTwice));
  const std::string& message = fs.Str("message");
  const std::string& cold = fs.Str("cold");
  // Checked before CreateLedger, so a missing message ends the command with no carrier made.
  if (message.empty()) {
    return base::Error::New("--message is required: the first page is not left blank");
  }
  VELT_ASSIGN_OR_RETURN(session::Created made,
                        session::CreateLedger(cf.dir, pass.view(), message, cold));
  printWarnings(made.warnings);
  base::Print(fmt::format("carrier    {}\nanchor     {}\nroot key   {}\nbranch     main\n", cf.dir,
                          made.genesis.id.String(),
                          base::Hex(crypto::PublicHalf(made.root.view()))));
  if (cold.empty()) {
    return {};
  }
  // Needs `made` from the step above: it still carries the root key in memory, though the cold
  // carrier does not keep it.
  VELT_ASSIGN_OR_RETURN(session::Device device, session::EntrustDevice(made));
  printWarnings(device.grant.warnings);
  base::Print(
      fmt::format("device key {}  (use --key device)\ncold root  {}\n\n"
                  "The root key is NOT in this carrier. Move that file to separate\n"
                  "media. You need it only to grant or revoke: --root-key FILE.\n",
                  base::Hex(device.public_key), cold));
  return {};
}

}  // namespace velt::cli
