// The records exchanged with the service as JSON bodies. Each record is plain
// data with its field table, kTable: one Field per member, in wire order,
// giving its labelled name, JSON member, writing rule and checks. Record<R>
// walks that table for the JSON encoding, decoding, validation, printed form
// and equality, so a record is its struct and nothing else.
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

// ---- The records ----------------------------------------------------------------

struct Httperror : Record<Httperror> {
  ErrorCodes Code;
  std::optional<std::vector<std::string>> Details;
  std::string Reason;

  static constexpr RecordTable kTable{"Httperror",
                                      Field{"Code", "code", &Httperror::Code, kOmitZero},
                                      Field{"Details", "details", &Httperror::Details, kNull},
                                      Field{"Reason", "reason", &Httperror::Reason, kOmitZero}};
};

struct User : Record<User> {
  std::string ID;
  std::string Name;

  static constexpr RecordTable kTable{"User", Field{"ID", "id", &User::ID, kOmitZero},
                                      Field{"Name", "name", &User::Name, kOmitZero}};
};

struct Environment : Record<Environment> {
  std::string ID;
  bool IsDefault = false;
  std::optional<std::string> Name;
  std::string ProjectID;

  static constexpr RecordTable kTable{
      "Environment", Field{"ID", "id", &Environment::ID, kOmitZero, kUuid},
      Field{"IsDefault", "is_default", &Environment::IsDefault, kAlways},
      Field{"Name", "name", &Environment::Name, kOmitAbsent},
      Field{"ProjectID", "project_id", &Environment::ProjectID, kOmitZero, kUuid}};
};

struct BucketAttributes : Record<BucketAttributes> {
  std::optional<bool> PromoteOnly;

  static constexpr RecordTable kTable{
      "BucketAttributes",
      Field{"PromoteOnly", "promote_only", &BucketAttributes::PromoteOnly, kOmitAbsent}};
};

struct BucketPermissions : Record<BucketPermissions> {
  std::optional<bool> BucketPromote;
  std::optional<bool> BucketRead;
  std::optional<bool> BucketRelease;
  std::optional<bool> BucketWrite;

  static constexpr RecordTable kTable{
      "BucketPermissions",
      Field{"BucketPromote", "bucket_promote", &BucketPermissions::BucketPromote, kOmitAbsent},
      Field{"BucketRead", "bucket_read", &BucketPermissions::BucketRead, kOmitAbsent},
      Field{"BucketRelease", "bucket_release", &BucketPermissions::BucketRelease, kOmitAbsent},
      Field{"BucketWrite", "bucket_write", &BucketPermissions::BucketWrite, kOmitAbsent}};
};

struct Changecount : Record<Changecount> {
  int64_t Add = 0;
  int64_t Delete = 0;
  std::optional<DateTime> LastModified;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> LastModifiedByName;
  bool Loading = false;
  int64_t Unchanged = 0;
  int64_t Update = 0;

  static constexpr RecordTable kTable{
      "Changecount",
      Field{"Add", "add", &Changecount::Add, kAlways, kNotNeg},
      Field{"Delete", "delete", &Changecount::Delete, kAlways, kNotNeg},
      Field{"LastModified", "last_modified", &Changecount::LastModified, kOmitAbsent},
      Field{"LastModifiedBy", "last_modified_by", &Changecount::LastModifiedBy, kOmitAbsent},
      Field{"LastModifiedByName", "last_modified_by_name", &Changecount::LastModifiedByName,
            kOmitAbsent},
      Field{"Loading", "loading", &Changecount::Loading, kAlways},
      Field{"Unchanged", "unchanged", &Changecount::Unchanged, kAlways, kNotNeg},
      Field{"Update", "update", &Changecount::Update, kAlways, kNotNeg}};
};

struct Badge : Record<Badge> {
  std::optional<DateTime> Created;
  std::optional<std::string> CreatedBy;
  std::optional<std::string> CreatedByName;
  std::optional<std::string> Name;
  std::optional<std::string> Releaseid;
  int64_t Releasenum = 0;

  static constexpr RecordTable kTable{
      "Badge",
      Field{"Created", "created", &Badge::Created, kOmitAbsent},
      Field{"CreatedBy", "created_by", &Badge::CreatedBy, kOmitAbsent},
      Field{"CreatedByName", "created_by_name", &Badge::CreatedByName, kOmitAbsent},
      Field{"Name", "name", &Badge::Name, kOmitAbsent, kBadgeName},
      Field{"Releaseid", "releaseid", &Badge::Releaseid, kOmitAbsent, kUuid},
      Field{"Releasenum", "releasenum", &Badge::Releasenum, kOmitZero}};
};

struct BadgeAssign : Record<BadgeAssign> {
  std::optional<std::string> Name;
  std::string Releaseid;
  int64_t Releasenum = 0;

  static constexpr RecordTable kTable{
      "BadgeAssign",
      Field{"Name", "name", &BadgeAssign::Name, kNull,
            Checks{.required = true, .min_len = 1, .max_len = 50, .pattern = &kNamePattern}},
      Field{"Releaseid", "releaseid", &BadgeAssign::Releaseid, kOmitZero, kUuid},
      Field{"Releasenum", "releasenum", &BadgeAssign::Releasenum, kOmitZero}};
};

struct Release : Record<Release> {
  std::optional<std::vector<Badge>> Badges;
  std::optional<Changecount> Changes;
  std::optional<std::string> ContentHash;
  std::optional<int64_t> ContentSize;
  std::optional<DateTime> Created;
  std::optional<std::string> CreatedBy;
  std::optional<std::string> CreatedByName;
  std::string EntriesLink;
  JsonValue Metadata;
  std::optional<std::string> Notes;
  std::optional<std::string> PromotedFromBucket;
  std::optional<std::string> PromotedFromRelease;
  std::string Releaseid;
  int64_t Releasenum = 0;

  static constexpr RecordTable kTable{
      "Release",
      Field{"Badges", "badges", &Release::Badges, kNull},
      Field{"Changes", "changes", &Release::Changes, kOmitAbsent},
      Field{"ContentHash", "content_hash", &Release::ContentHash, kOmitAbsent},
      Field{"ContentSize", "content_size", &Release::ContentSize, kOmitAbsent},
      Field{"Created", "created", &Release::Created, kOmitAbsent},
      Field{"CreatedBy", "created_by", &Release::CreatedBy, kOmitAbsent},
      Field{"CreatedByName", "created_by_name", &Release::CreatedByName, kOmitAbsent},
      Field{"EntriesLink", "entries_link", &Release::EntriesLink, kOmitZero},
      Field{"Metadata", "metadata", &Release::Metadata, kOmitAbsent},
      Field{"Notes", "notes", &Release::Notes, kOmitAbsent},
      Field{"PromotedFromBucket", "promoted_from_bucket", &Release::PromotedFromBucket, kOmitAbsent,
            kUuid},
      Field{"PromotedFromRelease", "promoted_from_release", &Release::PromotedFromRelease,
            kOmitAbsent, kUuid},
      Field{"Releaseid", "releaseid", &Release::Releaseid, kOmitZero, kUuid},
      Field{"Releasenum", "releasenum", &Release::Releasenum, kOmitZero}};
};

struct Bucket : Record<Bucket> {
  std::optional<BucketAttributes> Attributes;
  std::optional<Changecount> Changes;
  std::optional<DateTime> Created;
  std::optional<std::string> Description;
  std::optional<std::string> EnvironmentID;
  std::optional<std::string> EnvironmentName;
  std::string ID;
  std::optional<Release> LastRelease;
  std::optional<std::string> Name;
  std::optional<BucketPermissions> Permissions;
  bool Private = false;
  std::string Projectguid;

  static constexpr RecordTable kTable{
      "Bucket",
      Field{"Attributes", "attributes", &Bucket::Attributes, kOmitAbsent},
      Field{"Changes", "changes", &Bucket::Changes, kOmitAbsent},
      Field{"Created", "created", &Bucket::Created, kOmitAbsent},
      Field{"Description", "description", &Bucket::Description, kOmitAbsent},
      Field{"EnvironmentID", "environment_id", &Bucket::EnvironmentID, kOmitAbsent, kUuid},
      Field{"EnvironmentName", "environment_name", &Bucket::EnvironmentName, kOmitAbsent},
      Field{"ID", "id", &Bucket::ID, kOmitZero, kUuid},
      Field{"LastRelease", "last_release", &Bucket::LastRelease, kOmitAbsent},
      Field{"Name", "name", &Bucket::Name, kOmitAbsent, Checks{.min_len = 0, .max_len = 50}},
      Field{"Permissions", "permissions", &Bucket::Permissions, kOmitAbsent},
      Field{"Private", "private", &Bucket::Private, kAlways},
      Field{"Projectguid", "projectguid", &Bucket::Projectguid, kOmitZero, kUuid}};
};

struct BucketCreate : Record<BucketCreate> {
  std::optional<std::string> Description;
  std::optional<std::string> Name;
  bool Private = false;
  std::optional<std::string> Projectguid;

  static constexpr RecordTable kTable{
      "BucketCreate", Field{"Description", "description", &BucketCreate::Description, kOmitAbsent},
      Field{
          "Name", "name", &BucketCreate::Name, kNull,
          Checks{.required = true, .min_len = 1, .max_len = 50, .pattern = &kNonBlankStartPattern}},
      Field{"Private", "private", &BucketCreate::Private, kAlways},
      Field{"Projectguid", "projectguid", &BucketCreate::Projectguid, kNull, kRequiredUuid}};
};

struct Permission : Record<Permission> {
  std::optional<std::string> Action;
  std::optional<std::string> Permission;
  std::optional<std::string> Resource;

  static constexpr RecordTable kTable{
      "Permission", Field{"Action", "action", &Permission::Action, kOmitAbsent},
      Field{"Permission", "permission", &Permission::Permission, kOmitAbsent},
      Field{"Resource", "resource", &Permission::Resource, kOmitAbsent}};
};

/// The fields a client sends to add a permission rule or to change one.
struct PermissionChange : FieldRules {
  std::optional<std::string> Action;
  std::optional<std::string> Permission;

  static constexpr RecordTable kFields{
      "",
      Field{"Action", "action", &PermissionChange::Action, kNull,
            Checks{.required = true, .one_of = {"write"}}},
      Field{"Permission", "permission", &PermissionChange::Permission, kNull,
            Checks{.required = true, .one_of = {"allow", "deny"}}}};
};

struct PermissionCreate : PermissionChange, Record<PermissionCreate> {
  static constexpr auto kTable = kFields.Named("PermissionCreate");
};

struct PermissionUpdate : PermissionChange, Record<PermissionUpdate> {
  static constexpr auto kTable = kFields.Named("PermissionUpdate");
};

struct Entry : Record<Entry> {
  bool Complete = false;
  std::optional<std::string> ContentHash;
  std::string ContentLink;
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::string CurrentVersionid;
  std::string Entryid;
  std::optional<std::vector<std::string>> Labels;
  std::optional<DateTime> LastModified;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> LastModifiedByName;
  std::string Link;
  JsonValue Metadata;
  std::optional<std::string> Path;
  std::optional<std::string> SignedURL;
  std::optional<DateTime> UpdatedAt;

  static constexpr RecordTable kTable{
      "Entry",
      Field{"Complete", "complete", &Entry::Complete, kAlways},
      Field{"ContentHash", "content_hash", &Entry::ContentHash, kOmitAbsent, kHex},
      Field{"ContentLink", "content_link", &Entry::ContentLink, kOmitZero},
      Field{"ContentSize", "content_size", &Entry::ContentSize, kOmitAbsent, kNotNeg},
      Field{"ContentType", "content_type", &Entry::ContentType, kOmitAbsent},
      Field{"CurrentVersionid", "current_versionid", &Entry::CurrentVersionid, kOmitZero, kUuid},
      Field{"Entryid", "entryid", &Entry::Entryid, kOmitZero, kUuid},
      Field{"Labels", "labels", &Entry::Labels, kNull, kLabels},
      Field{"LastModified", "last_modified", &Entry::LastModified, kOmitAbsent},
      Field{"LastModifiedBy", "last_modified_by", &Entry::LastModifiedBy, kOmitAbsent},
      Field{"LastModifiedByName", "last_modified_by_name", &Entry::LastModifiedByName, kOmitAbsent},
      Field{"Link", "link", &Entry::Link, kOmitZero},
      Field{"Metadata", "metadata", &Entry::Metadata, kOmitAbsent},
      Field{"Path", "path", &Entry::Path, kOmitAbsent,
            Checks{.min_len = 0, .max_len = 65535, .pattern = &kNonBlankStartPattern}},
      Field{"SignedURL", "signed_url", &Entry::SignedURL, kOmitAbsent},
      Field{"UpdatedAt", "updated_at", &Entry::UpdatedAt, kOmitAbsent}};
};

/// The fields a client sends to create an entry by path or to update one.
struct EntryWrite : FieldRules {
  std::optional<std::string> ContentHash;
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::optional<std::vector<std::string>> Labels;
  JsonValue Metadata;
  bool SignedURL = false;

  static constexpr RecordTable kFields{
      "",
      Field{"ContentHash", "content_hash", &EntryWrite::ContentHash, kOmitAbsent, kHex},
      Field{"ContentSize", "content_size", &EntryWrite::ContentSize, kOmitAbsent, kNotNeg},
      Field{"ContentType", "content_type", &EntryWrite::ContentType, kOmitAbsent},
      Field{"Labels", "labels", &EntryWrite::Labels, kNull, kLabels},
      Field{"Metadata", "metadata", &EntryWrite::Metadata, kOmitAbsent},
      Field{"SignedURL", "signed_url", &EntryWrite::SignedURL, kAlways}};
};

struct EntryCreateByPath : EntryWrite, Record<EntryCreateByPath> {
  static constexpr auto kTable = kFields.Named("EntryCreateByPath");
};

struct EntryUpdate : EntryWrite, Record<EntryUpdate> {
  static constexpr auto kTable = kFields.Named("EntryUpdate");
};

struct ReleaseentryCreate : Record<ReleaseentryCreate> {
  std::optional<std::string> Entryid;
  std::optional<std::string> Versionid;

  static constexpr RecordTable kTable{
      "ReleaseentryCreate",
      Field{"Entryid", "entryid", &ReleaseentryCreate::Entryid, kNull, kRequiredUuid},
      Field{"Versionid", "versionid", &ReleaseentryCreate::Versionid, kNull, kRequiredUuid}};
};

struct ReleaseCreate : Record<ReleaseCreate> {
  std::optional<std::vector<ReleaseentryCreate>> Entries;
  JsonValue Metadata;
  std::optional<std::string> Notes;
  std::optional<DateTime> Snapshot;

  static constexpr RecordTable kTable{
      "ReleaseCreate", Field{"Entries", "entries", &ReleaseCreate::Entries, kNull},
      Field{"Metadata", "metadata", &ReleaseCreate::Metadata, kOmitAbsent},
      Field{"Notes", "notes", &ReleaseCreate::Notes, kOmitAbsent},
      Field{"Snapshot", "snapshot", &ReleaseCreate::Snapshot, kOmitAbsent}};
};

struct ReleaseUpdate : Record<ReleaseUpdate> {
  std::optional<std::string> Notes;

  static constexpr RecordTable kTable{"ReleaseUpdate",
                                      Field{"Notes", "notes", &ReleaseUpdate::Notes, kOmitAbsent}};
};

struct Releaseentry : Record<Releaseentry> {
  std::optional<std::string> ChangeState;
  bool Complete = false;
  std::optional<std::string> ContentHash;
  std::string ContentLink;
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::string Entryid;
  std::optional<std::vector<std::string>> Labels;
  std::optional<DateTime> LastModified;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> LastModifiedByName;
  std::string Link;
  JsonValue Metadata;
  std::optional<std::string> Path;
  std::optional<DateTime> UpdatedAt;
  std::string Versionid;

  static constexpr RecordTable kTable{
      "Releaseentry",
      Field{"ChangeState", "change_state", &Releaseentry::ChangeState, kOmitAbsent,
            Checks{.one_of = {"Unchanged", "Add", "Delete", "Update"}}},
      Field{"Complete", "complete", &Releaseentry::Complete, kAlways},
      Field{"ContentHash", "content_hash", &Releaseentry::ContentHash, kOmitAbsent, kHex},
      Field{"ContentLink", "content_link", &Releaseentry::ContentLink, kOmitZero},
      Field{"ContentSize", "content_size", &Releaseentry::ContentSize, kOmitAbsent},
      Field{"ContentType", "content_type", &Releaseentry::ContentType, kOmitAbsent},
      Field{"Entryid", "entryid", &Releaseentry::Entryid, kOmitZero, kUuid},
      Field{"Labels", "labels", &Releaseentry::Labels, kNull},
      Field{"LastModified", "last_modified", &Releaseentry::LastModified, kOmitAbsent},
      Field{"LastModifiedBy", "last_modified_by", &Releaseentry::LastModifiedBy, kOmitAbsent},
      Field{"LastModifiedByName", "last_modified_by_name", &Releaseentry::LastModifiedByName,
            kOmitAbsent},
      Field{"Link", "link", &Releaseentry::Link, kOmitZero},
      Field{"Metadata", "metadata", &Releaseentry::Metadata, kOmitAbsent},
      Field{"Path", "path", &Releaseentry::Path, kOmitAbsent, kNonBlankStart},
      Field{"UpdatedAt", "updated_at", &Releaseentry::UpdatedAt, kOmitAbsent},
      Field{"Versionid", "versionid", &Releaseentry::Versionid, kOmitZero, kUuid}};
};

struct Promotebucket : Record<Promotebucket> {
  std::optional<std::string> FromRelease;
  std::optional<std::string> Notes;
  std::optional<std::string> ToBucket;
  std::string ToEnvironment;

  static constexpr RecordTable kTable{
      "Promotebucket",
      Field{"FromRelease", "from_release", &Promotebucket::FromRelease, kNull, kRequiredUuid},
      Field{"Notes", "notes", &Promotebucket::Notes, kOmitAbsent},
      Field{"ToBucket", "to_bucket", &Promotebucket::ToBucket, kNull, kRequiredUuid},
      Field{"ToEnvironment", "to_environment", &Promotebucket::ToEnvironment, kOmitZero, kUuid}};
};

struct PromoteBucketResponse : Record<PromoteBucketResponse> {
  std::string PromotionID;

  static constexpr RecordTable kTable{
      "PromoteBucketResponse",
      Field{"PromotionID", "promotion_id", &PromoteBucketResponse::PromotionID, kAlways, kUuid}};
};

struct Promotion : Record<Promotion> {
  std::optional<std::string> Error;
  std::string FromBucketID;
  std::string FromBucketName;
  std::string FromEnvironmentID;
  std::string FromEnvironmentName;
  std::string FromReleaseID;
  int64_t FromReleaseNumber = 0;
  std::string PromotionID;
  std::optional<std::string> PromotionStatus;
  std::string ToBucketID;
  std::string ToBucketName;
  std::string ToEnvironmentID;
  std::string ToEnvironmentName;
  std::optional<std::string> ToReleaseID;

  static constexpr RecordTable kTable{
      "Promotion",
      Field{"Error", "error", &Promotion::Error, kOmitAbsent},
      Field{"FromBucketID", "from_bucket_id", &Promotion::FromBucketID, kAlways, kUuid},
      Field{"FromBucketName", "from_bucket_name", &Promotion::FromBucketName, kAlways},
      Field{"FromEnvironmentID", "from_environment_id", &Promotion::FromEnvironmentID, kAlways,
            kUuid},
      Field{"FromEnvironmentName", "from_environment_name", &Promotion::FromEnvironmentName,
            kAlways},
      Field{"FromReleaseID", "from_release_id", &Promotion::FromReleaseID, kAlways, kUuid},
      Field{"FromReleaseNumber", "from_release_number", &Promotion::FromReleaseNumber, kAlways},
      Field{"PromotionID", "promotion_id", &Promotion::PromotionID, kAlways, kUuid},
      Field{"PromotionStatus", "promotion_status", &Promotion::PromotionStatus, kNull,
            Checks{.one_of = {"NotFound", "Complete", "InProgress", "Failed"}}},
      Field{"ToBucketID", "to_bucket_id", &Promotion::ToBucketID, kAlways, kUuid},
      Field{"ToBucketName", "to_bucket_name", &Promotion::ToBucketName, kAlways},
      Field{"ToEnvironmentID", "to_environment_id", &Promotion::ToEnvironmentID, kAlways, kUuid},
      Field{"ToEnvironmentName", "to_environment_name", &Promotion::ToEnvironmentName, kAlways},
      Field{"ToReleaseID", "to_release_id", &Promotion::ToReleaseID, kNull, kUuid}};
};

}  // namespace ork::api
