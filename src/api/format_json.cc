/*
 * Prints a JSON value compactly, giving empty text where Dump alone would give "null".
 */
#include "api/format_json.h"

namespace ork::api {

std::string FormatJsonString(const JsonValue& value) {
  if (!value.has_value()) return "";
  return value.Dump(true);
}

}  // namespace ork::api
