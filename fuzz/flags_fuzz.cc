// The flag reader, on argument lists spelt by the input (arguments separated
// by zero bytes): reading stops at an argument that is not a flag and leaves
// the rest as it was, a help word empties the rest, and a carrier command's
// directory is its first argument.
#include <cstdio>

#include "cli/flags.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace cli = velt::cli;

namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> args;
  while (!text.empty()) {
    size_t cut = text.find('\0');
    args.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
  }
  return args;
}

void define(cli::FlagSet& flags) {
  flags.String("address", "", "address of the event");
  flags.String("message", "", "the note");
  flags.Bool("json", false, "JSON lines");
  flags.Bool("delegate", true, "may grant onward");
}

bool endsWith(const std::vector<std::string>& all, const std::vector<std::string>& tail) {
  return tail.size() <= all.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = split(velt::fuzz::Text(data, size));
  // The reader reports malformed flags on standard error; the fuzzer's own
  // reports go to the descriptor, not through this stream.
  static FILE* quiet = std::fopen("/dev/null", "w");
  FILE* saved = stderr;
  stderr = quiet;

  cli::FlagSet flags("write");
  define(flags);
  velt::base::Error err = flags.Parse(args);
  if (err.ok()) {
    Promise(endsWith(args, flags.Args()), "the arguments after the flags are left as they were");
    Promise(!flags.asked_help || flags.Args().empty(), "a help word ends the reading");
    Promise(flags.Str("json") == "true" || flags.Str("json") == "false",
            "a switch is true or false");
  }

  cli::CommandFlags command = cli::newFlags("write", args);
  define(command.flags);
  err = command.parseAfterDir();
  if (err.ok() && !command.flags.asked_help) {
    Promise(!args.empty() && command.dir == args[0], "the directory is the first argument");
    Promise(command.flags.Args().empty(), "nothing but flags follows the directory");
  }
  stderr = saved;
  return 0;
}
