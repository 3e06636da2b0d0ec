// Result<T>: a generated value or the reason it could not be generated.
//
// Bad requests (zero or huge sizes, counts out of range) are refused with a
// readable message rather than an exception, so tools and tests can report
// them plainly.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sim::fingerprint {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  static Result Error(std::string message) { return Result(std::move(message), 0); }

  bool ok() const { return value_.has_value(); }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const { return error_; }

 private:
  Result(std::string message, int) : error_(std::move(message)) {}

  std::optional<T> value_;
  std::string error_;
};

}  // namespace sim::fingerprint
