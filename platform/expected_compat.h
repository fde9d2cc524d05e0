// A minimal expected/unexpected pair for standard libraries that lack std::expected (clang 14
// with libstdc++ 12 hides it behind a concepts level that clang 14 does not reach). Only what
// this program uses: the fuzzing build compiles with clang, the normal build uses the library's
// own type. platform/error.h picks one of the two; nothing else includes this file.
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::compat {

// Marks a value as an error, so that expected can tell a failure from a success even when both
// have the same type.
template <typename E>
class unexpected {
 public:
  // The constraint keeps this forwarding constructor from catching copies and moves of unexpected
  // itself.
  template <typename Err = E>
    requires(!std::is_same_v<std::remove_cvref_t<Err>, unexpected>)
  constexpr explicit unexpected(Err&& error) : error_(std::forward<Err>(error)) {}
  constexpr const E& error() const& { return error_; }
  constexpr E& error() & { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  E error_;
};
template <typename E>
unexpected(E) -> unexpected<E>;

// Holds either the value at variant index 0 or the error at index 1. Access goes by index, not by
// type, so T and E may be the same. Reading the wrong side with operator* or error() makes
// std::get throw, while value() aborts.
template <typename T, typename E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() : data_(std::in_place_index<0>) {}
  // Implicit, so a function can return a plain value. Copies of expected itself and types that T
  // cannot be built from are left to the other constructors.
  template <typename U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && std::is_constructible_v<T, U>)
  constexpr expected(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  constexpr expected(const unexpected<G>& error) : data_(std::in_place_index<1>, error.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& error) : data_(std::in_place_index<1>, std::move(error).error()) {}

  constexpr bool has_value() const { return data_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }

  constexpr T& operator*() & { return std::get<0>(data_); }
  constexpr const T& operator*() const& { return std::get<0>(data_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(data_)); }
  constexpr T* operator->() { return &std::get<0>(data_); }
  constexpr const T* operator->() const { return &std::get<0>(data_); }
  // The comma runs the check first, so the program aborts before a missing value is touched.
  constexpr T& value() & { return Checked(), **this; }
  constexpr const T& value() const& { return Checked(), **this; }
  constexpr T&& value() && { return Checked(), std::move(**this); }
  // Copies the held value, so T must be copyable; the fallback is converted only when there is an
  // error.
  template <typename U>
  constexpr T value_or(U&& other) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }

  constexpr E& error() & { return std::get<1>(data_); }
  constexpr const E& error() const& { return std::get<1>(data_); }
  constexpr E&& error() && { return std::get<1>(std::move(data_)); }

  // Replaces whatever is held, an error included, so the result counts as a success afterwards.
  template <typename... Args>
  constexpr T& emplace(Args&&... args) {
    return data_.template emplace<0>(std::forward<Args>(args)...);
  }

 private:
  constexpr void Checked() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, E> data_;
};

// A variant cannot hold void, so only the error is stored and its absence means success. A
// default-constructed Status, as in "return {};", is therefore a success.
template <typename E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <typename G>
  constexpr expected(const unexpected<G>& error) : error_(error.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& error) : error_(std::move(error).error()) {}

  constexpr bool has_value() const { return !error_.has_value(); }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr void operator*() const {}
  constexpr void value() const {
    if (!has_value()) std::abort();
  }

  // Call only after has_value() returned false: dereferencing an empty optional is undefined and,
  // unlike std::get above, does not throw.
  constexpr E& error() & { return *error_; }
  constexpr const E& error() const& { return *error_; }
  constexpr E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace platform::compat
