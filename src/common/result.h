// Result<T, E>: a value or the error that prevented it.
//
// Core functions never throw across module boundaries; they return a Result
// that the caller must look at. The shape follows std::expected (C++23), which
// our compiler does not ship yet.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.h"

namespace corvane {

/// Wraps an error so that a Result can be built from it unambiguously, even
/// when the value and error types coincide.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit by design
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_constructible_v<E, U&&>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT
  /// An error converts implicitly when it cannot be mistaken for a value.
  Result(const E& e)
    requires(!std::is_constructible_v<T, const E&>)
      : v_(std::in_place_index<1>, e) {}
  Result(E&& e)
    requires(!std::is_constructible_v<T, E &&>)
      : v_(std::in_place_index<1>, std::move(e)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  bool ok() const noexcept { return has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(v_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, E> v_;
};

/// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G> u) : err_(std::move(u.error)), failed_(true) {}  // NOLINT
  Result(const E& e) : err_(e), failed_(true) {}  // NOLINT
  Result(E&& e) : err_(std::move(e)), failed_(true) {}  // NOLINT

  bool has_value() const noexcept { return !failed_; }
  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return !failed_; }
  void value() const { assert(!failed_); }

  E& error() & { assert(failed_); return *err_; }
  const E& error() const& { assert(failed_); return *err_; }
  E&& error() && { assert(failed_); return std::move(*err_); }

 private:
  std::optional<E> err_;
  bool failed_ = false;
};

using Status = Result<void, Error>;

}  // namespace corvane

#define CRV_CONCAT_INNER(a, b) a##b
#define CRV_CONCAT(a, b) CRV_CONCAT_INNER(a, b)

/// Returns the error of a failed Result from the enclosing function.
#define CRV_TRY(expr)                                                    \
  do {                                                                   \
    auto&& crv_try_result_ = (expr);                                     \
    if (!crv_try_result_.has_value())                                    \
      return ::corvane::unexpected(std::move(crv_try_result_).error()); \
  } while (false)

#define CRV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)               \
  auto&& tmp = (expr);                                          \
  if (!tmp.has_value()) return ::corvane::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

/// `CRV_ASSIGN_OR_RETURN(auto x, make());` binds the value or returns the error.
#define CRV_ASSIGN_OR_RETURN(lhs, expr) \
  CRV_ASSIGN_OR_RETURN_IMPL(CRV_CONCAT(crv_result_, __LINE__), lhs, expr)
