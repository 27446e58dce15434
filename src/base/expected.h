// expected<T, E>: either a value of T or an error of E; the one result type of
// every layer, the error type chosen by each. It has the interface of C++23's
// std::expected for what the tree uses, so that moving to the standard's is a
// rename of orvik::base to std (clang 14, which builds the fuzz targets, cannot
// compile libstdc++ 12's <expected>). A plain value type, any thread; value()
// on an error throws bad_expected_access<E>, as the standard's does.
#ifndef ORVIK_BASE_EXPECTED_H_
#define ORVIK_BASE_EXPECTED_H_

#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvik::base {

// The error side, for constructing an expected that holds an error.
template <class E>
class unexpected {
 public:
  template <class Err = E>
    requires(!std::is_same_v<std::remove_cvref_t<Err>, unexpected> && std::is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& error) : error_(std::forward<Err>(error)) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

namespace expected_detail {
template <class U>
inline constexpr bool is_unexpected = false;
template <class G>
inline constexpr bool is_unexpected<unexpected<G>> = true;
}  // namespace expected_detail

template <class E>
class bad_expected_access;

template <>
class bad_expected_access<void> : public std::exception {
 public:
  const char* what() const noexcept override { return "bad access to expected without expected value"; }
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E error) : error_(std::move(error)) {}
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }

 private:
  E error_;
};

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // A value-initialised T.
  constexpr expected()
    requires std::is_default_constructible_v<T>
      : storage_(std::in_place_index<kValue>) {}

  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !expected_detail::is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U>)
  constexpr explicit(!std::is_convertible_v<U, T>) expected(U&& value)
      : storage_(std::in_place_index<kValue>, std::forward<U>(value)) {}

  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr explicit(!std::is_convertible_v<const G&, E>) expected(const unexpected<G>& error)
      : storage_(std::in_place_index<kError>, error.error()) {}

  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr explicit(!std::is_convertible_v<G, E>) expected(unexpected<G>&& error)
      : storage_(std::in_place_index<kError>, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return storage_.index() == kValue; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr T&& value() && {
    if (!has_value()) throw bad_expected_access<E>(std::move(error()));
    return std::move(**this);
  }

  // Only on an expected that holds an error (has_value() false).
  constexpr E& error() & noexcept { return *std::get_if<kError>(&storage_); }
  constexpr const E& error() const& noexcept { return *std::get_if<kError>(&storage_); }
  constexpr E&& error() && noexcept { return std::move(*std::get_if<kError>(&storage_)); }

  // Only on an expected that holds a value.
  constexpr T& operator*() & noexcept { return *std::get_if<kValue>(&storage_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<kValue>(&storage_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<kValue>(&storage_)); }
  constexpr T* operator->() noexcept { return std::get_if<kValue>(&storage_); }
  constexpr const T* operator->() const noexcept { return std::get_if<kValue>(&storage_); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  static constexpr std::size_t kValue = 0;
  static constexpr std::size_t kError = 1;
  std::variant<T, E> storage_;  // T and E may be the same type: chosen by index
};

}  // namespace orvik::base

#endif  // ORVIK_BASE_EXPECTED_H_
