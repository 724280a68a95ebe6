// Result<T>: a value or an error.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace velt::base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT: implicit by design
    assert(err_);
  }

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace velt::base

#define VELT_CONCAT_INNER_(a, b) a##b
#define VELT_CONCAT_(a, b) VELT_CONCAT_INNER_(a, b)

// Declares or assigns `lhs` from a Result, returning its error if it has one.
#define VELT_ASSIGN_OR_RETURN(lhs, expr) \
  VELT_ASSIGN_OR_RETURN_IMPL_(VELT_CONCAT_(velt_result_, __LINE__), lhs, expr)
#define VELT_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) {                                  \
    return tmp.error();                             \
  }                                                 \
  lhs = std::move(tmp).value()
