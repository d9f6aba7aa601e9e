// Users, environments, buckets, permissions, the client version list, and
// the table of every route.
#include <vector>

#include "crypto.h"
#include "handlers.h"
#include "records.h"
#include "text.h"
#include "util/utf8.h"

namespace ork::devserver {
namespace {

constexpr const char* kBucketPath = "/api/v1/environments/{environmentid}/buckets/{bucketid}";

std::string EnvPath(const char* rest) { return std::string(kBucketPath) + rest; }

Json PermissionJson(const std::string& action, const std::string& permission,
                    const std::string& bucket_id) {
  return {{"action", action}, {"permission", permission}, {"resource", "bucket/" + bucket_id}};
}

}  // namespace

// Builds the table once, on the first call. Handle in dev_server.cc walks it in order and takes
// the first route whose path shape and method both fit; a path that fits only under other methods
// gets a 405 rather than a 404.
const std::vector<Route>& ApiRoutes() {
  // Static because the routes take c_str() pointers into these strings, which must stay alive and
  // unchanged as long as the table does.
  static const std::vector<std::string> kPatterns = {
      "/api/v1/users/me",
      "/api/v1/projects/{projectguid}/environments",
      "/api/v1/projects/{projectguid}/environments/{environmentid}",
      "/api/v1/projects/{projectguid}/environments/{environmentid}/buckets",
      "/api/v1/buckets/{bucketid}",
      kBucketPath,
      EnvPath("/permissions"),
      "/api/v1/cli",
      EnvPath("/entry_by_path"),
      EnvPath("/entries"),
      EnvPath("/entries/{entryid}"),
      EnvPath("/entries/{entryid}/content"),
      "/upload/{versionid}",
      EnvPath("/releases"),
      EnvPath("/releases/{releaseid}"),
      EnvPath("/releases/{releaseid}/entries"),
      EnvPath("/badges"),
      EnvPath("/badges/{badgename}"),
      EnvPath("/promoteasync"),
      EnvPath("/promote/{promotionid}"),
  };
  // The argument is a position in kPatterns, counted from 0: p(5) is kBucketPath and p(19) the
  // promotion path. A pattern inserted in the middle shifts every later number, so a new one
  // belongs at the end.
  auto p = [&](int i) { return kPatterns[static_cast<size_t>(i)].c_str(); };
  static const std::vector<Route> kRoutes = {
      {"GET", p(0), GetUserInfo},
      {"GET", p(1), ListEnvironmentsByProject},
      {"GET", p(2), GetEnvironment},
      {"POST", p(3), CreateBucketByProjectEnv},
      {"GET", p(3), ListBucketsByProjectEnv},
      {"GET", p(4), GetBucket},
      {"GET", p(5), GetBucketEnv},
      {"DELETE", p(5), DeleteBucketEnv},
      {"GET", p(6), GetAllByBucketEnv},
      {"POST", p(6), CreatePermissionByBucketEnv},
      {"PUT", p(6), UpdatePermissionByBucketEnv},
      {"GET", p(7), GetCliVersions, false},
      {"POST", p(8), CreateOrUpdateEntryByPathEnv},
      {"GET", p(8), GetEntryByPathEnv},
      {"GET", p(9), GetEntriesEnv},
      {"PUT", p(10), UpdateEntryEnv},
      {"DELETE", p(10), DeleteEntryEnv},
      {"GET", p(11), GetContentEnv},
      {"HEAD", p(11), GetContentStatusEnv},
      {"PUT", p(12), UploadContent, false, true},
      {"POST", p(13), CreateReleaseEnv},
      {"GET", p(13), GetReleasesEnv},
      {"GET", p(14), GetReleaseEnv},
      {"PUT", p(14), UpdateReleaseEnv},
      {"GET", p(15), GetReleaseEntriesEnv},
      {"GET", p(16), ListBadgesEnv},
      {"PUT", p(16), UpdateBadgeEnv},
      {"GET", p(17), GetBadgeEnv},
      {"DELETE", p(17), DeleteBadgeEnv},
      {"POST", p(18), PromoteBucketAsyncEnv},
      {"GET", p(19), GetPromotionEnv},
  };
  return kRoutes;
}

// Needs no database: Authenticate filled in the user's id and name before the handler was called.
ork::Result<Reply> GetUserInfo(Services&, CallRequest& req) {
  return Reply::Json(Json{{"id", req.user_id}, {"name", req.user_name}}.dump());
}

ork::Result<Reply> GetCliVersions(Services& s, CallRequest&) {
  if (s.settings.cli_versions_json.empty()) {
    return NotFound("no client version list is configured (start with --cli-versions FILE)");
  }
  // Sent as it stands, since DevServer::Start already parsed the file and checked that it holds a
  // JSON object.
  return Reply::Json(s.settings.cli_versions_json);
}

ork::Result<Reply> ListEnvironmentsByProject(Services& s, CallRequest& req) {
  return s.store.Tx([&](SqliteDb& db) -> ork::Result<Reply> {
    const std::string& project = req.params[0];
    if (auto err = FindProject(db, project)) return err;
    // The callback turns an environment id given as a paging marker into its seq. The project is
    // part of the condition, so an id from another project counts as unknown.
    auto paging = ParsePaging(req, [&](const std::string& id) -> std::optional<int64_t> {
      auto st =
          db.Query("SELECT seq FROM environments WHERE id = ?1 AND project_id = ?2", id, project);
      if (!st.Step()) return std::nullopt;
      return st.Int(0);
    });
    if (!paging) return paging.error();
    // Counts the whole project, whatever the marker, so the total stays the same from page to
    // page.
    int64_t total =
        CountOf(db.Query("SELECT COUNT(*) FROM environments WHERE project_id = ?1", project));
    // The marker and the offset work together: with seqs 3, 7 and 9, after_seq 3, offset 1 and a
    // limit of 5, only 9 comes back. Ordering by seq is what makes the pages well defined, as
    // LIMIT alone promises no order.
    auto page = db.Query(
        "SELECT id FROM environments WHERE project_id = ?1 AND seq > ?2 ORDER BY seq "
        "LIMIT ?3 OFFSET ?4",
        project, paging->after_seq, paging->per_page, paging->offset);
    return PageReply(*paging, total, page,
                     [&](const auto& row) { return EnvironmentJson(db, row[0]); });
  });
}

ork::Result<Reply> GetEnvironment(Services& s, CallRequest& req) {
  return s.store.Tx([&](SqliteDb& db) -> ork::Result<Reply> {
    if (auto err = FindEnvironment(db, req.params[0], req.params[1])) return err;
    return Reply::Json(EnvironmentJson(db, req.params[1]).dump());
  });
}

// Checks the body in full before opening the transaction, then looks for the environment and a
// clash of names, and inserts last.
ork::Result<Reply> CreateBucketByProjectEnv(Services& s, CallRequest& req) {
  auto body = ParseObject(req.body);
  if (!body) return body.error();
  MemberReader members(*body);
  auto name = members.String("name");
  auto description = members.String("description");
  auto priv = members.Bool("private");
  auto project = members.String("projectguid");
  // The reader is asked for its error once, after all four reads; the values must not be used
  // before this check.
  if (members.error()) return members.error();
  // Must come before the checks below, which dereference the name and look at its first character.
  if (!name || name->empty()) return BadRequest("name is required");
  // The limit is in code points, not bytes: 50 two-byte letters take 100 bytes and still pass.
  if (CodePoints(*name) > 50) return BadRequest("name must be at most 50 characters");
  // The cast matters for names that start with a non-ASCII byte: where char is signed that byte is
  // negative, and isspace is undefined for it.
  if (std::isspace(static_cast<unsigned char>((*name)[0]))) {
    return BadRequest("name must not begin with a blank");
  }
  // The body's projectguid is optional: missing or empty passes, and the path decides either way.
  if (project && !project->empty() && *project != req.params[0]) {
    return BadRequest("projectguid does not match the project in the path");
  }
  return s.store.Tx([&](SqliteDb& db) -> ork::Result<Reply> {
    if (auto err = FindEnvironment(db, req.params[0], req.params[1])) return err;
    // Names are unique within one environment only; the same name in another environment is no
    // clash.
    if (db.Query("SELECT 1 FROM buckets WHERE environment_id = ?1 AND name = ?2", req.params[1],
                 *name)
            .Step()) {
      return ApiFail("a bucket named " + *name + " already exists", 409, kAlreadyExists);
    }
    std::string id = NewUuid();
    db.Exec(
        "INSERT INTO buckets(id, environment_id, name, description, private, created) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
        id, req.params[1], *name, description, priv.value_or(false), NowTimestamp());
    return Reply::Json(BucketJson(db, id).dump());
  });
}

ork::Result<Reply> ListBucketsByProjectEnv(Services& s, CallRequest& req) {
  return s.store.Tx([&](SqliteDb& db) -> ork::Result<Reply> {
    if (auto err = FindEnvironment(db, req.params[0], req.params[1])) return err;
    // No callback is passed, so there is no marker lookup here and the query below pages by offset
    // alone.
    auto paging = ParsePaging(req, nullptr);
    if (!paging) return paging.error();
    int64_t total =
        CountOf(db.Query("SELECT COUNT(*) FROM buckets WHERE environment_id = ?1", req.params[1]));
    auto page =
        db.Query("SELECT id FROM buckets WHERE environment_id = ?1 ORDER BY seq LIMIT ?2 OFFSET ?3",
                 req.params[1], paging->per_page, paging->offset);
    return PageReply(*paging, total, page, [&](const auto& row) { return BucketJson(db, row[0]); });
  });
}

// Finds the bucket by its id alone, in whatever environment it lives, while GetBucketEnv goes
// through RunOnBucket. A malformed id is turned away before the database is touched.
ork::Result<Reply> GetBucket(Services& s, CallRequest& req) {
  if (auto err = CheckUuid(req.params[0], "bucketid")) return err;
  return s.store.Tx([&](SqliteDb& db) -> ork::Result<Reply> {
    if (!db.Query("SELECT 1 FROM buckets WHERE id = ?1", req.params[0]).Step()) {
      return NotFound("bucket not found");
    }
    return Reply::Json(BucketJson(db, req.params[0]).dump());
  });
}

ork::Result<Reply> GetBucketEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    return Reply::Json(BucketJson(db, b.id).dump());
  });
}

ork::Result<Reply> DeleteBucketEnv(Services& s, CallRequest& req) {
  // Filled inside the transaction and used after it: the ids can no longer be queried once the
  // rows are gone.
  std::vector<std::string> versions;
  auto r = RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto st = db.Query(
        "SELECT v.id FROM versions v JOIN entries e ON e.id = v.entry_id WHERE e.bucket_id = ?1",
        b.id);
    while (st.Step()) versions.push_back(st.Text(0));
    // Dependent rows go first. The release_entries and versions deletes find their rows through
    // releases and entries, so those two tables must still be filled when they run; the other
    // order would leave orphans behind.
    db.Exec("DELETE FROM badges WHERE bucket_id = ?1", b.id);
    db.Exec(
        "DELETE FROM release_entries WHERE release_id IN "
        "(SELECT id FROM releases WHERE bucket_id = ?1)",
        b.id);
    db.Exec("DELETE FROM releases WHERE bucket_id = ?1", b.id);
    db.Exec("DELETE FROM versions WHERE entry_id IN (SELECT id FROM entries WHERE bucket_id = ?1)",
            b.id);
    db.Exec("DELETE FROM entries WHERE bucket_id = ?1", b.id);
    db.Exec("DELETE FROM permissions WHERE bucket_id = ?1", b.id);
    db.Exec("DELETE FROM buckets WHERE id = ?1", b.id);
    return Reply::Empty(204);
  });
  // Content files are removed only once the database work has succeeded. On an error they stay, so
  // rows that still exist keep their content.
  if (r) {
    for (const auto& v : versions) s.store.RemoveFile(s.store.ContentPath(v));
  }
  return r;
}

ork::Result<Reply> GetAllByBucketEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    // Made an array explicitly so that a bucket without permissions answers [] and not null.
    Json items = Json::array();
    auto st = db.Query(
        "SELECT action, permission FROM permissions WHERE bucket_id = ?1 ORDER BY action", b.id);
    while (st.Step()) items.push_back(PermissionJson(st.Text(0), st.Text(1), b.id));
    return Reply::Json(items.dump());
  });
}

namespace {

// Serves both POST and PUT; `create` only decides which prior state is an error. An existing row
// fails a create with 409, and a missing row fails an update with 404.
ork::Result<Reply> WritePermission(Services& s, CallRequest& req, bool create) {
  auto body = ParseObject(req.body);
  if (!body) return body.error();
  MemberReader members(*body);
  auto action = members.String("action");
  auto permission = members.String("permission");
  if (members.error()) return members.error();
  if (!action || *action != "write") return BadRequest("action must be \"write\"");
  if (!permission || (*permission != "allow" && *permission != "deny")) {
    return BadRequest("permission must be \"allow\" or \"deny\"");
  }
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    bool exists =
        db.Query("SELECT 1 FROM permissions WHERE bucket_id = ?1 AND action = ?2", b.id, *action)
            .Step();
    if (create && exists) {
      return ApiFail("a permission for " + *action + " already exists", 409, kAlreadyExists);
    }
    if (!create && !exists) return NotFound("permission not found");
    // One statement covers both cases left by the checks above: a create inserts, and an update
    // hits the (bucket_id, action) conflict and overwrites the permission.
    db.Exec(
        "INSERT INTO permissions(bucket_id, action, permission) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(bucket_id, action) DO UPDATE SET permission = excluded.permission",
        b.id, *action, *permission);
    return Reply::Json(PermissionJson(*action, *permission, b.id).dump());
  });
}

}  // namespace

ork::Result<Reply> CreatePermissionByBucketEnv(Services& s, CallRequest& req) {
  return WritePermission(s, req, true);
}

ork::Result<Reply> UpdatePermissionByBucketEnv(Services& s, CallRequest& req) {
  return WritePermission(s, req, false);
}

}  // namespace ork::devserver
