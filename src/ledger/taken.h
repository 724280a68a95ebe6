// The accepted events of an image a ledger was taken up from, left in the
// image's bytes and decoded one by one when first asked for. Inside the
// ledger module only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "frame/id.h"
#include "ledger/ledger.h"
#include "ledger/set.h"

namespace velt::ledger {

struct Ledger::Taken {
  std::shared_ptr<const void> held;  // owns the bytes the views below are in
  uint32_t count = 0;
  const uint8_t* ids = nullptr;    // count identifiers, ascending
  const uint8_t* at = nullptr;     // count u32: each one's record in `records`
  const uint8_t* order = nullptr;  // count u32: indexes, in the ledger's order
  base::ByteView records;
  std::vector<const IdSet*> sets;   // set index - 1
  std::vector<uint32_t> positions;  // index -> place in the order
  std::vector<uint16_t> verbs;      // index -> the verb's index

  frame::ID IdAt(uint32_t index) const;
  std::optional<uint32_t> IndexOf(const frame::ID& id) const;
  uint32_t OrderAt(uint32_t position) const;
  // The node of the event at `index`; its children are left out. The
  // record was checked when the image was decoded.
  void Fill(uint32_t index, Node& node) const;
  // The address and time of the event at `index`, read in place.
  Placed Peek(uint32_t index) const;
  size_t Footprint() const;
};

}  // namespace velt::ledger
