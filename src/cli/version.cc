/*
 * Prints the facts recorded about this build, one per line, with the format mark and the name size
 * taken from the frame module's own constants. An empty release name gets a placeholder, and the
 * commit lines are left out when no commit is known.
 */
#include <fmt/format.h>

#include <cstdio>

#include "cli/build_facts.h"
#include "cli/commands.h"
#include "frame/frame.h"

namespace velt::cli {

base::Error runVersion(const Args& args) {
  const BuildFacts& facts = Facts();
  std::string out =
      fmt::format("velt        {}\n",
                  facts.release.empty() ? "(no release name; built from source)" : facts.release);
  if (!facts.commit.empty()) {
    // substr stops at the end of the string, so a commit shorter than 12 characters prints whole.
    out += fmt::format("commit      {}{}\n", facts.commit.substr(0, 12),
                       facts.modified ? " (with uncommitted changes)" : "");
    if (!facts.commit_time.empty()) {
      out += fmt::format("committed   {}\n", facts.commit_time);
    }
  }
  out += fmt::format("toolchain   {}\n", facts.toolchain);
  out += fmt::format("target      {}/{}\n", facts.os, facts.arch);
  out += fmt::format("writes      {}\n", frame::kMagic);
  out += fmt::format("name size   {} bytes\n", frame::kIDSize);
  std::fputs(out.c_str(), stdout);
  if (!args.empty() && !args[0].empty()) {
    std::fputs("version takes no arguments\n", stderr);
  }
  return {};
}

}  // namespace velt::cli
