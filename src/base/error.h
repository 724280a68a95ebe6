// The one error value of velt.
//
// An Error is either empty (no error) or carries a message, the fixed kind it
// is (if it was made as a kind) and the error it wraps (if any). Kinds are
// named constants beside each module, made with Kind(); callers test kinds
// with Is(), never the text. Errors are cheap to copy and immutable.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velt::base {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full message; empty when there is no error.
  const std::string& Message() const;

  // The error this one wraps, or no error.
  Error Unwrap() const;

  // A fixed kind: an error that is its own identity.
  static Error Kind(std::string message);
  // A plain error with a message and no kind.
  static Error New(std::string message);
  // An error whose message is `message` and which wraps `inner`.
  static Error Wrap(Error inner, std::string message);

  // Whether `err` or anything it wraps is the kind `kind`.
  friend bool Is(const Error& err, const Error& kind);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> wrapped;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

bool Is(const Error& err, const Error& kind);

// A plain error with a formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

// An error wrapping `inner`: the format's argument {0} is the inner error's
// message and the remaining arguments follow it, so the inner message
// followed by a tag is Wrapf(inner, "{} (tag={})", tag), and a path followed
// by the inner message is Wrapf(inner, "{1}: {0}", path).
template <typename... Args>
Error Wrapf(const Error& inner, fmt::format_string<const std::string&, Args...> format,
            Args&&... args) {
  return Error::Wrap(inner, fmt::format(format, inner.Message(), std::forward<Args>(args)...));
}

}  // namespace velt::base

template <>
struct fmt::formatter<velt::base::Error> : fmt::formatter<std::string_view> {
  auto format(const velt::base::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};

// Returns the error of an expression yielding an Error, if there is one.
#define VELT_TRY(expr)                            \
  do {                                            \
    if (::velt::base::Error velt_err_ = (expr)) { \
      return velt_err_;                           \
    }                                             \
  } while (0)
