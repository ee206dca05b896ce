#pragma once
// Errors are values: every operation that can fail returns Result<T>.

#include <string>
#include <utility>
#include <variant>

namespace tamble {

struct Error {
  // A short name of the kind of failure, used by the debug rendering
  // (for example "Io", "Parse", "PluginInitialization").
  std::string kind = "Error";
  // The human-readable text; this is what reaches a page or a user.
  std::string message;
  // When set, replaces the default debug rendering Kind("message").
  std::string debug_override;

  // The debug rendering used by fatal reports: Kind("message").
  std::string debug() const;
};

Error make_error(std::string message, std::string kind = "Error");

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  Error& error() { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  Error& error() { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> ok() { return {}; }

}  // namespace tamble
