#include "api/json_value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace ork::api {
namespace {

using Kind = JsonNode::Kind;

// Sorts members by name and keeps the last of each run of equal names: b:1, a:2, b:3 becomes a:2,
// b:3. The sort must be stable, or "last" would no longer mean last in the text.
void SortMembers(JsonNode& node) {
  auto& m = node.members;
  // Later duplicates win, as with a decoder that assigns members in order.
  std::stable_sort(m.begin(), m.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<JsonMember> unique;
  unique.reserve(m.size());
  for (auto& kv : m) {
    if (!unique.empty() && unique.back().first == kv.first) {
      unique.back() = std::move(kv);
    } else {
      unique.push_back(std::move(kv));
    }
  }
  m = std::move(unique);
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text of every number in a JSON text, in order. nlohmann's events
// give a number's value, not its text: "-0" arrives as the integer 0, and a
// number past a double's range (1.5e+9999, or 400 digits) fails the whole
// document. So the numbers are found here first, and nlohmann reads a copy
// in which each of those out of range stands as "0" padded with blanks to
// the same length (so every position in an error message stays true).
//
// Outside strings a number is the only token holding a digit or "-", and
// it runs up to the first character that is not one of [0-9+-.eE]; in a
// valid document no such character follows a number, so these runs are the
// numbers nlohmann reports, in its order. A run that is no number makes the
// document invalid whatever it is read as.
class NumberTexts {
 public:
  explicit NumberTexts(std::string_view text) {
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
        continue;
      }
      if (!(c == '-' || (c >= '0' && c <= '9'))) continue;
      size_t end = i + 1;
      while (end < text.size() && IsNumberChar(text[end])) ++end;
      const std::string_view number = text.substr(i, end - i);
      texts_.push_back(number);
      if (OutOfRange(number)) {
        if (copy_.empty()) copy_.assign(text);
        copy_.replace(i, number.size(), "0" + std::string(number.size() - 1, ' '));
      }
      i = end - 1;
    }
  }

  /// The text nlohmann is to read.
  std::string_view Readable(std::string_view text) const { return copy_.empty() ? text : copy_; }
  /// The text of the next number nlohmann reports; `fallback` past the
  /// last one (which only a document that is no JSON can reach).
  std::string Next(std::string fallback) {
    if (next_ >= texts_.size()) return fallback;
    return std::string(texts_[next_++]);
  }

 private:
  // Only a number with an exponent or of hundreds of digits can be beyond
  // a double's range; nlohmann reads any other without strtod failing.
  static bool OutOfRange(std::string_view number) {
    if (number.size() < 300 && number.find_first_of("eE") == std::string_view::npos) return false;
    const std::string text(number);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && !std::isfinite(v);
  }

  std::vector<std::string_view> texts_;
  size_t next_ = 0;
  std::string copy_;  // the text with the numbers out of range replaced; empty when none is
};

// Builds a JsonNode tree from nlohmann's event stream, keeping number text.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(NumberTexts& numbers) : numbers_(numbers) {}

  JsonNode root;
  std::string error;

  bool null() override { return Put(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = Kind::kBool;
    n.boolean = v;
    return Put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    return Number(numbers_.Next(std::to_string(v)));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Number(numbers_.Next(std::to_string(v)));
  }
  bool number_float(number_float_t, const string_t& s) override { return Number(numbers_.Next(s)); }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = Kind::kString;
    n.text = std::move(v);
    return Put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!Deeper()) return false;
    stack_.emplace_back();
    stack_.back().kind = Kind::kObject;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override {
    JsonNode n = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    SortMembers(n);
    return Put(std::move(n));
  }
  bool start_array(std::size_t) override {
    if (!Deeper()) return false;
    stack_.emplace_back();
    stack_.back().kind = Kind::kArray;
    return true;
  }
  bool end_array() override {
    JsonNode n = std::move(stack_.back());
    stack_.pop_back();
    return Put(std::move(n));
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // Every reader of the tree (writing, comparing, freeing it) walks it
  // recursively, so the depth is bounded here, where the text comes in.
  bool Deeper() {
    // Checked before the push: exactly kMaxJsonDepth containers may be open, and the next one
    // stops the parse with this message.
    if (stack_.size() < kMaxJsonDepth) return true;
    error = "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  bool Number(std::string text) {
    JsonNode n;
    n.kind = Kind::kNumber;
    n.text = std::move(text);
    return Put(std::move(n));
  }
  bool Put(JsonNode n) {
    // With no container open, the value is the whole document.
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    JsonNode& top = stack_.back();
    if (top.kind == Kind::kArray) {
      top.items.push_back(std::move(n));
    } else {
      top.members.emplace_back(keys_.back(), std::move(n));
    }
    return true;
  }

  NumberTexts& numbers_;
  std::vector<JsonNode> stack_;
  std::vector<std::string> keys_;
};

// Length of a valid UTF-8 sequence at s[i], or 0 when invalid.
size_t Utf8Len(std::string_view s, size_t i) {
  const Utf8Char c = DecodeUtf8(s.substr(i));
  return c.valid ? c.length : 0;
}

}  // namespace

const JsonNode* JsonNode::Find(std::string_view name) const {
  // Requires sorted members; on an unsorted node a name that is present may be missed. The
  // returned pointer refers into this node and lasts only while its members stay unchanged.
  auto it = std::lower_bound(members.begin(), members.end(), name,
                             [](const auto& kv, std::string_view n) { return kv.first < n; });
  if (it != members.end() && it->first == name) return &it->second;
  return nullptr;
}

const char* JsonKindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

Result<JsonNode> ParseJson(std::string_view text, bool allow_trailing) {
  NumberTexts numbers(text);
  const std::string_view readable = numbers.Readable(text);
  TreeBuilder builder(numbers);
  bool ok = nlohmann::json::sax_parse(readable.begin(), readable.end(), &builder,
                                      nlohmann::json::input_format_t::json, !allow_trailing);
  if (!ok) {
    return Error::New(builder.error.empty() ? "invalid JSON" : builder.error);
  }
  return std::move(builder.root);
}

void AppendJsonString(std::string& out, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Made unsigned so that bytes from 0x80 up compare as large numbers and the shift below gives
    // a valid index into kHex.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Len(s, i);
      if (n == 0) {
        // Only one byte is skipped, so decoding resumes at the next one and two stray bytes give
        // two replacements.
        out += "\\ufffd";
        ++i;
        continue;
      }
      std::string_view seq = s.substr(i, n);
      // U+2028 and U+2029 are legal in JSON but count as line ends in older JavaScript string
      // literals, so they are escaped whatever escape_html says.
      if (seq == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (seq == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out.append(seq);
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || (escape_html && (c == '<' || c == '>' || c == '&'))) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void AppendJson(std::string& out, const JsonNode& node, bool escape_html) {
  switch (node.kind) {
    case Kind::kNull:
      out += "null";
      break;
    case Kind::kBool:
      out += node.boolean ? "true" : "false";
      break;
    case Kind::kNumber:
      // Written as stored, without checks or quotes, so a node built by hand must already hold
      // valid number text.
      out += node.text;
      break;
    case Kind::kString:
      AppendJsonString(out, node.text, escape_html);
      break;
    case Kind::kArray:
      out.push_back('[');
      for (size_t i = 0; i < node.items.size(); ++i) {
        if (i) out.push_back(',');
        AppendJson(out, node.items[i], escape_html);
      }
      out.push_back(']');
      break;
    case Kind::kObject:
      out.push_back('{');
      for (size_t i = 0; i < node.members.size(); ++i) {
        if (i) out.push_back(',');
        AppendJsonString(out, node.members[i].first, escape_html);
        out.push_back(':');
        AppendJson(out, node.members[i].second, escape_html);
      }
      out.push_back('}');
      break;
  }
}

namespace {
// Nodes built by hand may hold members out of order or twice.
void Normalize(JsonNode& node) {
  // Children are put in order first, at every depth. A parsed tree is already in order, so it is
  // only walked and nothing is sorted again.
  for (auto& item : node.items) Normalize(item);
  for (auto& kv : node.members) Normalize(kv.second);
  // Strictly increasing names are already canonical.
  if (std::adjacent_find(node.members.begin(), node.members.end(),
                         [](const auto& a, const auto& b) { return !(a.first < b.first); }) !=
      node.members.end()) {
    SortMembers(node);
  }
}
}  // namespace

JsonValue::JsonValue(JsonNode node) {
  Normalize(node);
  // A null node is not stored, so a value made from the text null is the same as an absent one.
  // Copies of a JsonValue can share the tree because it is const.
  if (node.kind != Kind::kNull) node_ = std::make_shared<const JsonNode>(std::move(node));
}

Result<JsonValue> JsonValue::Parse(std::string_view text) {
  auto node = ParseJson(text);
  if (!node) return node.error();
  return JsonValue(std::move(*node));
}

JsonValue JsonValue::String(std::string s) {
  JsonNode n;
  n.kind = Kind::kString;
  n.text = std::move(s);
  return JsonValue(std::move(n));
}

std::string JsonValue::Dump(bool escape_html) const {
  std::string out;
  // An absent value still has to give valid JSON here; FormatJsonString tests for absence first to
  // print nothing instead.
  if (!node_) return "null";
  AppendJson(out, *node_, escape_html);
  return out;
}

}  // namespace ork::api
