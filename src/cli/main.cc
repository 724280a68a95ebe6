/*
 * Calls KeepSecretsInside before any command can read a key or passphrase, then returns what Main
 * answers as the exit status.
 */
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/harden.h"
#include "cli/progress.h"

int main(int argc, char** argv) {
  velt::cli::KeepSecretsInside();
  velt::cli::ShowProgressOnTerminal();
  std::vector<std::string> args(argv, argv + argc);
  return velt::cli::Main(args);
}
