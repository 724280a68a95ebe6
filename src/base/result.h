// Result<T>: a value or an error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/error.h"

namespace velt::base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT: implicit by design
    if (!err_) {
      fail("a failed result was made from no error", "");
    }
  }

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }

  // The value; asking a failed result for it is a fault in the program,
  // which stops with the error's message in every build.
  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  void check() const {
    if (!ok()) {
      fail("the value of a failed result was used", err_.Message().c_str());
    }
  }
  [[noreturn]] static void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "velt: internal error: %s%s%s\n", what, *detail ? ": " : "", detail);
    std::abort();
  }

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
