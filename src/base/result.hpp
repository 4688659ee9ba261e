/*
 * Carries either a value or an error text as a return value. Both constructors convert implicitly,
 * so a function can return a plain value or fail(...) directly. Callers test ok() before choosing
 * value() or error().
 */
#pragma once
// A value or a plain error text: the failure form used across the backend.
#include <string>
#include <utility>
#include <variant>

namespace brimble {

struct Error {
  std::string message;
};

// Alternatives are built and read by index, not by type, so Result<std::string> still tells a
// value from an error. Asking for the wrong one throws std::bad_variant_access.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.message)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // On an expiring Result the value is moved out, so move-only types work.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

// Default construction means success; error() is then empty and does not throw.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace brimble
