/*
 * Reads a command's arguments into a map of flag records, each holding its value as text: "true"
 * or "false" for a switch, the joined pieces for a list. A command defines its flags before
 * parsing, since Parse refuses a name the map lacks. A request for help is no error while parsing:
 * it only sets asked_help, which answerHelp later turns into printed usage and kAskedHelp.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/quote.h"
#include "base/utf8.h"

namespace velt::cli {

// A signal in the shape of an error: it leaves a command through VELT_TRY as a failure would, and
// Main then puts the result of flushing standard output in its place.
const base::Error kAskedHelp = base::Error::Kind("asked for help");

namespace {

// The spellings of a switch's value that the reader accepts.
int parseBool(std::string_view s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) {
      return 1;
    }
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) {
      return 0;
    }
  }
  // Neither list matched, which set reports as malformed; the match is exact, so "yes" and "tRUE"
  // end here.
  return -1;
}

}  // namespace

void FlagSet::String(const std::string& name, std::string def, std::string help) {
  // The default fills both fields: value may be overwritten by Parse, while def stays for the help
  // text.
  flags_[name] = Flag{false, def, def, std::move(help), false, false, {}};
}

void FlagSet::Bool(const std::string& name, bool def, std::string help) {
  std::string v = def ? "true" : "false";
  flags_[name] = Flag{true, v, v, std::move(help), false, false, {}};
}

void FlagSet::List(const std::string& name, std::string help) {
  Flag f;
  f.help = std::move(help);
  f.is_list = true;
  flags_[name] = std::move(f);
}

// The name must have been defined; at() throws std::out_of_range otherwise.
const std::string& FlagSet::Str(const std::string& name) const { return flags_.at(name).value; }

const std::vector<std::string>& FlagSet::Items(const std::string& name) const {
  return flags_.at(name).items;
}

bool FlagSet::On(const std::string& name) const { return flags_.at(name).value == "true"; }

bool FlagSet::Given(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.given;
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    out += "  --" + name;
    if (!flag.is_bool) {
      out += " string";
    }
    out += "\n    \t" + flag.help;
    if (flag.is_bool) {
      if (flag.def == "true") {
        out += " (default true)";
      }
    } else if (!flag.def.empty()) {
      out += " (default " + base::Quote(flag.def) + ")";
    }
    out += "\n";
  }
  return out;
}

void FlagSet::PrintUsage() const { printUsageTo(stdout); }

void FlagSet::printUsageTo(std::FILE* to) const {
  if (usage_) {
    usage_();
    return;
  }
  std::string text = fmt::format("velt {} {}\n\n", name_, synopsis_) + Defaults();
  std::fputs(text.c_str(), to);
}

base::Error FlagSet::fail(base::Error err) const {
  std::fputs((err.Message() + "\n").c_str(), stderr);
  printUsageTo(stderr);
  return err;
}

base::Error FlagSet::set(Flag& flag, const std::string& name, const std::string& value) {
  if (flag.is_bool) {
    int b = parseBool(value);
    if (b < 0) {
      return fail(
          base::Errorf("invalid boolean value {} for -{}: parse error", base::Quote(value), name));
    }
    flag.value = b ? "true" : "false";
  } else if (flag.is_list) {
    // Empty pieces are dropped: "a,,b" yields "a" at 0, nothing at 2 and "b" at 3, then start
    // becomes 5, past the size of 4, and the walk ends.
    for (size_t start = 0; start <= value.size();) {
      size_t comma = std::min(value.find(',', start), value.size());
      std::string_view piece =
          base::TrimSpace(std::string_view(value).substr(start, comma - start));
      if (!piece.empty()) {
        flag.items.emplace_back(piece);
      }
      start = comma + 1;
    }
    // Rebuilt from all the items, because a repeated flag adds to those of its earlier uses.
    flag.value.clear();
    for (const std::string& item : flag.items) {
      flag.value += (flag.value.empty() ? "" : ",") + item;
    }
  } else {
    flag.value = value;
  }
  flag.given = true;
  return {};
}

namespace {

// The words that ask for help where a flag may stand.
bool isHelpWord(std::string_view s) {
  return s == "-h" || s == "--h" || s == "-help" || s == "--help" || s == "help";
}

}  // namespace

base::Error FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Only where a flag may stand is a help word a request for help; as the
    // value of a flag it is just that value.
    if (isHelpWord(s)) {
      asked_help = true;
      rest_.clear();
      return {};
    }
    // A lone "-" counts as a plain argument and ends the flags.
    if (s.size() < 2 || s[0] != '-') {
      break;
    }
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(base::Errorf("bad flag syntax: {}", s));
    }
    std::string value;
    bool has_value = false;
    // Only the first "=" splits: "--a=b=c" gives "a" the value "b=c", and "--a=" gives it an empty
    // value without taking the next argument.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      return fail(base::Errorf("flag provided but not defined: -{}", name));
    }
    Flag& flag = it->second;
    // A switch never takes the next argument: in "--read-only false" the switch is turned on and
    // "false" is left in the rest.
    if (!flag.is_bool && !has_value) {
      if (i + 1 >= args.size()) {
        return fail(base::Errorf("flag needs an argument: -{}", name));
      }
      // Taken whatever it looks like, so a value may itself start with a dash.
      value = args[++i];
      has_value = true;
    }
    VELT_TRY(set(flag, name, has_value ? value : "true"));
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

CommandFlags newFlags(const std::string& name, const std::vector<std::string>& args) {
  CommandFlags cf{FlagSet(name), "", args};
  cf.flags.String("passphrase-file", "", "file holding the passphrase, or - for stdin");
  return cf;
}

base::Error CommandFlags::parseAfterDir() {
  if (!args.empty() && isHelpWord(args[0])) {
    flags.asked_help = true;
    return {};
  }
  // A directory whose name starts with a dash has to be written as "./-name".
  if (args.empty() || args[0].starts_with("-")) {
    // Flags in the directory's place: only a help request among them is
    // answered.
    if (!args.empty() && flags.Parse(args).ok() && flags.asked_help) {
      return {};
    }
    flags.asked_help = false;
    return base::Error::New("give the carrier directory");
  }
  // Set before the flags are read, so after "d --help" dir holds "d"; asked_help, not an empty
  // dir, tells that help was asked for.
  dir = args[0];
  VELT_TRY(flags.Parse(std::vector<std::string>(args.begin() + 1, args.end())));
  if (!flags.asked_help && !flags.Args().empty()) {
    return base::Errorf(
        "unexpected argument {}: only flags may follow the carrier directory, and the flags end "
        "there",
        base::Quote(flags.Args()[0]));
  }
  return {};
}

base::Error answerHelp(FlagSet& flags) {
  if (!flags.asked_help) {
    return {};
  }
  flags.asked_help = false;
  flags.PrintUsage();
  return kAskedHelp;
}

}  // namespace velt::cli
