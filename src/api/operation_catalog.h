// The service's 29 REST operations as data. Every other piece of the client
// (operation ids, descriptors, typed responses, parameter records, service
// methods) is expanded from these lists.
//
// ORK_OPERATIONS(X): X(Id, Group, Method, PathPattern, Accept, SuccessSet, ErrorSet, SuccessBase)
//   SuccessSet / ErrorSet name macros that list the documented statuses;
//   SuccessBase is the response class that carries the success payload.
// ORK_PARAMS_<Id>(P): P(Where, Type, Field, WireName, Default), fields in
//   alphabetical order; Where is path, query, required_query or body.
#pragma once

// Status sets: each takes (Id, M) and applies M to every status name.
#define ORK_S_OK(Id, M) M(Id, OK)
#define ORK_S_NOCONTENT(Id, M) M(Id, NoContent)
#define ORK_S_CONTENT(Id, M) M(Id, OK) M(Id, PartialContent)
#define ORK_E_STD(Id, M) M(Id, BadRequest) M(Id, NotFound) M(Id, InternalServerError)
#define ORK_E_CONFLICT(Id, M) \
  M(Id, BadRequest) M(Id, NotFound) M(Id, Conflict) M(Id, InternalServerError)
#define ORK_E_NO404(Id, M) M(Id, BadRequest) M(Id, InternalServerError)
#define ORK_E_REDIRECT(Id, M) \
  M(Id, TemporaryRedirect) M(Id, BadRequest) M(Id, NotFound) M(Id, InternalServerError)

#define ORK_JSON "application/json"
#define ORK_OCTETS "application/octet-stream"
#define ORK_ENV_BUCKET "/environments/{environmentid}/buckets/{bucketid}"

#define ORK_OPERATIONS(X)                                                                          \
  X(DeleteBadgeEnv, badges, "DELETE", ORK_ENV_BUCKET "/badges/{badgename}/", ORK_JSON,             \
    ORK_S_NOCONTENT, ORK_E_STD, PayloadResponse<Nocontent>)                                        \
  X(GetBadgeEnv, badges, "GET", ORK_ENV_BUCKET "/badges/{badgename}/", ORK_JSON, ORK_S_OK,         \
    ORK_E_STD, PayloadResponse<Badge>)                                                             \
  X(ListBadgesEnv, badges, "GET", ORK_ENV_BUCKET "/badges/", ORK_JSON, ORK_S_OK, ORK_E_STD,        \
    PagedResponse<Badge>)                                                                          \
  X(UpdateBadgeEnv, badges, "PUT", ORK_ENV_BUCKET "/badges/", ORK_JSON, ORK_S_OK, ORK_E_STD,       \
    PayloadResponse<Badge>)                                                                        \
  X(CreateBucketByProjectEnv, buckets, "POST",                                                     \
    "/projects/{projectguid}/environments/{environmentid}/buckets/", ORK_JSON, ORK_S_OK,           \
    ORK_E_CONFLICT, PayloadResponse<Bucket>)                                                       \
  X(DeleteBucketEnv, buckets, "DELETE", ORK_ENV_BUCKET "/", ORK_JSON, ORK_S_NOCONTENT, ORK_E_STD,  \
    PayloadResponse<Nocontent>)                                                                    \
  X(GetBucket, buckets, "GET", "/buckets/{bucketid}/", ORK_JSON, ORK_S_OK, ORK_E_STD,              \
    PayloadResponse<Bucket>)                                                                       \
  X(GetBucketEnv, buckets, "GET", ORK_ENV_BUCKET "/", ORK_JSON, ORK_S_OK, ORK_E_STD,               \
    PayloadResponse<Bucket>)                                                                       \
  X(GetPromotionEnv, buckets, "GET", ORK_ENV_BUCKET "/promote/{promotionid}/", ORK_JSON, ORK_S_OK, \
    ORK_E_STD, PayloadResponse<Promotion>)                                                         \
  X(ListBucketsByProjectEnv, buckets, "GET",                                                       \
    "/projects/{projectguid}/environments/{environmentid}/buckets/", ORK_JSON, ORK_S_OK,           \
    ORK_E_STD, PagedResponse<Bucket>)                                                              \
  X(PromoteBucketAsyncEnv, buckets, "POST", ORK_ENV_BUCKET "/promoteasync/", ORK_JSON, ORK_S_OK,   \
    ORK_E_STD, PayloadResponse<PromoteBucketResponse>)                                             \
  X(GetContentEnv, content, "GET", ORK_ENV_BUCKET "/entries/{entryid}/content/", ORK_OCTETS,       \
    ORK_S_CONTENT, ORK_E_REDIRECT, ContentResponse)                                                \
  X(GetContentStatusEnv, content, "HEAD", ORK_ENV_BUCKET "/entries/{entryid}/content/", ORK_JSON,  \
    ORK_S_OK, ORK_E_STD, ContentStatusResponse)                                                    \
  X(CreateOrUpdateEntryByPathEnv, entries, "POST", ORK_ENV_BUCKET "/entry_by_path/", ORK_JSON,     \
    ORK_S_OK, ORK_E_STD, PayloadResponse<Entry>)                                                   \
  X(DeleteEntryEnv, entries, "DELETE", ORK_ENV_BUCKET "/entries/{entryid}/", ORK_JSON,             \
    ORK_S_NOCONTENT, ORK_E_STD, PayloadResponse<std::vector<Nocontent>>)                           \
  X(GetEntriesEnv, entries, "GET", ORK_ENV_BUCKET "/entries/", ORK_JSON, ORK_S_OK, ORK_E_STD,      \
    PagedResponse<Entry>)                                                                          \
  X(GetEntryByPathEnv, entries, "GET", ORK_ENV_BUCKET "/entry_by_path/", ORK_JSON, ORK_S_OK,       \
    ORK_E_STD, PayloadResponse<Entry>)                                                             \
  X(UpdateEntryEnv, entries, "PUT", ORK_ENV_BUCKET "/entries/{entryid}/", ORK_JSON, ORK_S_OK,      \
    ORK_E_STD, PayloadResponse<Entry>)                                                             \
  X(GetEnvironment, environments, "GET", "/projects/{projectguid}/environments/{environmentid}/",  \
    ORK_JSON, ORK_S_OK, ORK_E_STD, PayloadResponse<Environment>)                                   \
  X(ListEnvironmentsByProject, environments, "GET", "/projects/{projectguid}/environments/",       \
    ORK_JSON, ORK_S_OK, ORK_E_STD, PagedResponse<Environment>)                                     \
  X(CreatePermissionByBucketEnv, permissions, "POST", ORK_ENV_BUCKET "/permissions/", ORK_JSON,    \
    ORK_S_OK, ORK_E_CONFLICT, PayloadResponse<Permission>)                                         \
  X(GetAllByBucketEnv, permissions, "GET", ORK_ENV_BUCKET "/permissions/", ORK_JSON, ORK_S_OK,     \
    ORK_E_STD, PayloadResponse<std::vector<Permission>>)                                           \
  X(UpdatePermissionByBucketEnv, permissions, "PUT", ORK_ENV_BUCKET "/permissions/", ORK_JSON,     \
    ORK_S_OK, ORK_E_CONFLICT, PayloadResponse<Permission>)                                         \
  X(CreateReleaseEnv, releases, "POST", ORK_ENV_BUCKET "/releases/", ORK_JSON, ORK_S_OK,           \
    ORK_E_STD, PayloadResponse<Release>)                                                           \
  X(GetReleaseEntriesEnv, releases, "GET", ORK_ENV_BUCKET "/releases/{releaseid}/entries/",        \
    ORK_JSON, ORK_S_OK, ORK_E_STD, PagedResponse<Releaseentry>)                                    \
  X(GetReleaseEnv, releases, "GET", ORK_ENV_BUCKET "/releases/{releaseid}/", ORK_JSON, ORK_S_OK,   \
    ORK_E_STD, PayloadResponse<Release>)                                                           \
  X(GetReleasesEnv, releases, "GET", ORK_ENV_BUCKET "/releases/", ORK_JSON, ORK_S_OK, ORK_E_STD,   \
    PagedResponse<Release>)                                                                        \
  X(UpdateReleaseEnv, releases, "PUT", ORK_ENV_BUCKET "/releases/{releaseid}/", ORK_JSON,          \
    ORK_S_OK, ORK_E_STD, PayloadResponse<Release>)                                                 \
  X(GetUserInfo, users, "GET", "/users/me/", ORK_JSON, ORK_S_OK, ORK_E_NO404, PayloadResponse<User>)

// Operations of each group, in catalog order.
#define ORK_GROUP_badges(M) M(DeleteBadgeEnv) M(GetBadgeEnv) M(ListBadgesEnv) M(UpdateBadgeEnv)
#define ORK_GROUP_bucket_access_tokens(M)
#define ORK_GROUP_buckets(M)                                                 \
  M(CreateBucketByProjectEnv)                                                \
  M(DeleteBucketEnv)                                                         \
  M(GetBucket) M(GetBucketEnv) M(GetPromotionEnv) M(ListBucketsByProjectEnv) \
      M(PromoteBucketAsyncEnv)
#define ORK_GROUP_content(M) M(GetContentStatusEnv)
#define ORK_GROUP_entries(M)      \
  M(CreateOrUpdateEntryByPathEnv) \
  M(DeleteEntryEnv) M(GetEntriesEnv) M(GetEntryByPathEnv) M(UpdateEntryEnv)
#define ORK_GROUP_environments(M) M(GetEnvironment) M(ListEnvironmentsByProject)
#define ORK_GROUP_orgs(M)
#define ORK_GROUP_permissions(M) \
  M(CreatePermissionByBucketEnv) M(GetAllByBucketEnv) M(UpdatePermissionByBucketEnv)
#define ORK_GROUP_releases(M) \
  M(CreateReleaseEnv) M(GetReleaseEntriesEnv) M(GetReleaseEnv) M(GetReleasesEnv) M(UpdateReleaseEnv)
#define ORK_GROUP_users(M) M(GetUserInfo)

// Parameters. Extra base classes for the paged list operations are given by
// ORK_BASES_<Id>.
#define ORK_NO_DEFAULT \
  ::ork::api::NoDefault {}
#define ORK_P_ENV_BUCKET(P)                                  \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT) \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT)

#define ORK_PARAMS_DeleteBadgeEnv(P) \
  P(path, std::string, Badgename, "badgename", ORK_NO_DEFAULT) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_GetBadgeEnv(P) ORK_PARAMS_DeleteBadgeEnv(P)
#define ORK_PARAMS_ListBadgesEnv(P)                                    \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Name, "name", ORK_NO_DEFAULT)                  \
  P(query, int64_t, Page, "page", ORK_NO_DEFAULT)                      \
  P(query, int64_t, PerPage, "per_page", int64_t{10})                  \
  P(query, std::string, Releasenum, "releasenum", ORK_NO_DEFAULT)      \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)             \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)
#define ORK_PARAMS_UpdateBadgeEnv(P) \
  P(body, BadgeAssign, Badge, "badge", ORK_NO_DEFAULT) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_CreateBucketByProjectEnv(P)                         \
  P(body, BucketCreate, Bucket, "bucket", ORK_NO_DEFAULT)              \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT)
#define ORK_PARAMS_DeleteBucketEnv(P) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_GetBucket(P) P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetBucketEnv(P) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_GetPromotionEnv(P) \
  ORK_P_ENV_BUCKET(P) P(path, std::string, Promotionid, "promotionid", ORK_NO_DEFAULT)
#define ORK_PARAMS_ListBucketsByProjectEnv(P)                          \
  P(query, std::string, Description, "description", ORK_NO_DEFAULT)    \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Name, "name", ORK_NO_DEFAULT)                  \
  P(query, int64_t, Page, "page", ORK_NO_DEFAULT)                      \
  P(query, int64_t, PerPage, "per_page", int64_t{10})                  \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT)     \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)             \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)
#define ORK_PARAMS_PromoteBucketAsyncEnv(P) \
  P(body, Promotebucket, Bucket, "bucket", ORK_NO_DEFAULT) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_GetContentEnv(P)                                    \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(path, std::string, Entryid, "entryid", ORK_NO_DEFAULT)             \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Versionid, "versionid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetContentStatusEnv(P) ORK_PARAMS_GetContentEnv(P)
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
#define ORK_PARAMS_GetEntriesEnv(P)                                    \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)           \
  P(query, bool, Complete, "complete", ORK_NO_DEFAULT)                 \
  P(query, std::string, ContentType, "content_type", ORK_NO_DEFAULT)   \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT) \
  P(query, std::string, Label, "label", ORK_NO_DEFAULT)                \
  P(query, int64_t, Page, "page", ORK_NO_DEFAULT)                      \
  P(query, std::string, Path, "path", ORK_NO_DEFAULT)                  \
  P(query, int64_t, PerPage, "per_page", int64_t{10})                  \
  P(query, std::string, SortBy, "sort_by", ORK_NO_DEFAULT)             \
  P(query, std::string, SortOrder, "sort_order", ORK_NO_DEFAULT)       \
  P(query, std::string, StartingAfter, "starting_after", ORK_NO_DEFAULT)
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
#define ORK_PARAMS_ListEnvironmentsByProject(P)                    \
  P(query, int64_t, Page, "page", ORK_NO_DEFAULT)                  \
  P(query, int64_t, PerPage, "per_page", int64_t{10})              \
  P(path, std::string, Projectguid, "projectguid", ORK_NO_DEFAULT) \
  P(query, std::string, StartingAfter, "starting_after", ORK_NO_DEFAULT)
#define ORK_PARAMS_CreatePermissionByBucketEnv(P) \
  ORK_P_ENV_BUCKET(P) P(body, PermissionCreate, Permission, "permission", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetAllByBucketEnv(P) ORK_P_ENV_BUCKET(P)
#define ORK_PARAMS_UpdatePermissionByBucketEnv(P) \
  ORK_P_ENV_BUCKET(P) P(body, PermissionUpdate, Permission, "permission", ORK_NO_DEFAULT)
#define ORK_PARAMS_CreateReleaseEnv(P) \
  ORK_P_ENV_BUCKET(P) P(body, ReleaseCreate, Release, "release", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetReleaseEntriesEnv(P)              \
  ORK_P_ENV_BUCKET(P)                                   \
  P(query, std::string, Label, "label", ORK_NO_DEFAULT) \
  P(query, int64_t, Page, "page", ORK_NO_DEFAULT)       \
  P(query, int64_t, PerPage, "per_page", int64_t{10})   \
  P(path, std::string, Releaseid, "releaseid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetReleaseEnv(P) \
  ORK_P_ENV_BUCKET(P) P(path, std::string, Releaseid, "releaseid", ORK_NO_DEFAULT)
#define ORK_PARAMS_GetReleasesEnv(P)                                                  \
  P(query, std::string, Badges, "badges", ORK_NO_DEFAULT)                             \
  P(path, std::string, Bucketid, "bucketid", ORK_NO_DEFAULT)                          \
  P(path, std::string, Environmentid, "environmentid", ORK_NO_DEFAULT)                \
  P(query, std::string, Notes, "notes", ORK_NO_DEFAULT)                               \
  P(query, int64_t, Page, "page", ORK_NO_DEFAULT)                                     \
  P(query, int64_t, PerPage, "per_page", int64_t{10})                                 \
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
#define ORK_PARAMS_GetUserInfo(P)

#define ORK_BASES_PAGED , public ::ork::RequestParamsWithPagination
#define ORK_BASES_SEEK \
  , public ::ork::RequestParamsWithPagination, public ::ork::RequestParamsWithSeek
#define ORK_BASES_NONE
#define ORK_BASES_DeleteBadgeEnv ORK_BASES_NONE
#define ORK_BASES_GetBadgeEnv ORK_BASES_NONE
#define ORK_BASES_ListBadgesEnv ORK_BASES_PAGED
#define ORK_BASES_UpdateBadgeEnv ORK_BASES_NONE
#define ORK_BASES_CreateBucketByProjectEnv ORK_BASES_NONE
#define ORK_BASES_DeleteBucketEnv ORK_BASES_NONE
#define ORK_BASES_GetBucket ORK_BASES_NONE
#define ORK_BASES_GetBucketEnv ORK_BASES_NONE
#define ORK_BASES_GetPromotionEnv ORK_BASES_NONE
#define ORK_BASES_ListBucketsByProjectEnv ORK_BASES_PAGED
#define ORK_BASES_PromoteBucketAsyncEnv ORK_BASES_NONE
#define ORK_BASES_GetContentEnv ORK_BASES_NONE
#define ORK_BASES_GetContentStatusEnv ORK_BASES_NONE
#define ORK_BASES_CreateOrUpdateEntryByPathEnv ORK_BASES_NONE
#define ORK_BASES_DeleteEntryEnv ORK_BASES_NONE
#define ORK_BASES_GetEntriesEnv ORK_BASES_SEEK
#define ORK_BASES_GetEntryByPathEnv ORK_BASES_NONE
#define ORK_BASES_UpdateEntryEnv ORK_BASES_NONE
#define ORK_BASES_GetEnvironment ORK_BASES_NONE
#define ORK_BASES_ListEnvironmentsByProject ORK_BASES_SEEK
#define ORK_BASES_CreatePermissionByBucketEnv ORK_BASES_NONE
#define ORK_BASES_GetAllByBucketEnv ORK_BASES_NONE
#define ORK_BASES_UpdatePermissionByBucketEnv ORK_BASES_NONE
#define ORK_BASES_CreateReleaseEnv ORK_BASES_NONE
#define ORK_BASES_GetReleaseEntriesEnv ORK_BASES_PAGED
#define ORK_BASES_GetReleaseEnv ORK_BASES_NONE
#define ORK_BASES_GetReleasesEnv ORK_BASES_PAGED
#define ORK_BASES_UpdateReleaseEnv ORK_BASES_NONE
#define ORK_BASES_GetUserInfo ORK_BASES_NONE
