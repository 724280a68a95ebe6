// The working store: the small key-value store drafts live in, one value per
// handle. Memory is its in-memory form; tests wrap a store to make it fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace velt::working {

class Store {
 public:
  virtual ~Store() = default;

  virtual base::Error Put(std::string_view name, base::ByteView bytes) = 0;
  // The bytes under `name`, or nothing when the name is absent.
  virtual base::Result<std::optional<base::Bytes>> Get(std::string_view name) = 0;
  // Deleting an absent name is not an error.
  virtual base::Error Delete(std::string_view name) = 0;
  // Every name, in ascending byte order.
  virtual base::Result<std::vector<std::string>> List() = 0;
};

}  // namespace velt::working
