// A free-form JSON value that keeps numbers as their exact decimal text.
// Objects are held with their members sorted by name, so the value always
// writes in one canonical compact form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace ork::api {

struct JsonMember;

/// One node of a parsed JSON document. Numbers keep their literal text.
struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  ///< number literal or string value
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  ///< sorted by name, unique

  const JsonNode* Find(std::string_view name) const;
};

/// A member of an object: its name and value. A struct of its own rather
/// than a std::pair, whose constructors ask whether JsonNode is default
/// constructible while JsonNode is still being defined (clang refuses that).
struct JsonMember {
  JsonMember(std::string name, JsonNode value) : first(std::move(name)), second(std::move(value)) {}
  std::string first;
  JsonNode second;
};

/// The JSON kind's name as used in decoding errors ("string", "number", ...).
const char* JsonKindName(JsonNode::Kind kind);

/// The deepest nesting of arrays and objects ParseJson accepts.
inline constexpr size_t kMaxJsonDepth = 1000;

/// Parses one JSON document. With `allow_trailing`, text after the first
/// value is ignored (a streaming decoder's view); otherwise it is an error.
/// Nesting deeper than kMaxJsonDepth is an error, never a stack overflow.
Result<JsonNode> ParseJson(std::string_view text, bool allow_trailing = false);

/// Appends `s` as a JSON string literal. With `escape_html`, "<", ">" and "&"
/// are written as \u003c, \u003e and \u0026. Invalid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view s, bool escape_html);

/// Appends the compact form of `node`.
void AppendJson(std::string& out, const JsonNode& node, bool escape_html);

/// Any JSON value, or absent. A JSON null reads as absent.
class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(JsonNode node);

  /// Parses JSON text; "null" gives an absent value.
  static Result<JsonValue> Parse(std::string_view text);
  static JsonValue String(std::string s);

  bool has_value() const { return node_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  /// The node, or null when absent.
  const JsonNode* node() const { return node_.get(); }

  /// Compact JSON ("null" when absent), members in name order.
  std::string Dump(bool escape_html = false) const;

  bool operator==(const JsonValue& other) const { return Dump() == other.Dump(); }

 private:
  std::shared_ptr<const JsonNode> node_;
};

}  // namespace ork::api
