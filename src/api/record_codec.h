// How a record is written, read, checked and printed: the field tables (one
// Field per member, in wire order, giving its labelled name, JSON member,
// writing rule and checks) and Record<R>, which walks a record's table for
// the JSON encoding, decoding, validation, printed form and equality. The
// records themselves are in records.h.
//
// Optional fields are std::optional; lists that may be absent (written as
// null) are std::optional<std::vector<...>>; free-form values are JsonValue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/date_time.h"
#include "api/json_value.h"
#include "util/error.h"
#include "util/utf8.h"

namespace ork::api {

/// The service's error code (0 to 12).
class ErrorCodes {
 public:
  ErrorCodes(int32_t v = 0) : v_(v) {}     // NOLINT: a code is a number
  operator int32_t() const { return v_; }  // NOLINT
  /// Fails for a value outside 0 to 12.
  ork::Error Validate() const;

 private:
  int32_t v_;
};

/// A free-form JSON value carried by 204 and 307 responses.
using Nocontent = JsonValue;

// ---- Field tables -------------------------------------------------------------

/// How a field is written when absent or zero.
enum class Write { kAlways, kNullWhenAbsent, kOmitWhenAbsent, kOmitWhenZero };

/// A pattern a text value must match: its text as shown in messages and a
/// hand-written matcher (a regex engine recurses per character, so a long
/// value would overflow the stack).
struct Pattern {
  const char* text;
  bool (*matches)(std::string_view);
};
extern const Pattern kHexPattern;            // ^[a-fA-F0-9]+$
extern const Pattern kNamePattern;           // ^[0-9a-zA-Z-_]+$
extern const Pattern kNonBlankStartPattern;  // ^\S.*$

/// What Validate tests on a field (all optional).
struct Checks {
  bool required = false;
  bool uuid = false;
  int min_len = -1, max_len = -1;  // in code points
  const Pattern* pattern = nullptr;
  std::array<const char*, 4> one_of = {};  // the allowed values, unused ones null
  bool not_negative = false;
  int each_max_len = -1;  // list of text: bound on every element
};

/// One row of a field table: member `member` of R, labelled `go_name` in
/// the printed form and `json` on the wire.
template <class R, class T>
struct Field {
  const char* go_name;
  const char* json;
  T R::*member;
  Write write;
  Checks checks = {};
};
template <class R, class T>
Field(const char*, const char*, T R::*, Write, Checks = {}) -> Field<R, T>;

/// A record's name (in decoding errors) and its fields.
template <class... Fs>
struct RecordTable {
  const char* name;
  std::tuple<Fs...> fields;

  constexpr RecordTable(const char* n, Fs... fs) : name(n), fields(fs...) {}
  /// The same fields under another record's name.
  constexpr RecordTable Named(const char* n) const {
    RecordTable t = *this;
    t.name = n;
    return t;
  }
};

/// The writing rules and checks field tables name, in scope of every record.
struct FieldRules {
  static constexpr Write kAlways = Write::kAlways;
  static constexpr Write kNull = Write::kNullWhenAbsent;
  static constexpr Write kOmitAbsent = Write::kOmitWhenAbsent;
  static constexpr Write kOmitZero = Write::kOmitWhenZero;

  static constexpr Checks kUuid{.uuid = true};
  static constexpr Checks kNotNeg{.not_negative = true};
  static constexpr Checks kHex{.pattern = &kHexPattern};
  static constexpr Checks kNonBlankStart{.pattern = &kNonBlankStartPattern};
  static constexpr Checks kRequiredUuid{.required = true, .uuid = true};
  static constexpr Checks kBadgeName{.min_len = 1, .max_len = 50, .pattern = &kNamePattern};
  static constexpr Checks kLabels{.each_max_len = 250};
};

namespace internal {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
concept HasTable = requires {
  T::kTable;
};

struct DecodeCtx {
  const char* record;
  const char* field;
};

// The values a field holds besides records, lists and optionals (records.cc).
void EncodeLeaf(std::string& out, const std::string& v, bool html);
void EncodeLeaf(std::string& out, bool v, bool html);
void EncodeLeaf(std::string& out, int64_t v, bool html);
void EncodeLeaf(std::string& out, ErrorCodes v, bool html);
void EncodeLeaf(std::string& out, const DateTime& v, bool html);
void EncodeLeaf(std::string& out, const JsonValue& v, bool html);
ork::Error DecodeLeaf(std::string& v, const JsonNode& n, const DecodeCtx& c);
ork::Error DecodeLeaf(bool& v, const JsonNode& n, const DecodeCtx& c);
ork::Error DecodeLeaf(int64_t& v, const JsonNode& n, const DecodeCtx& c);
ork::Error DecodeLeaf(ErrorCodes& v, const JsonNode& n, const DecodeCtx& c);
ork::Error DecodeLeaf(DateTime& v, const JsonNode& n, const DecodeCtx& c);
ork::Error DecodeLeaf(JsonValue& v, const JsonNode& n, const DecodeCtx& c);
void PrintLeaf(std::string& out, const std::string& v);
void PrintLeaf(std::string& out, bool v);
void PrintLeaf(std::string& out, int64_t v);
void PrintLeaf(std::string& out, ErrorCodes v);
void PrintLeaf(std::string& out, const DateTime& v);
void PrintLeaf(std::string& out, const JsonValue& v);

/// "json: cannot unmarshal <kind> into field <record>.<field> of type <type>".
ork::Error TypeError(const DecodeCtx& c, const JsonNode& n, const char* type);
/// "json: cannot unmarshal <kind> into value of type <record>".
ork::Error NotAnObject(const JsonNode& n, const char* record);
/// The checks of one text value.
ork::Error CheckText(const std::string& name, const std::string& v, const Checks& c);
/// A failure of `name` in the body ("<name> in body <message>").
ork::Error Fail(const std::string& name, std::string message);
/// The "validation failure list" of the failures, or none.
ork::Error FailureList(std::vector<ork::Error> errs);
/// A binary payload without the NUL bytes at both ends.
std::string_view TrimNul(std::string_view s);

template <class T>
bool IsAbsent(const T& v) {
  if constexpr (IsOptional<T>::value || std::is_same_v<T, JsonValue>) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, ErrorCodes>) {
    return static_cast<int32_t>(v) == 0;
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return v.UnixNanos() == 0;
  } else {
    return IsAbsent(v);
  }
}

template <class T>
void EncodeValue(std::string& out, const T& v, bool html) {
  if constexpr (IsOptional<T>::value) {
    if (v) {
      EncodeValue(out, *v, html);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      EncodeValue(out, v[i], html);
    }
    out.push_back(']');
  } else if constexpr (HasTable<T>) {
    out += v.MarshalJson(html);
  } else {
    EncodeLeaf(out, v, html);
  }
}

template <class T>
ork::Error DecodeValue(T& v, const JsonNode& n, const DecodeCtx& c) {
  if (n.kind == JsonNode::Kind::kNull) {
    v = T{};
    return {};
  }
  if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (ork::Error err = DecodeValue(inner, n, c)) return err;
    v = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (n.kind != JsonNode::Kind::kArray) return TypeError(c, n, "array");
    T out;
    out.reserve(n.items.size());
    for (const JsonNode& item : n.items) {
      out.emplace_back();
      if (ork::Error err = DecodeValue(out.back(), item, c)) return err;
    }
    v = std::move(out);
  } else if constexpr (HasTable<T>) {
    return v.DecodeJson(n);
  } else {
    return DecodeLeaf(v, n, c);
  }
  return {};
}

template <class T>
void PrintValue(std::string& out, const T& v) {
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if (!v) {
      out += IsVector<V>::value ? "[]" : "<nil>";
      return;
    }
    if constexpr (HasTable<V>) out += '&';
    PrintValue(out, *v);
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(' ');
      PrintValue(out, v[i]);
    }
    out.push_back(']');
  } else if constexpr (HasTable<T>) {
    out += v.GoString();
  } else {
    PrintLeaf(out, v);
  }
}

template <class T>
void CheckValue(const std::string& name, const T& v, const Checks& c,
                std::vector<ork::Error>& errs) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (ork::Error e = CheckText(name, v, c)) errs.push_back(e);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (c.not_negative && v < 0) errs.push_back(Fail(name, "should be greater than or equal to 0"));
  } else if constexpr (std::is_same_v<T, ErrorCodes> || HasTable<T>) {
    if (ork::Error e = v.Validate()) errs.push_back(e);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    for (size_t i = 0; i < v.size(); ++i) {
      if constexpr (std::is_same_v<E, std::string>) {
        if (c.each_max_len >= 0 && CodePoints(v[i]) > static_cast<size_t>(c.each_max_len)) {
          errs.push_back(
              Fail(name + "." + std::to_string(i),
                   "should be at most " + std::to_string(c.each_max_len) + " chars long"));
          return;
        }
      } else if constexpr (HasTable<E>) {
        if (ork::Error e = v[i].Validate()) {
          errs.push_back(e);
          return;
        }
      }
    }
  }
  // A decoded date-time is always well formed; booleans and free-form values
  // have nothing to test.
}

template <class R, class F>
void EncodeField(std::string& out, const R& r, const F& f, bool html, bool& first) {
  const auto& v = r.*f.member;
  if (IsAbsent(v) && (f.write == Write::kOmitWhenAbsent || f.write == Write::kOmitWhenZero)) {
    return;
  }
  if (f.write == Write::kOmitWhenZero && IsZero(v)) return;
  if (!first) out.push_back(',');
  first = false;
  AppendJsonString(out, f.json, html);
  out.push_back(':');
  EncodeValue(out, v, html);
}

template <class R, class F>
void ValidateField(const R& r, const F& f, std::vector<ork::Error>& errs) {
  const auto& v = r.*f.member;
  const std::string name = f.json;
  if (f.checks.required && IsAbsent(v)) {
    errs.push_back(Fail(name, "is required"));
    return;
  }
  if (IsAbsent(v)) return;
  if constexpr (IsOptional<std::decay_t<decltype(v)>>::value) {
    CheckValue(name, *v, f.checks, errs);
  } else {
    if (IsZero(v)) return;
    CheckValue(name, v, f.checks, errs);
  }
}

template <class R, class F>
void PrintField(std::string& out, const R& r, const F& f, bool& first) {
  if (!first) out.push_back(' ');
  first = false;
  out += f.go_name;
  out.push_back(':');
  PrintValue(out, r.*f.member);
}

}  // namespace internal

/// What every record offers, walked over its field table R::kTable.
template <class R>
class Record : public FieldRules {
 public:
  /// Tests the fields; one "validation failure list" error or none.
  ork::Error Validate() const {
    std::vector<ork::Error> errs;
    std::apply([&](const auto&... f) { (internal::ValidateField(Self(), f, errs), ...); },
               R::kTable.fields);
    return internal::FailureList(std::move(errs));
  }
  /// The record's JSON ("<", ">", "&" escaped).
  std::string MarshalBinary() const { return MarshalJson(true); }
  /// Decodes JSON into a fresh record; replaces this one only on success.
  ork::Error UnmarshalBinary(std::string_view data) {
    auto node = ParseJson(internal::TrimNul(data));
    if (!node) return node.error();
    R fresh;
    if (ork::Error err = fresh.DecodeJson(*node)) return err;
    static_cast<R&>(*this) = std::move(fresh);
    return {};
  }
  /// Compact JSON by the writing rules of each field.
  std::string MarshalJson(bool escape_html = true) const {
    std::string out = "{";
    bool first = true;
    std::apply(
        [&](const auto&... f) { (internal::EncodeField(out, Self(), f, escape_html, first), ...); },
        R::kTable.fields);
    out.push_back('}');
    return out;
  }
  /// Fills the fields from a parsed JSON object (null leaves them).
  ork::Error DecodeJson(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::kNull) return {};
    if (node.kind != JsonNode::Kind::kObject) {
      return internal::NotAnObject(node, R::kTable.name);
    }
    ork::Error err;
    std::apply([&](const auto&... f) { ((err = DecodeMember(node, f)) || ...); }, R::kTable.fields);
    return err;
  }
  /// The labelled form "{Name:value ...}".
  std::string GoString() const {
    std::string out = "{";
    bool first = true;
    std::apply([&](const auto&... f) { (internal::PrintField(out, Self(), f, first), ...); },
               R::kTable.fields);
    out.push_back('}');
    return out;
  }

  friend bool operator==(const R& a, const R& b) {
    return std::apply([&](const auto&... f) { return ((a.*f.member == b.*f.member) && ...); },
                      R::kTable.fields);
  }

 private:
  const R& Self() const { return static_cast<const R&>(*this); }
  template <class F>
  ork::Error DecodeMember(const JsonNode& node, const F& f) {
    const JsonNode* m = node.Find(f.json);
    if (!m) return {};
    return internal::DecodeValue(static_cast<R&>(*this).*f.member, *m,
                                 internal::DecodeCtx{R::kTable.name, f.json});
  }
};

}  // namespace ork::api
