// The flag reader of the plumbing commands.
//
// A flag is written with one or two dashes, its value after "=" or as the next
// argument; a switch takes no value (or an explicit "=true"/"=false"); reading
// stops at the first argument that is not a flag, or after "--". An undefined
// flag or a malformed value is reported with the flag list on standard error
// and returned as an error. A help word ("-h", "--help", "-help" or "help")
// where a flag may stand marks the set as asking for help and ends the
// reading; as the value of a flag it is only a value.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace velt::cli {

// "asked for help": a command answered -h, --help or help; also success.
extern const base::Error kAskedHelp;

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Defines a text flag or a switch.
  void String(const std::string& name, std::string def, std::string help);
  void Bool(const std::string& name, bool def, std::string help);
  // Defines a repeatable flag: each value is split at commas, blanks around
  // each piece removed, and every non-empty piece appended to Items.
  void List(const std::string& name, std::string help);

  // What the usage line shows after the command's name ("DIR [flags]").
  void Synopsis(std::string synopsis) { synopsis_ = std::move(synopsis); }
  // Writes the usage in place of the usage line and flag list.
  void Usage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Reads flags from `args`; the rest is left in Args().
  base::Error Parse(const std::vector<std::string>& args);

  // Values after Parse (the default when not given).
  const std::string& Str(const std::string& name) const;
  bool On(const std::string& name) const;
  // Whether the flag was given on the command line.
  bool Given(const std::string& name) const;
  // A repeatable flag's pieces, in the order given.
  const std::vector<std::string>& Items(const std::string& name) const;

  // Arguments after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "velt NAME DIR [flags]" (or the synopsis given), a blank line and the flag
  // list, to standard output: the answer to a request for help. After a
  // mistake the reader writes the same to standard error itself.
  void PrintUsage() const;
  // The flag list with help texts and defaults.
  std::string Defaults() const;

  // Set when a help word stands where a flag or the directory may.
  bool asked_help = false;

 private:
  struct Flag {
    bool is_bool = false;
    std::string value;
    std::string def;
    std::string help;
    bool given = false;
    bool is_list = false;
    std::vector<std::string> items;
  };
  base::Error fail(base::Error err) const;
  void printUsageTo(std::FILE* to) const;
  base::Error set(Flag& flag, const std::string& name, const std::string& value);

  std::string name_;
  std::string synopsis_ = "DIR [flags]";
  std::function<void()> usage_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

// The flag set of a carrier command: defines --passphrase-file; the command
// defines its own flags and then calls parseAfterDir, which takes the carrier
// directory from the first argument and reads the flags after it. A help word
// in the directory's place or where a flag may stand marks the set as asking
// for help (the directory is then empty). Otherwise a missing directory, or a
// flag in its place, fails with "give the carrier directory", and an argument
// left after the flags fails naming it.
struct CommandFlags {
  FlagSet flags;
  std::string dir;
  std::vector<std::string> args;
  base::Error parseAfterDir();
};
CommandFlags newFlags(const std::string& name, const std::vector<std::string>& args);

// When the set asked for help: forgets the mark, prints the command's usage
// and returns kAskedHelp. Otherwise returns no error.
base::Error answerHelp(FlagSet& flags);

}  // namespace velt::cli
