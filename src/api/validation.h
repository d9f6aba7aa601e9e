// Errors of record validation: one per failing field, gathered into one
// composite "validation failure list".
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace ork::api {

/// One failing value, named by its JSON member (or header) and location.
class ValidationError : public ErrorValue {
 public:
  ValidationError(std::string name, std::string in, std::string message)
      : name_(std::move(name)), in_(std::move(in)), message_(std::move(message)) {}
  std::string Error() const override { return message_; }
  const std::string& Name() const { return name_; }
  const std::string& In() const { return in_; }

 private:
  std::string name_, in_, message_;
};

/// Several errors under one message; nested composites stay as they are.
class CompositeError : public ErrorValue {
 public:
  CompositeError(std::string message, std::vector<ork::Error> errors)
      : message_(std::move(message)), errors_(std::move(errors)) {}
  /// The message, then each error's text on its own line.
  std::string Error() const override;
  const std::string& Message() const { return message_; }
  const std::vector<ork::Error>& Errors() const { return errors_; }

 private:
  std::string message_;
  std::vector<ork::Error> errors_;
};

/// The "%s in %s must be of type %s: %q" error.
ork::Error InvalidTypeError(const std::string& name, const std::string& in, const std::string& type,
                            const std::string& value);

}  // namespace ork::api
