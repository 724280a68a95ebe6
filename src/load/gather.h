// Reading every object of a carrier at once, on every core: what a full
// load of the ledger and `velt verify` start from.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "load/checkpoint.h"

namespace velt::load {

// An object file that is not a sound event of this carrier, and why.
struct Unsound {
  std::string name;
  base::Error err;
};

struct Gathered {
  // Every sound event other than the genesis, parents before children where
  // both are here.
  std::vector<event::Signed> events;
  std::vector<Unsound> unsound;
};

// Told how many of `total` objects are done, now and then, on the caller's
// task.
using Progress = std::function<void(size_t done, size_t total)>;

// Reads, opens, parses and verifies the object files `files` spread over
// the machine's cores. A file that does not open, is not in its own place,
// does not parse, fails its signature or belongs to another carrier is
// unsound, never an error.
base::Result<Gathered> Gather(carrier::Carrier& car, std::span<const Filed> files,
                              const Progress& progress = {});

// The order Gather gives: parents before children among `events`.
void SortParentsFirst(std::vector<event::Signed>& events);

}  // namespace velt::load
