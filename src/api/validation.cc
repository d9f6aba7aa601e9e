/*
 * Builds the texts of validation errors: a composite's is joined from its parts on each call, a
 * type error's is fixed when it is made.
 */
#include "api/validation.h"

#include "api/json_value.h"

namespace ork::api {

std::string CompositeError::Error() const {
  // With no errors the message stands alone, without the colon.
  if (errors_.empty()) return message_;
  std::string out = message_ + ":";
  for (const auto& e : errors_) {
    out += '\n';
    out += e.Text();
  }
  return out;
}

ork::Error InvalidTypeError(const std::string& name, const std::string& in, const std::string& type,
                            const std::string& value) {
  std::string quoted;
  AppendJsonString(quoted, value, false);
  return ork::Error::Make<ValidationError>(
      name, in, name + " in " + in + " must be of type " + type + ": " + quoted);
}

}  // namespace ork::api
