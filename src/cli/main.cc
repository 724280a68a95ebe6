#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/harden.h"

int main(int argc, char** argv) {
  velt::cli::KeepSecretsInside();
  std::vector<std::string> args(argv, argv + argc);
  return velt::cli::Main(args);
}
