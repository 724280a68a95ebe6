/*
 * Keeps errors as chains of shared, immutable nodes, and recognises a kind by the address of its
 * node rather than by its text.
 */
#include "base/error.h"

namespace velt::base {

const std::string& Error::Message() const {
  // Static, so the returned reference stays valid when there is no node.
  static const std::string empty;
  return node_ ? node_->message : empty;
}

Error Error::Unwrap() const { return node_ ? Error(node_->wrapped) : Error(); }

Error Error::Kind(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

Error Error::New(std::string message) { return Kind(std::move(message)); }

Error Error::Wrap(Error inner, std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(inner.node_)}));
}

bool Is(const Error& err, const Error& kind) {
  // An empty kind matches only an empty error.
  if (!kind.node_) {
    return !err.node_;
  }
  for (const Error::Node* n = err.node_.get(); n != nullptr; n = n->wrapped.get()) {
    if (n == kind.node_.get()) {
      return true;
    }
  }
  return false;
}

}  // namespace velt::base
