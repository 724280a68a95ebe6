// The one place the write paths get the store at a folder from: a carrier
// opened or made at a path, the cache files of the checkpoint, a carry's
// copy, a history moved out into a folder of its own. It is an FS, unless a
// test replaced the opener (to run those paths on a Faulty store).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "store/fs.h"

namespace velt::store {

using Opener = std::function<std::shared_ptr<FS>(const std::string& root)>;

// The store rooted at `root`, as the opener makes it.
std::shared_ptr<FS> Open(const std::string& root);

// Makes every Open from now on go through `opener` (empty: the real FS) and
// gives back the opener before, to be set again. For tests.
Opener SetOpener(Opener opener);

}  // namespace velt::store
