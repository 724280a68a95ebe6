// The in-memory working store: drafts kept in it end with the program.
#pragma once

#include <map>

#include "working/store.h"

namespace velt::working {

// A map from name to bytes; none of its operations fails. A new one is
// empty.
class Memory : public Store {
 public:
  base::Error Put(std::string_view name, base::ByteView bytes) override;
  base::Result<std::optional<base::Bytes>> Get(std::string_view name) override;
  base::Error Delete(std::string_view name) override;
  base::Result<std::vector<std::string>> List() override;

 private:
  std::map<std::string, base::Bytes, std::less<>> m_;
};

}  // namespace velt::working
