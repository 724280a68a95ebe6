/*
 * Implements the store over an ordered map, copying bytes in and out so that callers and the store
 * share no buffers.
 */
#include "working/memory.h"

namespace velt::working {

base::Error Memory::Put(std::string_view name, base::ByteView bytes) {
  // An existing name has its value replaced.
  m_.insert_or_assign(std::string(name), base::Bytes(bytes.begin(), bytes.end()));
  return {};
}

base::Result<std::optional<base::Bytes>> Memory::Get(std::string_view name) {
  auto it = m_.find(name);
  if (it == m_.end()) {
    // Absence is a success with an empty optional, which keeps it distinct from a name stored with
    // no bytes.
    return std::optional<base::Bytes>();
  }
  return std::optional<base::Bytes>(it->second);
}

base::Error Memory::Delete(std::string_view name) {
  if (auto it = m_.find(name); it != m_.end()) {
    m_.erase(it);
  }
  return {};
}

base::Result<std::vector<std::string>> Memory::List() {
  std::vector<std::string> names;
  names.reserve(m_.size());
  for (const auto& [name, bytes] : m_) {
    names.push_back(name);  // std::map keeps std::string's unsigned byte order
  }
  return names;
}

}  // namespace velt::working
