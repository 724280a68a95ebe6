// A carrier that lost the file of an event it held: what a damaged disk, or
// a sync engine that deleted the file, leaves behind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run.h"

namespace velt::e2e {

// Removes the file of one event of the carrier in `dir` that is not its
// genesis: the first, in the order of their names, whose loss `velt verify`
// (with the passphrase `pass`) calls missing. Gives its path, empty when no
// file is one. The carrier must have been read since the event was stored,
// so that this machine knows it held it.
inline std::string RemoveAnEvent(const std::string& dir, const std::string& pass) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/.velt/objects")) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(file);
    Outcome verify = Velt({"verify", dir}, WithPassphrase(pass));
    if (verify.err.find("missing 1 event: held here once") != std::string::npos) {
      return file;
    }
    WriteFile(file, kept);
  }
  return "";
}

}  // namespace velt::e2e
