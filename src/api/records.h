// The records exchanged with the service as JSON bodies. Each record is plain
// data with its field table, kTable (see record_codec.h), so a record is its
// struct and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/date_time.h"
#include "api/json_value.h"
#include "api/record_codec.h"

namespace ork::api {

struct Httperror : Record<Httperror> {
  // Zero is left out of the JSON, and a missing code decodes back to zero in a new record, so the
  // value survives the round trip.
  ErrorCodes Code;
  std::optional<std::vector<std::string>> Details;
  std::string Reason;

  // A default record encodes as {"details":null}. With code 3 and reason "x" it is
  // {"code":3,"details":null,"reason":"x"}.
  static constexpr RecordTable kTable{"Httperror",
                                      Field{"Code", "code", &Httperror::Code, kOmitZero},
                                      Field{"Details", "details", &Httperror::Details, kNull},
                                      Field{"Reason", "reason", &Httperror::Reason, kOmitZero}};
};

// No row has checks, so Validate passes whatever the texts hold; both are left out when empty.
struct User : Record<User> {
  std::string ID;
  std::string Name;

  static constexpr RecordTable kTable{"User", Field{"ID", "id", &User::ID, kOmitZero},
                                      Field{"Name", "name", &User::Name, kOmitZero}};
};

struct Environment : Record<Environment> {
  std::string ID;
  bool IsDefault = false;
  // Absent and "" are different here: the first is left out of the JSON, the second is written as
  // "name":"".
  std::optional<std::string> Name;
  std::string ProjectID;

  // The flag is written even when false, so a default record gives {"is_default":false}. The two
  // ids are tested as uuids once they are not empty.
  static constexpr RecordTable kTable{
      "Environment", Field{"ID", "id", &Environment::ID, kOmitZero, kUuid},
      Field{"IsDefault", "is_default", &Environment::IsDefault, kAlways},
      Field{"Name", "name", &Environment::Name, kOmitAbsent},
      Field{"ProjectID", "project_id", &Environment::ProjectID, kOmitZero, kUuid}};
};

struct BucketAttributes : Record<BucketAttributes> {
  // Three states: absent is left out, while true and false are both written. A plain bool could
  // not say "not given".
  std::optional<bool> PromoteOnly;

  static constexpr RecordTable kTable{
      "BucketAttributes",
      Field{"PromoteOnly", "promote_only", &BucketAttributes::PromoteOnly, kOmitAbsent}};
};

// Each flag is an optional, so a denied permission (false) stays distinct from one that was not
// stated. A record with none set encodes as {}.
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
  // Plain counters written even at zero, so the reader of the JSON sees 0 and not a gap. Once
  // decoded, a missing count and a zero one look the same.
  int64_t Add = 0;
  int64_t Delete = 0;
  std::optional<DateTime> LastModified;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> LastModifiedByName;
  bool Loading = false;
  int64_t Unchanged = 0;
  int64_t Update = 0;

  // A default record gives {"add":0,"delete":0,"loading":false,"unchanged":0,"update":0}. An Add
  // of -1 fails with "add in body should be greater than or equal to 0".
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
  // May be absent, but a present name needs 1 to 50 letters, digits, hyphens or underscores.
  std::optional<std::string> Name;
  // An optional, unlike the plain Releaseid of BadgeAssign: a present "" is written and fails the
  // uuid check.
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

// The name is the one required field. The release may be given by id, by number, by both or by
// neither, as no check links the two.
struct BadgeAssign : Record<BadgeAssign> {
  std::optional<std::string> Name;
  std::string Releaseid;
  int64_t Releasenum = 0;

  // An unset name is written as null and reported by Validate as "name in body is required". The
  // name limits repeat kBadgeName because the row needs `required` as well.
  static constexpr RecordTable kTable{
      "BadgeAssign",
      Field{"Name", "name", &BadgeAssign::Name, kNull,
            Checks{.required = true, .min_len = 1, .max_len = 50, .pattern = &kNamePattern}},
      Field{"Releaseid", "releaseid", &BadgeAssign::Releaseid, kOmitZero, kUuid},
      Field{"Releasenum", "releasenum", &BadgeAssign::Releasenum, kOmitZero}};
};

struct Release : Record<Release> {
  // Absent is written as null, not left out. When present, the badges are validated in order up to
  // the first failing one.
  std::optional<std::vector<Badge>> Badges;
  std::optional<Changecount> Changes;
  std::optional<std::string> ContentHash;
  // An optional, so a size of 0 is written and is not taken for an unknown size.
  std::optional<int64_t> ContentSize;
  std::optional<DateTime> Created;
  std::optional<std::string> CreatedBy;
  std::optional<std::string> CreatedByName;
  std::string EntriesLink;
  // Not wrapped in an optional: JsonValue reports its own absence through has_value, which
  // IsAbsent asks.
  JsonValue Metadata;
  std::optional<std::string> Notes;
  std::optional<std::string> PromotedFromBucket;
  std::optional<std::string> PromotedFromRelease;
  std::string Releaseid;
  int64_t Releasenum = 0;

  // Rows with a record type, Badges and Changes, carry no checks of their own; validation goes
  // into the nested records by type. A negative count in Changes therefore fails the whole
  // release.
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
  // Holds a whole Release by value, so encoding, validation and equality of a bucket go down
  // through the release to its badges and counts.
  std::optional<Release> LastRelease;
  std::optional<std::string> Name;
  std::optional<BucketPermissions> Permissions;
  bool Private = false;
  std::string Projectguid;

  // The name check here is an upper bound of 50 characters, as a minimum of 0 cannot fail. It is
  // looser than that of BucketCreate, which also refuses an empty name and a leading space.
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
  // Required through kRequiredUuid, so both an absent project and a present "" fail, the first as
  // missing and the second as not a uuid.
  std::optional<std::string> Projectguid;

  // A default record encodes as {"name":null,"private":false,"projectguid":null}, and Validate
  // lists two failures, one for the name and one for the project.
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
  // Has the same name as its struct, which C++ permits only while the struct declares no
  // constructor. In "&Permission::Permission" the part before "::" is looked up as a type, so the
  // member does not hide it there.
  std::optional<std::string> Permission;
  std::optional<std::string> Resource;

  // There are no limits on the texts here; the allowed values are enforced on PermissionChange.
  static constexpr RecordTable kTable{
      "Permission", Field{"Action", "action", &Permission::Action, kOmitAbsent},
      Field{"Permission", "permission", &Permission::Permission, kOmitAbsent},
      Field{"Resource", "resource", &Permission::Resource, kOmitAbsent}};
};

/// The fields a client sends to add a permission rule or to change one.
struct PermissionChange : FieldRules {
  // Both members are optionals so that Validate can report a missing one; a plain string left
  // empty would pass unnoticed.
  std::optional<std::string> Action;
  std::optional<std::string> Permission;

  // Named kFields and not kTable, so this struct does not count as a record itself. The empty name
  // is replaced by Named in the two records below. A permission of "maybe" fails with "permission
  // in body should be one of [allow deny]".
  static constexpr RecordTable kFields{
      "",
      Field{"Action", "action", &PermissionChange::Action, kNull,
            Checks{.required = true, .one_of = {"write"}}},
      Field{"Permission", "permission", &PermissionChange::Permission, kNull,
            Checks{.required = true, .one_of = {"allow", "deny"}}}};
};

// Two bases share the work: PermissionChange holds the data and the rows, Record supplies the
// operations. The rows' pointers into PermissionChange apply to this type because it derives from
// it.
struct PermissionCreate : PermissionChange, Record<PermissionCreate> {
  static constexpr auto kTable = kFields.Named("PermissionCreate");
};

struct PermissionUpdate : PermissionChange, Record<PermissionUpdate> {
  // Gives the same JSON and checks as PermissionCreate, but a distinct type whose decoding errors
  // say "PermissionUpdate".
  static constexpr auto kTable = kFields.Named("PermissionUpdate");
};

struct Entry : Record<Entry> {
  bool Complete = false;
  // Tested for hex digits alone, so the length is free; a present but empty hash fails.
  std::optional<std::string> ContentHash;
  std::string ContentLink;
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::string CurrentVersionid;
  std::string Entryid;
  // Absent is written as null and an empty list as []. Each label may have up to 250 code points,
  // and empty labels pass.
  std::optional<std::vector<std::string>> Labels;
  std::optional<DateTime> LastModified;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> LastModifiedByName;
  std::string Link;
  JsonValue Metadata;
  std::optional<std::string> Path;
  // Text here, whereas EntryWrite has a flag under the same JSON name signed_url; the two records
  // cannot read each other's field.
  std::optional<std::string> SignedURL;
  std::optional<DateTime> UpdatedAt;

  // For the path, a minimum of 0 does not make "" valid: a present empty path passes the length
  // test and then fails the pattern, which needs a first character that is not white space.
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
struct EntryBody : FieldRules {
  std::optional<std::string> ContentHash;
  // An optional, so an unknown size is left out while 0 is sent; a negative size fails the check.
  std::optional<int64_t> ContentSize;
  std::optional<std::string> ContentType;
  std::optional<std::vector<std::string>> Labels;
  JsonValue Metadata;
  // A plain flag that is written even when false.
  bool SignedURL = false;

  static constexpr RecordTable kFields{
      "",
      Field{"ContentHash", "content_hash", &EntryBody::ContentHash, kOmitAbsent, kHex},
      Field{"ContentSize", "content_size", &EntryBody::ContentSize, kOmitAbsent, kNotNeg},
      Field{"ContentType", "content_type", &EntryBody::ContentType, kOmitAbsent},
      Field{"Labels", "labels", &EntryBody::Labels, kNull, kLabels},
      Field{"Metadata", "metadata", &EntryBody::Metadata, kOmitAbsent},
      Field{"SignedURL", "signed_url", &EntryBody::SignedURL, kAlways}};
};

struct EntryCreateByPath : EntryBody, Record<EntryCreateByPath> {
  // Takes over the rows unchanged and sets the name shown in decoding errors.
  static constexpr auto kTable = kFields.Named("EntryCreateByPath");
};

struct EntryUpdate : EntryBody, Record<EntryUpdate> {
  static constexpr auto kTable = kFields.Named("EntryUpdate");
};

// Both ids are required. An unset one is still written, as null, since encoding does not validate.
struct ReleaseentryCreate : Record<ReleaseentryCreate> {
  std::optional<std::string> Entryid;
  std::optional<std::string> Versionid;

  static constexpr RecordTable kTable{
      "ReleaseentryCreate",
      Field{"Entryid", "entryid", &ReleaseentryCreate::Entryid, kNull, kRequiredUuid},
      Field{"Versionid", "versionid", &ReleaseentryCreate::Versionid, kNull, kRequiredUuid}};
};

struct ReleaseCreate : Record<ReleaseCreate> {
  // May be absent, which is written as null and passes. If present, validation stops at the first
  // entry with a missing or malformed id and reports that entry's list as one failure.
  std::optional<std::vector<ReleaseentryCreate>> Entries;
  JsonValue Metadata;
  std::optional<std::string> Notes;
  std::optional<DateTime> Snapshot;

  // A default record gives {"entries":null}, because the other three fields are left out when
  // absent.
  static constexpr RecordTable kTable{
      "ReleaseCreate", Field{"Entries", "entries", &ReleaseCreate::Entries, kNull},
      Field{"Metadata", "metadata", &ReleaseCreate::Metadata, kOmitAbsent},
      Field{"Notes", "notes", &ReleaseCreate::Notes, kOmitAbsent},
      Field{"Snapshot", "snapshot", &ReleaseCreate::Snapshot, kOmitAbsent}};
};

struct ReleaseUpdate : Record<ReleaseUpdate> {
  // Absent gives {} and "" gives {"notes":""}, so a caller can send empty notes as distinct from
  // sending none.
  std::optional<std::string> Notes;

  static constexpr RecordTable kTable{"ReleaseUpdate",
                                      Field{"Notes", "notes", &ReleaseUpdate::Notes, kOmitAbsent}};
};

// Close to Entry but with its own table and fewer checks: no bound on label or path length and
// none on the size. Rows copied between the two would change which bodies pass.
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

  // The change states fill all four slots of `one_of`, so the list ends with the array and not
  // with a null. The comparison is exact, and "add" in lower case fails.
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
  // Plain text, so it can be left empty: it is then not written and not checked. The release and
  // the target bucket are required.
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

  // Written even when empty, as {"promotion_id":""}. Validate lets the empty id pass, because it
  // skips plain members at their zero value.
  static constexpr RecordTable kTable{
      "PromoteBucketResponse",
      Field{"PromotionID", "promotion_id", &PromoteBucketResponse::PromotionID, kAlways, kUuid}};
};

struct Promotion : Record<Promotion> {
  // Plain text carried in the JSON, despite sharing its name with the error type; it is left out
  // when absent.
  std::optional<std::string> Error;
  std::string FromBucketID;
  std::string FromBucketName;
  std::string FromEnvironmentID;
  std::string FromEnvironmentName;
  std::string FromReleaseID;
  int64_t FromReleaseNumber = 0;
  std::string PromotionID;
  // Absent is written as null and passes; a present status has to be one of the four values in the
  // table.
  std::optional<std::string> PromotionStatus;
  std::string ToBucketID;
  std::string ToBucketName;
  std::string ToEnvironmentID;
  std::string ToEnvironmentName;
  // An optional, unlike the other ids here: an absent one is written as null, while an unset
  // FromReleaseID is written as "".
  std::optional<std::string> ToReleaseID;

  // Most rows use kAlways, so a default record still carries empty names and ids as "" and the
  // release number as 0. The optional rows differ: the error is left out, the status and the
  // target release become null.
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
