// The records exchanged with the service as JSON bodies. Each record is plain
// data; one field table per record (records.cc) drives its JSON encoding,
// decoding, validation and printed form.
//
// Optional fields are std::optional; lists that may be absent (written as
// null) are std::optional<std::vector<...>>; free-form values are JsonValue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/date_time.h"
#include "api/json_value.h"
#include "util/error.h"

namespace ork::api {

class Context;

/// The registry of string formats (uuid, date-time) handed to validation.
struct Formats {};
const Formats& DefaultFormats();

#define ORK_RECORD_METHODS(T)                                                                      \
  /** Tests the fields; one "validation failure list" error or none. */                            \
  ork::Error Validate(const Formats& formats = DefaultFormats()) const;                            \
  ork::Error ContextValidate(const Context& ctx, const Formats& formats = DefaultFormats()) const; \
  /** The record's JSON ("<", ">", "&" escaped). */                                                \
  std::string MarshalBinary() const;                                                               \
  /** Decodes JSON into a fresh record; replaces this one only on success. */                      \
  ork::Error UnmarshalBinary(std::string_view data);                                               \
  /** Compact JSON by the writing rules of each field. */                                          \
  std::string MarshalJSON(bool escape_html = true) const;                                          \
  /** Fills the fields from a parsed JSON object (null leaves them). */                            \
  ork::Error DecodeJSON(const JsonNode& node);                                                     \
  /** The labelled form "{Name:value ...}". */                                                     \
  std::string GoString() const;                                                                    \
  bool operator==(const struct T&) const = default;

/// The service's error code (0 to 12).
class ErrorCodes {
 public:
  ErrorCodes(int32_t v = 0) : v_(v) {}     // NOLINT: a code is a number
  operator int32_t() const { return v_; }  // NOLINT
  ork::Error Validate(const Formats& formats = DefaultFormats()) const;
  ork::Error ContextValidate(const Context& ctx, const Formats& formats = DefaultFormats()) const;

 private:
  int32_t v_;
};

/// A free-form JSON value carried by 204 and 307 responses.
using Nocontent = JsonValue;

struct Httperror {
  ErrorCodes Code;
  std::optional<std::vector<std::string>> Details;
  std::string Reason;
  ORK_RECORD_METHODS(Httperror)
};

struct User {
  std::string ID;
  std::string Name;
  ORK_RECORD_METHODS(User)
};

struct Environment {
  std::string ID;
  bool IsDefault = false;
  std::optional<std::string> Name;
  std::string ProjectID;
  ORK_RECORD_METHODS(Environment)
};

struct BucketAttributes {
  std::optional<bool> PromoteOnly;
  ORK_RECORD_METHODS(BucketAttributes)
};

struct BucketPermissions {
  std::optional<bool> BucketPromote;
  std::optional<bool> BucketRead;
  std::optional<bool> BucketRelease;
  std::optional<bool> BucketWrite;
  ORK_RECORD_METHODS(BucketPermissions)
};

struct Changecount {
  int64_t Add = 0;
  int64_t Delete = 0;
  std::optional<DateTime> LastModified;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> LastModifiedByName;
  bool Loading = false;
  int64_t Unchanged = 0;
  int64_t Update = 0;
  ORK_RECORD_METHODS(Changecount)
};

struct Badge {
  std::optional<DateTime> Created;
  std::optional<std::string> CreatedBy;
  std::optional<std::string> CreatedByName;
  std::optional<std::string> Name;
  std::optional<std::string> Releaseid;
  int64_t Releasenum = 0;
  ORK_RECORD_METHODS(Badge)
};

struct BadgeAssign {
  std::optional<std::string> Name;
  std::string Releaseid;
  int64_t Releasenum = 0;
  ORK_RECORD_METHODS(BadgeAssign)
};

struct Release {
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
  ORK_RECORD_METHODS(Release)
};

struct Bucket {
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
  ORK_RECORD_METHODS(Bucket)
};

struct BucketCreate {
  std::optional<std::string> Description;
  std::optional<std::string> Name;
  bool Private = false;
  std::optional<std::string> Projectguid;
  ORK_RECORD_METHODS(BucketCreate)
};

struct Permission {
  std::optional<std::string> Action;
  std::optional<std::string> Permission;
  std::optional<std::string> Resource;
  ORK_RECORD_METHODS(Permission)
};

struct PermissionCreate {
  std::optional<std::string> Action;
  std::optional<std::string> Permission;
  ORK_RECORD_METHODS(PermissionCreate)
};

struct PermissionUpdate {
  std::optional<std::string> Action;
  std::optional<std::string> Permission;
  ORK_RECORD_METHODS(PermissionUpdate)
};

struct Entry {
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
  ORK_RECORD_METHODS(Entry)
};

struct EntryCreateByPath {
  std::optional<std::string> ContentHash;
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::optional<std::vector<std::string>> Labels;
  JsonValue Metadata;
  bool SignedURL = false;
  ORK_RECORD_METHODS(EntryCreateByPath)
};

struct EntryUpdate {
  std::optional<std::string> ContentHash;
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::optional<std::vector<std::string>> Labels;
  JsonValue Metadata;
  bool SignedURL = false;
  ORK_RECORD_METHODS(EntryUpdate)
};

struct ReleaseentryCreate {
  std::optional<std::string> Entryid;
  std::optional<std::string> Versionid;
  ORK_RECORD_METHODS(ReleaseentryCreate)
};

struct ReleaseCreate {
  std::optional<std::vector<ReleaseentryCreate>> Entries;
  JsonValue Metadata;
  std::optional<std::string> Notes;
  std::optional<DateTime> Snapshot;
  ORK_RECORD_METHODS(ReleaseCreate)
};

struct ReleaseUpdate {
  std::optional<std::string> Notes;
  ORK_RECORD_METHODS(ReleaseUpdate)
};

struct Releaseentry {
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
  ORK_RECORD_METHODS(Releaseentry)
};

struct Promotebucket {
  std::optional<std::string> FromRelease;
  std::optional<std::string> Notes;
  std::optional<std::string> ToBucket;
  std::string ToEnvironment;
  ORK_RECORD_METHODS(Promotebucket)
};

struct PromoteBucketResponse {
  std::string PromotionID;
  ORK_RECORD_METHODS(PromoteBucketResponse)
};

struct Promotion {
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
  ORK_RECORD_METHODS(Promotion)
};

#undef ORK_RECORD_METHODS

}  // namespace ork::api
