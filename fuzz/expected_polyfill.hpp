/*
 * Defines std::expected and std::unexpected only where the standard library does not announce its
 * own, which is why <version> is included before the test. A failure starts as an unexpected, and
 * the converting constructors move or copy its error into an expected of the wanted type. Callers
 * ask has_value() or the bool conversion first, then take either the value or the error.
 */
#pragma once
// clang 14 cannot use libstdc++ 12's <expected> (it needs C++20 conditionally trivial special
// members), so the fuzz build, and only it, force-includes this small stand-in. It covers what
// the JSON reader uses; the real program is built with g++ and the standard header.
#include <version>
#if !defined(__cpp_lib_expected)
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class unexpected {
 public:
  template <class Err = E>
  constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// Lets the error type be deduced: unexpected("bad") holds a const char*, which can still become
// the error of an expected<T, std::string>.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  constexpr expected() : v_(std::in_place_index<0>) {}
  // The first condition keeps copies and moves of an expected out of this constructor; the second
  // limits it to arguments T can be built from.
  template <class U = T, class = std::enable_if_t<!std::is_same_v<std::decay_t<U>, expected> &&
                                                  std::is_constructible_v<T, U>>>
  constexpr expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // std::get checks the index, so reading the value of a failed result throws
  // std::bad_variant_access, here as in value().
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // Index 0 is the value and index 1 the error. Access goes by index, not by type, so T and E may
  // be the same type.
  std::variant<T, E> v_;
};

// A variant cannot hold void, so success is kept as a flag beside the error. E must be
// default-constructible, since a success carries an empty one.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), failed_(true) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), failed_(true) {}
  constexpr bool has_value() const noexcept { return !failed_; }
  constexpr explicit operator bool() const noexcept { return !failed_; }
  constexpr void operator*() const noexcept {}
  // Unlike the general template, nothing is checked here: value() returns normally on a failure
  // too, and error() on a success gives the default E.
  constexpr void value() const {}
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace std
#endif
