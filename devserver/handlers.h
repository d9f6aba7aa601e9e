// The request handlers, one per operation; ApiRoutes() maps them to paths.
#pragma once

#include "handler.h"

namespace ork::devserver {

// Gives the handlers below one signature, so that ApiRoutes() can treat them alike and a change to
// it is made here once. A handler works on the shared Services and on its own CallRequest, both
// passed by non-const reference, and answers with a Reply or, on failure, with the error inside
// the Result. The macro is undefined again after the last declaration, so it does not leak into
// files that include this header.
#define DEVSERVER_HANDLER(name) ork::Result<Reply> name(Services& s, CallRequest& req)

// Users, environments, buckets, permissions, client versions.
DEVSERVER_HANDLER(GetUserInfo);
DEVSERVER_HANDLER(ListEnvironmentsByProject);
DEVSERVER_HANDLER(GetEnvironment);
DEVSERVER_HANDLER(CreateBucketByProjectEnv);
DEVSERVER_HANDLER(ListBucketsByProjectEnv);
DEVSERVER_HANDLER(GetBucket);
DEVSERVER_HANDLER(GetBucketEnv);
DEVSERVER_HANDLER(DeleteBucketEnv);
DEVSERVER_HANDLER(GetAllByBucketEnv);
DEVSERVER_HANDLER(CreatePermissionByBucketEnv);
DEVSERVER_HANDLER(UpdatePermissionByBucketEnv);
DEVSERVER_HANDLER(GetCliVersions);

// Entries and content.
DEVSERVER_HANDLER(CreateOrUpdateEntryByPathEnv);
DEVSERVER_HANDLER(GetEntryByPathEnv);
DEVSERVER_HANDLER(GetEntriesEnv);
DEVSERVER_HANDLER(UpdateEntryEnv);
DEVSERVER_HANDLER(DeleteEntryEnv);
DEVSERVER_HANDLER(GetContentEnv);
DEVSERVER_HANDLER(GetContentStatusEnv);
DEVSERVER_HANDLER(UploadContent);

// Releases, badges, promotions.
DEVSERVER_HANDLER(CreateReleaseEnv);
DEVSERVER_HANDLER(GetReleasesEnv);
DEVSERVER_HANDLER(GetReleaseEnv);
DEVSERVER_HANDLER(UpdateReleaseEnv);
DEVSERVER_HANDLER(GetReleaseEntriesEnv);
DEVSERVER_HANDLER(ListBadgesEnv);
DEVSERVER_HANDLER(GetBadgeEnv);
DEVSERVER_HANDLER(UpdateBadgeEnv);
DEVSERVER_HANDLER(DeleteBadgeEnv);
DEVSERVER_HANDLER(PromoteBucketAsyncEnv);
DEVSERVER_HANDLER(GetPromotionEnv);

#undef DEVSERVER_HANDLER

}  // namespace ork::devserver
