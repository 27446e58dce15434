// Result<T>: the outcome of a share-layer operation, either a value or the
// error text shown to the user. Plain value type; no exceptions cross it.
#ifndef ORVIK_SHARE_RESULT_H_
#define ORVIK_SHARE_RESULT_H_

#include <optional>
#include <string>
#include <utility>

namespace orvik::share {

template <typename T>
class Result {
 public:
  static Result success(T value) {
    Result r;
    r.value_ = std::move(value);
    return r;
  }
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }

  // Holds neither a value nor an error text (a placeholder, e.g. for Asio
  // completion handlers).
  Result() = default;

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // The error text; empty when ok().
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace orvik::share

#endif  // ORVIK_SHARE_RESULT_H_
