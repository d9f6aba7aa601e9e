// FormatJsonString: a value as compact JSON for printing (object keys sorted,
// record fields in declared order, "<", ">" and "&" written as \u003c,
// \u003e and \u0026); an absent value prints as empty text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/json_value.h"

namespace ork::api {

/// Empty for an absent value. Our encoder cannot fail (invalid UTF-8 is
/// replaced by U+FFFD), so "<error parsing json>" is never produced here.
std::string FormatJsonString(const JsonValue& value);

template <class R>
requires requires(const R& r) { r.MarshalJson(true); }
std::string FormatJsonString(const R& record) { return record.MarshalJson(true); }

template <class T>
std::string FormatJsonString(const std::optional<T>& value) {
  return value ? FormatJsonString(*value) : std::string();
}

template <class T>
std::string FormatJsonString(const T* value) {
  return value ? FormatJsonString(*value) : std::string();
}

inline std::string FormatJsonString(const std::string& text) {
  std::string out;
  AppendJsonString(out, text, true);
  return out;
}

template <class T>
std::string FormatJsonString(const std::vector<T>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + FormatJsonString(list[i]);
  return out + "]";
}

}  // namespace ork::api
