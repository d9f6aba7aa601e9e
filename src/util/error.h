// Errors as values. An `Error` is either empty (success) or holds an
// immutable error object; callers test it with `if (err)` and read its text
// with `Text()`. Concrete error kinds (a typed service response, a detailed
// error, ...) derive from `ErrorValue` and are recovered with `As<T>()`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ork {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  /// The error's text as shown to the user.
  virtual std::string Error() const = 0;
  /// The wrapped cause, if any (see Error::Is / Error::As).
  virtual const class Error* Unwrap() const { return nullptr; }
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  /// A plain error carrying only `text`.
  static Error New(std::string text);
  /// An error of kind T built from `args`.
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return value_ != nullptr; }
  /// The text; "<nil>" for the empty error.
  std::string Text() const { return value_ ? value_->Error() : std::string("<nil>"); }
  const ErrorValue* Value() const { return value_.get(); }

  /// The first error of kind T in the chain of wrapped causes, or null.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e && e->value_; e = e->value_->Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e->value_.get())) return t;
    }
    return nullptr;
  }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

/// An error that adds context in front of a cause: "<prefix><cause text>".
Error Wrap(Error cause, std::string prefix);

/// A value of type T, or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace ork
