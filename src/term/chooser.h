// Choosing the folder of a vault: a desktop's folder dialog when there is
// one, else the path typed on the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace velt::term {

// The person chose no folder: not a failure.
inline const base::Error kNothingChosen = base::Error::Kind("nothing chosen; nothing opened");

inline constexpr std::string_view kChooseFolder =
    "Choose the folder that is your Velt, or an empty one to make it in";

// The folder dialog to run, when a desktop is there and zenity or kdialog
// is on the search path: the program's path and its fixed arguments.
struct Dialog {
  std::string program;
  std::vector<std::string> args;
};
std::optional<Dialog> dialog();

// The folder the person chooses, made absolute: by the dialog when there is
// one (run with its fixed arguments, no shell between), else typed after
// "folder: ". A cancelled dialog or an empty answer is kNothingChosen.
base::Result<std::string> chooseFolder();

}  // namespace velt::term
