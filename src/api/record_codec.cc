// The leaf values of the records' field tables (text, numbers, flags, codes,
// date-times, free-form values) and the checks of text: each wire rule
// written once, for Record<R> in record_codec.h to apply field by field.
#include "api/record_codec.h"

#include <cctype>
#include <charconv>

#include "api/validation.h"

namespace ork::api {
namespace {

using Kind = JsonNode::Kind;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty text fails, because the patterns built on this helper end in "+" and need at least one
// character.
bool AllOf(std::string_view v, bool (*ok)(unsigned char)) {
  if (v.empty()) return false;
  for (unsigned char c : v) {
    if (!ok(c)) return false;
  }
  return true;
}

// Accepts 32 hex digits with an optional hyphen after digits 8, 12, 16 and 20. g is the next group
// end where a hyphen may stand: in "0123456789ab-" the ninth digit moves g past 8, so the hyphen
// is compared with 12 and accepted, while one after ten digits would fail.
bool IsUuid(std::string_view s) {
  size_t digits = 0;
  static constexpr size_t kGroupEnds[] = {8, 12, 16, 20};
  size_t g = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-') {
      // Testing g first keeps the index inside the four group ends once the last one is passed.
      if (g >= 4 || digits != kGroupEnds[g]) return false;
      ++g;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    ++digits;
    while (g < 4 && digits > kGroupEnds[g]) ++g;  // hyphen left out
  }
  return digits == 32;
}

// Works on the literal's text, so large int64 values lose no precision to a double. The entire
// text must be consumed: 1.0 and 1e3 stop after the 1 and are refused, as is a number outside the
// range of I.
template <class I>
Error DecodeInt(I& v, const JsonNode& n, const internal::DecodeCtx& c, const char* type) {
  if (n.kind != Kind::kNumber) return internal::TypeError(c, n, type);
  const char* b = n.text.data();
  const char* e = b + n.text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return internal::TypeError(c, n, type);
  return {};
}

}  // namespace

const Pattern kHexPattern{"^[a-fA-F0-9]+$", [](std::string_view v) {
                            return AllOf(v, [](unsigned char c) {
                              return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                            });
                          }};
const Pattern kNamePattern{"^[0-9a-zA-Z-_]+$", [](std::string_view v) {
                             return AllOf(v, [](unsigned char c) {
                               return IsDigit(c) || IsLetter(c) || c == '-' || c == '_';
                             });
                           }};
// "^\S.*$": a first character that is not white space, and no line break
// anywhere ("." matches neither CR nor LF).
const Pattern kNonBlankStartPattern{
    "^\\S.*$", [](std::string_view v) {
      if (v.empty()) return false;
      if (std::string_view(" \t\n\v\f\r").find(v[0]) != std::string_view::npos) {
        return false;
      }
      return v.find_first_of("\r\n") == std::string_view::npos;
    }};

// The range is checked here and not in DecodeLeaf, which takes any int32: 13 decodes and then
// fails this check.
ork::Error ErrorCodes::Validate() const {
  if (v_ >= 0 && v_ <= 12) return {};
  return Error::Make<ValidationError>(
      "code", "body", "code in body should be one of [0 1 2 3 4 5 6 7 8 9 10 11 12]");
}

namespace internal {

void EncodeLeaf(std::string& out, const std::string& v, bool html) {
  AppendJsonString(out, v, html);
}
// The html flag is unused here and for the numbers below, as their text holds nothing to escape.
void EncodeLeaf(std::string& out, bool v, bool) { out += v ? "true" : "false"; }
void EncodeLeaf(std::string& out, int64_t v, bool) { out += std::to_string(v); }
void EncodeLeaf(std::string& out, ErrorCodes v, bool) {
  out += std::to_string(static_cast<int32_t>(v));
}
void EncodeLeaf(std::string& out, const DateTime& v, bool html) {
  AppendJsonString(out, v.String(), html);
}
void EncodeLeaf(std::string& out, const JsonValue& v, bool html) {
  if (v.node()) {
    AppendJson(out, *v.node(), html);
  } else {
    out += "null";
  }
}

// A number is shown with its literal, as in "cannot unmarshal number 1.5 into field R.f of type
// int64"; other kinds give only their name.
Error TypeError(const DecodeCtx& c, const JsonNode& n, const char* type) {
  std::string what = JsonKindName(n.kind);
  if (n.kind == Kind::kNumber) what += " " + n.text;
  return Error::New(std::string("json: cannot unmarshal ") + what + " into field " + c.record +
                    "." + c.field + " of type " + type);
}

Error NotAnObject(const JsonNode& n, const char* record) {
  return Error::New(std::string("json: cannot unmarshal ") + JsonKindName(n.kind) +
                    " into value of type " + record);
}

// The kind is tested before v is written, so a mismatch keeps the old value. A JSON null counts as
// a mismatch.
Error DecodeLeaf(std::string& v, const JsonNode& n, const DecodeCtx& c) {
  if (n.kind != Kind::kString) return TypeError(c, n, "string");
  v = n.text;
  return {};
}
Error DecodeLeaf(bool& v, const JsonNode& n, const DecodeCtx& c) {
  if (n.kind != Kind::kBool) return TypeError(c, n, "bool");
  v = n.boolean;
  return {};
}
Error DecodeLeaf(int64_t& v, const JsonNode& n, const DecodeCtx& c) {
  return DecodeInt(v, n, c, "int64");
}
Error DecodeLeaf(ErrorCodes& v, const JsonNode& n, const DecodeCtx& c) {
  int32_t x = 0;
  if (Error err = DecodeInt(x, n, c, "int32")) return err;
  v = x;
  return {};
}
Error DecodeLeaf(DateTime& v, const JsonNode& n, const DecodeCtx& c) {
  if (n.kind != Kind::kString) return TypeError(c, n, "date-time");
  auto t = DateTime::Parse(n.text);
  if (!t) return t.error();
  v = *t;
  return {};
}
// Takes a node of whatever kind, so this overload reports no type error.
Error DecodeLeaf(JsonValue& v, const JsonNode& n, const DecodeCtx&) {
  v = JsonValue(n);
  return {};
}

// The PrintLeaf forms are for reading, not for the wire: strings stay unquoted and unescaped, and
// an absent JsonValue prints <nil> where EncodeLeaf writes null.
void PrintLeaf(std::string& out, const std::string& v) { out += v; }
void PrintLeaf(std::string& out, bool v) { out += v ? "true" : "false"; }
void PrintLeaf(std::string& out, int64_t v) { out += std::to_string(v); }
void PrintLeaf(std::string& out, ErrorCodes v) { out += std::to_string(static_cast<int32_t>(v)); }
void PrintLeaf(std::string& out, const DateTime& v) { out += v.String(); }
void PrintLeaf(std::string& out, const JsonValue& v) { out += v.has_value() ? v.Dump() : "<nil>"; }

Error Fail(const std::string& name, std::string message) {
  return Error::Make<ValidationError>(name, "body", name + " in body " + std::move(message));
}

// Reports only the first failure, in the order uuid, length, pattern, list. A negative limit means
// no limit and is tested before the cast to size_t, where -1 would become the largest value and
// make texts too short.
Error CheckText(const std::string& name, const std::string& v, const Checks& c) {
  if (c.uuid && !IsUuid(v)) return InvalidTypeError(name, "body", "uuid", v);
  if (c.min_len >= 0 && CodePoints(v) < static_cast<size_t>(c.min_len)) {
    return Fail(name, "should be at least " + std::to_string(c.min_len) + " chars long");
  }
  if (c.max_len >= 0 && CodePoints(v) > static_cast<size_t>(c.max_len)) {
    return Fail(name, "should be at most " + std::to_string(c.max_len) + " chars long");
  }
  if (c.pattern && !c.pattern->matches(v)) {
    return Fail(name, std::string("should match '") + c.pattern->text + "'");
  }
  // A null entry ends the list, and a null first entry means there is none. Names are gathered
  // during the search, so a miss on "a" and "b" reports "[a b]". A match leaves the function, so a
  // check added below this block would be skipped.
  if (c.one_of[0]) {
    std::string allowed;
    for (const char* o : c.one_of) {
      if (!o) break;
      if (v == o) return {};
      allowed += allowed.empty() ? "" : " ";
      allowed += o;
    }
    return Fail(name, "should be one of [" + allowed + "]");
  }
  return {};
}

// An empty list becomes the no-error value, so callers can pass what they collected without
// testing it.
Error FailureList(std::vector<Error> errs) {
  if (errs.empty()) return {};
  return Error::Make<CompositeError>("validation failure list", std::move(errs));
}

// Strips NUL bytes at the two ends only; inner ones stay, and text of nothing but NULs becomes
// empty. The result views the caller's bytes, which must outlive it.
std::string_view TrimNul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace internal
}  // namespace ork::api
