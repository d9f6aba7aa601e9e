/*
 * Supplies the plain-text error and the prefixing one, whose cause As can still reach through
 * Unwrap.
 */
#include "util/error.h"

namespace ork {
namespace {

class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorValue {
 public:
  WrappedError(ork::Error cause, std::string prefix)
      : cause_(std::move(cause)), prefix_(std::move(prefix)) {}
  std::string Error() const override { return prefix_ + cause_.Text(); }
  // Points into this object, so it is valid only while an Error still holds the wrapper.
  const ork::Error* Unwrap() const override { return &cause_; }

 private:
  ork::Error cause_;
  std::string prefix_;
};

}  // namespace

Error Error::New(std::string text) { return Make<TextError>(std::move(text)); }

Error Wrap(Error cause, std::string prefix) {
  // Success stays success, so callers can wrap an outcome without testing it first.
  if (!cause) return cause;
  return Error::Make<WrappedError>(std::move(cause), std::move(prefix));
}

}  // namespace ork
