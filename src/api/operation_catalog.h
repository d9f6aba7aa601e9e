// The service's 29 REST operations as data. Every other piece of the client
// (operation ids, descriptors, typed responses, parameter records, the
// methods of each group's service) is expanded from these two lists; an
// operation is one row of ORK_OPERATIONS and, when it takes parameters
// besides the paging ones, its ORK_PARAMS_<Id> list.
//
// ORK_OPERATIONS(X):
//   X(Id, Group, Paging, Method, PathPattern, Accept, SuccessSet, ErrorSet, Success)
//   Group names the service (NimbaraCli member) whose method the operation is.
//   Paging is kNone, kPaged (page, per_page) or kSeek (also starting_after): it
//   gives the parameter record its paging fields and the pagination
//   interfaces, and a paged list's success response its Content-Range.
//   SuccessSet / ErrorSet name macros that list the documented statuses.
//   Success is what a success carries: a record, a list or a free-form value
//   as the payload, or a response class of its own (ContentResponse streams
//   into the caller's writer, ContentStatusResponse reads headers only).
// ORK_PARAMS_<Id>(P): P(Where, Type, Field, WireName, Default), the API
//   parameters other than the paging ones; Where is path, query,
//   required_query, header (a request header field, sent when not empty)
//   or body.
#pragma once

// Status sets: each takes (Id, M) and applies M to every status name.
#define ORK_S_OK(Id, M) M(Id, OK)
// The entry M(Id, NoContent) is also the first of its set, so OpInfo::Success names the 204 type.
// Whether that type carries one Nocontent or a list of them is decided by the row's last column,
// not here.
#define ORK_S_NOCONTENT(Id, M) M(Id, NoContent)
// Order matters: OpInfo::Success is built from the first status, so OK has to stay in front for
// GetContentEnvOK to be the main success type. PartialContent shares its base class, so a 206
// answer to a ranged request also streams into the caller's writer.
#define ORK_S_CONTENT(Id, M) M(Id, OK) M(Id, PartialContent)
// The entries have no separator between them because M brings its own: ORK_STATUS_ITEM ends in a
// comma, ORK_CASE is a complete case and ORK_ALIAS a complete declaration. Each name must be an
// enumerator of Status. A status placed in both the success and the error set of one row would
// repeat a case label in the generated Make function and stop the build.
#define ORK_E_STD(Id, M) M(Id, BadRequest) M(Id, NotFound) M(Id, InternalServerError)
// Adds 409, which creates types such as CreateBucketByProjectEnvConflict that callers can test
// for. For a row using ORK_E_STD a 409 arrives as the Default type instead, with Code() still
// returning 409.
#define ORK_E_CONFLICT(Id, M) \
  M(Id, BadRequest) M(Id, NotFound) M(Id, Conflict) M(Id, InternalServerError)
// For the one operation whose path has no placeholder. A 404 there becomes GetUserInfoDefault, as
// no NotFound type is generated for it.
#define ORK_E_NO404(Id, M) M(Id, BadRequest) M(Id, InternalServerError)
// The redirect is listed with the errors although it is a 3xx status. ResponseBase singles it out:
// TemporaryRedirect carries a Nocontent payload, while the other three carry the Httperror body.
#define ORK_E_REDIRECT(Id, M) \
  M(Id, TemporaryRedirect) M(Id, BadRequest) M(Id, NotFound) M(Id, InternalServerError)

#define ORK_JSON "application/json"
#define ORK_OCTETS "application/octet-stream"
// Has no trailing slash, so every suffix a row appends must begin with one: adjacent literals
// join, and ORK_ENV_BUCKET "/badges/" becomes
// "/environments/{environmentid}/buckets/{bucketid}/badges/". The names in braces are the wire
// names that the rows of ORK_P_ENV_BUCKET write as path parameters.
#define ORK_ENV_BUCKET "/environments/{environmentid}/buckets/{bucketid}"

// Row order fixes the numeric value of each OpId, and the descriptor and factory tables are
// indexed by that value. They stay aligned because all are expanded from this one list. The last
// column must not contain a bare comma: std::vector<Badge> is one macro argument, but a type with
// two template arguments would be split into two. As an example, the GetEntriesEnv row is kSeek
// with std::vector<Entry>, so its success type derives from PagedResponse<Entry> and its record
// gains Page, PerPage and StartingAfter.
#define ORK_OPERATIONS(X)                                                                         \
  X(DeleteBadgeEnv, badges, kNone, "DELETE", ORK_ENV_BUCKET "/badges/{badgename}/", ORK_JSON,     \
    ORK_S_NOCONTENT, ORK_E_STD, Nocontent)                                                        \
  X(GetBadgeEnv, badges, kNone, "GET", ORK_ENV_BUCKET "/badges/{badgename}/", ORK_JSON, ORK_S_OK, \
    ORK_E_STD, Badge)                                                                             \
  X(ListBadgesEnv, badges, kPaged, "GET", ORK_ENV_BUCKET "/badges/", ORK_JSON, ORK_S_OK,          \
    ORK_E_STD, std::vector<Badge>)                                                                \
  X(UpdateBadgeEnv, badges, kNone, "PUT", ORK_ENV_BUCKET "/badges/", ORK_JSON, ORK_S_OK,          \
    ORK_E_STD, Badge)                                                                             \
  X(CreateBucketByProjectEnv, buckets, kNone, "POST",                                             \
    "/projects/{projectguid}/environments/{environmentid}/buckets/", ORK_JSON, ORK_S_OK,          \
    ORK_E_CONFLICT, Bucket)                                                                       \
  X(DeleteBucketEnv, buckets, kNone, "DELETE", ORK_ENV_BUCKET "/", ORK_JSON, ORK_S_NOCONTENT,     \
    ORK_E_STD, Nocontent)                                                                         \
  X(GetBucket, buckets, kNone, "GET", "/buckets/{bucketid}/", ORK_JSON, ORK_S_OK, ORK_E_STD,      \
    Bucket)                                                                                       \
  X(GetBucketEnv, buckets, kNone, "GET", ORK_ENV_BUCKET "/", ORK_JSON, ORK_S_OK, ORK_E_STD,       \
    Bucket)                                                                                       \
  X(GetPromotionEnv, buckets, kNone, "GET", ORK_ENV_BUCKET "/promote/{promotionid}/", ORK_JSON,   \
    ORK_S_OK, ORK_E_STD, Promotion)                                                               \
  X(ListBucketsByProjectEnv, buckets, kPaged, "GET",                                              \
    "/projects/{projectguid}/environments/{environmentid}/buckets/", ORK_JSON, ORK_S_OK,          \
    ORK_E_STD, std::vector<Bucket>)                                                               \
  X(PromoteBucketAsyncEnv, buckets, kNone, "POST", ORK_ENV_BUCKET "/promoteasync/", ORK_JSON,     \
    ORK_S_OK, ORK_E_STD, PromoteBucketResponse)                                                   \
  X(GetContentEnv, content, kNone, "GET", ORK_ENV_BUCKET "/entries/{entryid}/content/",           \
    ORK_OCTETS, ORK_S_CONTENT, ORK_E_REDIRECT, ContentResponse)                                   \
  X(GetContentStatusEnv, content, kNone, "HEAD", ORK_ENV_BUCKET "/entries/{entryid}/content/",    \
    ORK_JSON, ORK_S_OK, ORK_E_STD, ContentStatusResponse)                                         \
  X(CreateOrUpdateEntryByPathEnv, entries, kNone, "POST", ORK_ENV_BUCKET "/entry_by_path/",       \
    ORK_JSON, ORK_S_OK, ORK_E_STD, Entry)                                                         \
  X(DeleteEntryEnv, entries, kNone, "DELETE", ORK_ENV_BUCKET "/entries/{entryid}/", ORK_JSON,     \
    ORK_S_NOCONTENT, ORK_E_STD, std::vector<Nocontent>)                                           \
  X(GetEntriesEnv, entries, kSeek, "GET", ORK_ENV_BUCKET "/entries/", ORK_JSON, ORK_S_OK,         \
    ORK_E_STD, std::vector<Entry>)                                                                \
  X(GetEntryByPathEnv, entries, kNone, "GET", ORK_ENV_BUCKET "/entry_by_path/", ORK_JSON,         \
    ORK_S_OK, ORK_E_STD, Entry)                                                                   \
  X(UpdateEntryEnv, entries, kNone, "PUT", ORK_ENV_BUCKET "/entries/{entryid}/", ORK_JSON,        \
    ORK_S_OK, ORK_E_STD, Entry)                                                                   \
  X(GetEnvironment, environments, kNone, "GET",                                                   \
    "/projects/{projectguid}/environments/{environmentid}/", ORK_JSON, ORK_S_OK, ORK_E_STD,       \
    Environment)                                                                                  \
  X(ListEnvironmentsByProject, environments, kSeek, "GET",                                        \
    "/projects/{projectguid}/environments/", ORK_JSON, ORK_S_OK, ORK_E_STD,                       \
    std::vector<Environment>)                                                                     \
  X(CreatePermissionByBucketEnv, permissions, kNone, "POST", ORK_ENV_BUCKET "/permissions/",      \
    ORK_JSON, ORK_S_OK, ORK_E_CONFLICT, Permission)                                               \
  X(GetAllByBucketEnv, permissions, kNone, "GET", ORK_ENV_BUCKET "/permissions/", ORK_JSON,       \
    ORK_S_OK, ORK_E_STD, std::vector<Permission>)                                                 \
  X(UpdatePermissionByBucketEnv, permissions, kNone, "PUT", ORK_ENV_BUCKET "/permissions/",       \
    ORK_JSON, ORK_S_OK, ORK_E_CONFLICT, Permission)                                               \
  X(CreateReleaseEnv, releases, kNone, "POST", ORK_ENV_BUCKET "/releases/", ORK_JSON, ORK_S_OK,   \
    ORK_E_STD, Release)                                                                           \
  X(GetReleaseEntriesEnv, releases, kPaged, "GET",                                                \
    ORK_ENV_BUCKET "/releases/{releaseid}/entries/", ORK_JSON, ORK_S_OK, ORK_E_STD,               \
    std::vector<Releaseentry>)                                                                    \
  X(GetReleaseEnv, releases, kNone, "GET", ORK_ENV_BUCKET "/releases/{releaseid}/", ORK_JSON,     \
    ORK_S_OK, ORK_E_STD, Release)                                                                 \
  X(GetReleasesEnv, releases, kPaged, "GET", ORK_ENV_BUCKET "/releases/", ORK_JSON, ORK_S_OK,     \
    ORK_E_STD, std::vector<Release>)                                                              \
  X(UpdateReleaseEnv, releases, kNone, "PUT", ORK_ENV_BUCKET "/releases/{releaseid}/", ORK_JSON,  \
    ORK_S_OK, ORK_E_STD, Release)                                                                 \
  X(GetUserInfo, users, kNone, "GET", "/users/me/", ORK_JSON, ORK_S_OK, ORK_E_NO404, User)

// Parameters.
#define ORK_NO_DEFAULT \
  ::ork::api::NoDefault {}
// Path parameters are written with their names, so this order need not follow the pattern, where
// the environment comes first. It only sets the order of the record's fields and of the writes.
#define ORK_P_ENV_BUCKET(P)                                  \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT) \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT)

#define ORK_PARAMS_DeleteBadgeEnv(P) \
  P(path, std::string, Badgename, "badgename", ORK_NO_DEFAULT) ORK_P_ENV_BUCKET(P)
// Borrows the whole list because both operations address the same path, so an edit to the delete
// list changes this record as well. The two records are still separate types.
#define ORK_PARAMS_GetBadgeEnv(P) ORK_PARAMS_DeleteBadgeEnv(P)
// The page fields are left out since kPaged supplies them through PagingParams. They are also
// written first: with PerPage 10 and Name "x" the query is per_page=10, then name=x. A text filter
// that is unset or empty is not sent.
#define ORK_PARAMS_ListBadgesEnv(P)                                    \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Name, "name", ORK_NO_DEFAULT)                  \
  P(query, std::string, Releasenum, "releasenum", ORK_NO_DEFAULT)      \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)             \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)
// The field is called Badge but holds a BadgeAssign, the type sent, while the answer is a Badge
// record. RequestWriter::body ignores the wire name "badge": the JSON of the record itself,
// followed by a newline, is the entire request body.
#define ORK_PARAMS_UpdateBadgeEnv(P) \
  P(body, BadgeAssign, Badge, "badge", ORK_NO_DEFAULT) ORK_P_ENV_BUCKET(P)
// A list can have one body row at most, because RequestWriter keeps a single body and a second
// write would replace the first. If Bucket is never set, no body is written at all. The path has
// no bucketid yet, so the shared environment and bucket pair does not fit here.
#define ORK_PARAMS_CreateBucketByProjectEnv(P)                         \
  P(body, BucketCreate, Bucket, "bucket", ORK_NO_DEFAULT)              \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT)
#define ORK_PARAMS_DeleteBucketEnv(P) ORK_P_ENV_BUCKET(P)
// Unlike GetBucketEnv, this path starts at "/buckets/", so the record has no Environmentid to fill
// in.
#define ORK_PARAMS_GetBucket(P) P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetBucketEnv(P) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_GetPromotionEnv(P) \
  ORK_P_ENV_BUCKET(P) P(path, std::string, Promotionid, "promotionid", ORK_NO_DEFAULT)
// Path and query rows may be mixed freely, as RequestWriter collects them in separate lists.
// Relative order counts within the query: description, name, sort_by and sort_order follow page
// and per_page.
#define ORK_PARAMS_ListBucketsByProjectEnv(P)                          \
  P(query, std::string, Description, "description", ORK_NO_DEFAULT)    \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Name, "name", ORK_NO_DEFAULT)                  \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT)     \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)             \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)
#define ORK_PARAMS_PromoteBucketAsyncEnv(P) \
  P(body, Promotebucket, Bucket, "bucket", ORK_NO_DEFAULT) ORK_P_ENV_BUCKET(P)
// Range is the one header row in the catalog. When it holds text such as "bytes=0-99" it is sent
// as a request header, and a 206 answer is then covered by the PartialContent status of this
// operation.
#define ORK_PARAMS_GetContentEnv(P)                                    \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(path, std::string, Entryid, "entryid", ORK_NO_DEFAULT)             \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(header, std::string, Range, "Range", ORK_NO_DEFAULT)               \
  P(query, std::string, Versionid, "versionid", ORK_NO_DEFAULT)
// Same path as the download, but sent as HEAD, so the answer has no body and the result is read
// from headers. No Range row is offered here.
#define ORK_PARAMS_GetContentStatusEnv(P)                              \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(path, std::string, Entryid, "entryid", ORK_NO_DEFAULT)             \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Versionid, "versionid", ORK_NO_DEFAULT)
// UpdateIfExists is the only row with a default. It is applied by SetDefaults or WithDefaults, not
// on construction: a new record omits updateIfExists, and after WithDefaults it sends
// updateIfExists=false. Path is a required_query row, which makes the field a plain string instead
// of an optional.
#define ORK_PARAMS_CreateOrUpdateEntryByPathEnv(P)                     \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(body, EntryCreateByPath, Entry, "entry", ORK_NO_DEFAULT)           \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(required_query, std::string, Path, "path", ORK_NO_DEFAULT)         \
  P(query, bool, UpdateIfExists, "updateIfExists", false)
#define ORK_PARAMS_DeleteEntryEnv(P)                         \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT) \
  P(path, std::string, Entryid, "entryid", ORK_NO_DEFAULT)   \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT)
// Complete has three states: unset sends nothing, while false and true send complete=false and
// complete=true. Path is an optional filter here, in contrast to the required path of the by-path
// operations. The seek position is no row of this list, as kSeek adds starting_after after page
// and per_page.
#define ORK_PARAMS_GetEntriesEnv(P)                                    \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(query, bool, Complete, "complete", ORK_NO_DEFAULT)                 \
  P(query, std::string, ContentType, "content_type", ORK_NO_DEFAULT)   \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Label, "label", ORK_NO_DEFAULT)                \
  P(query, std::string, Path, "path", ORK_NO_DEFAULT)                  \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)             \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetEntryByPathEnv(P)                        \
  ORK_P_ENV_BUCKET(P)                                          \
  P(required_query, std::string, Path, "path", ORK_NO_DEFAULT) \
  P(query, std::string, Versionid, "versionid", ORK_NO_DEFAULT)
#define ORK_PARAMS_UpdateEntryEnv(P)                         \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT) \
  P(body, EntryUpdate, Entry, "entry", ORK_NO_DEFAULT)       \
  P(path, std::string, Entryid, "entryid", ORK_NO_DEFAULT)   \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetEnvironment(P)                                   \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT)
// One row suffices: the two page fields and StartingAfter come from the kSeek column of the
// operation.
#define ORK_PARAMS_ListEnvironmentsByProject(P) \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT)
#define ORK_PARAMS_CreatePermissionByBucketEnv(P) \
  ORK_P_ENV_BUCKET(P) P(body, PermissionCreate, Permission, "permission", ORK_NO_DEFAULT)
// The answer is a list, yet its row is kNone, so the record has no page fields and the success
// type is a PayloadResponse without a Content-Range.
#define ORK_PARAMS_GetAllByBucketEnv(P) ORK_P_ENV_BUCKET(P)
// Creating and updating use the same path and differ in method and body type. No permission id
// appears in the path, so what to update has to be stated in the PermissionUpdate body.
#define ORK_PARAMS_UpdatePermissionByBucketEnv(P) \
  ORK_P_ENV_BUCKET(P) P(body, PermissionUpdate, Permission, "permission", ORK_NO_DEFAULT)
#define ORK_PARAMS_CreateReleaseEnv(P) \
  ORK_P_ENV_BUCKET(P) P(body, ReleaseCreate, Release, "release", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetReleaseEntriesEnv(P)              \
  ORK_P_ENV_BUCKET(P)                                   \
  P(query, std::string, Label, "label", ORK_NO_DEFAULT) \
  P(path, std::string, Releaseid, "releaseid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetReleaseEnv(P) \
  ORK_P_ENV_BUCKET(P) P(path, std::string, Releaseid, "releaseid", ORK_NO_DEFAULT)
// Every filter is text, Releasenum included, so values go into the query as given, without a
// numeric check in the record.
#define ORK_PARAMS_GetReleasesEnv(P)                                                  \
  P(query, std::string, Badges, "badges", ORK_NO_DEFAULT)                             \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)                          \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT)                \
  P(query, std::string, Notes, "notes", ORK_NO_DEFAULT)                               \
  P(query, std::string, PromotedFromBucket, "promoted_from_bucket", ORK_NO_DEFAULT)   \
  P(query, std::string, PromotedFromRelease, "promoted_from_release", ORK_NO_DEFAULT) \
  P(query, std::string, Releasenum, "releasenum", ORK_NO_DEFAULT)                     \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)                            \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)
#define ORK_PARAMS_UpdateReleaseEnv(P)                                 \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(body, ReleaseUpdate, Release, "release", ORK_NO_DEFAULT)           \
  P(path, std::string, Releaseid, "releaseid", ORK_NO_DEFAULT)
// Empty but required: the record macro pastes ORK_PARAMS_ and the Id for every row, and an
// undefined name would not compile. GetUserInfoParams therefore has only the common call settings,
// and its WriteParams leaves the writer unused.
#define ORK_PARAMS_GetUserInfo(P)
