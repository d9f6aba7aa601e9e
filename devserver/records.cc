#include "records.h"

#include <algorithm>

#include "crypto.h"

namespace ork::devserver {
namespace {

constexpr int64_t kMaxPerPage = 1000;
constexpr int kMaxJsonDepth = 64;

ork::Result<int64_t> ParseCount(const std::string& text, const char* name, int64_t min) {
  int64_t v = 0;
  try {
    size_t used = 0;
    v = std::stoll(text, &used);
    if (used != text.size()) throw std::invalid_argument(name);
  } catch (const std::exception&) {
    return BadRequest(std::string("invalid ") + name);
  }
  if (v < min) return BadRequest(std::string("invalid ") + name);
  return v;
}

void PutOpt(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

}  // namespace

ork::Error CheckUuid(const std::string& value, const char* name) {
  if (IsUuid(value)) return {};
  return BadRequest(std::string("invalid path param ") + name);
}

ork::Result<BucketRef> FindBucket(SqliteDb& db, const std::string& env_id,
                                  const std::string& bucket_id) {
  if (auto err = CheckUuid(env_id, "environmentid")) return err;
  if (auto err = CheckUuid(bucket_id, "bucketid")) return err;
  auto st = db.Query(
      "SELECT b.id, b.name, b.environment_id, e.name, e.project_id FROM buckets b "
      "JOIN environments e ON e.id = b.environment_id WHERE b.id = ?1",
      bucket_id);
  if (!st.Step()) return NotFound("bucket not found");
  BucketRef b{st.Text(0), st.Text(1), st.Text(2), st.Text(3), st.Text(4)};
  if (b.environment_id != env_id) {
    auto env = db.Query("SELECT 1 FROM environments WHERE id = ?1", env_id);
    return NotFound(env.Step() ? "bucket not found" : "environment not found");
  }
  return b;
}

ork::Error FindProject(SqliteDb& db, const std::string& project_id) {
  if (auto err = CheckUuid(project_id, "projectguid")) return err;
  if (!db.Query("SELECT 1 FROM projects WHERE id = ?1", project_id).Step()) {
    return NotFound("project not found");
  }
  return {};
}

ork::Error FindEnvironment(SqliteDb& db, const std::string& project_id, const std::string& env_id) {
  if (auto err = FindProject(db, project_id)) return err;
  if (auto err = CheckUuid(env_id, "environmentid")) return err;
  if (!db.Query("SELECT 1 FROM environments WHERE id = ?1 AND project_id = ?2", env_id, project_id)
           .Step()) {
    return NotFound("environment not found");
  }
  return {};
}

bool IsPromoteOnly(SqliteDb& db, const std::string& bucket_id) {
  auto st = db.Query("SELECT permission FROM permissions WHERE bucket_id = ?1 AND action = 'write'",
                     bucket_id);
  return st.Step() && st.Text(0) == "deny";
}

ork::Error CheckEntriesWritable(SqliteDb& db, const std::string& bucket_id) {
  if (IsPromoteOnly(db, bucket_id)) return ApiFail(kPromoteOnlyDetail, 403, kPermissionDenied);
  return {};
}

bool NestingWithin(const std::string& text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

ork::Result<Json> ParseObject(const std::string& body) {
  // Deeply nested values would exhaust the stack when written back.
  if (!NestingWithin(body, kMaxJsonDepth)) return BadRequest("request body is nested too deeply");
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return BadRequest("request body is not valid JSON");
  if (!j.is_object()) return BadRequest("request body must be a JSON object");
  return j;
}

ork::Result<std::optional<std::string>> OptString(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return BadRequest(std::string(key) + " must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

ork::Result<std::optional<int64_t>> OptInt(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<int64_t>();
  if (!it->is_number_integer()) return BadRequest(std::string(key) + " must be an integer");
  return std::optional<int64_t>(it->get<int64_t>());
}

ork::Result<std::optional<bool>> OptBool(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return BadRequest(std::string(key) + " must be a boolean");
  return std::optional<bool>(it->get<bool>());
}

ork::Result<Paging> ParsePaging(
    const CallRequest& req,
    const std::function<std::optional<int64_t>(const std::string&)>& cursor_seq) {
  Paging p;
  if (auto v = req.Query("per_page")) {
    auto n = ParseCount(*v, "per_page", 1);
    if (!n) return n.error();
    if (*n > kMaxPerPage) return BadRequest("per_page must be at most 1000");
    p.per_page = *n;
  }
  auto after = req.Query("starting_after");
  if (after && !after->empty()) {
    if (!cursor_seq) return BadRequest("starting_after is not supported by this list");
    if (!IsUuid(*after)) return BadRequest("invalid starting_after");
    auto seq = cursor_seq(*after);
    if (!seq) return BadRequest("unknown starting_after " + *after);
    p.seek = true;
    p.after_seq = *seq;
    return p;
  }
  if (auto v = req.Query("page")) {
    auto n = ParseCount(*v, "page", 1);
    if (!n) return n.error();
    if (*n > INT64_MAX / p.per_page) return BadRequest("invalid page");
    p.offset = (*n - 1) * p.per_page;
  } else if (cursor_seq && req.Query("per_page")) {
    // A first cursor page carries only per_page; it reads like page 1 but
    // answers in the cursor form.
    p.seek = true;
  }
  return p;
}

Reply ListReply(const Json& items, const Paging& paging, int64_t total) {
  Reply r = Reply::Json(items.dump());
  int64_t count = static_cast<int64_t>(items.size());
  std::string range;
  if (paging.seek) {
    range = "items */" + std::to_string(total);
  } else {
    int64_t start = std::min(paging.offset, total);
    range = "items " + std::to_string(start) + "-" + std::to_string(start + count) + "/" +
            std::to_string(total);
  }
  r.headers.emplace_back("Content-Range", range);
  return r;
}

std::optional<Json> StoredJson(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

Json EnvironmentJson(SqliteDb& db, const std::string& env_id) {
  auto st =
      db.Query("SELECT id, is_default, name, project_id FROM environments WHERE id = ?1", env_id);
  Json j = Json::object();
  if (!st.Step()) return j;
  j["id"] = st.Text(0);
  j["is_default"] = st.Int(1) != 0;
  j["name"] = st.Text(2);
  j["project_id"] = st.Text(3);
  return j;
}

Json BucketJson(SqliteDb& db, const std::string& bucket_id) {
  auto st = db.Query(
      "SELECT b.id, b.name, b.description, b.private, b.created, b.environment_id, e.name, "
      "e.project_id FROM buckets b JOIN environments e ON e.id = b.environment_id "
      "WHERE b.id = ?1",
      bucket_id);
  Json j = Json::object();
  if (!st.Step()) return j;
  std::string id = st.Text(0), name = st.Text(1), created = st.Text(4);
  std::optional<std::string> description = st.OptText(2);
  bool priv = st.Int(3) != 0;
  std::string env_id = st.Text(5), env_name = st.Text(6), project = st.Text(7);
  bool promote_only = IsPromoteOnly(db, id);
  j["attributes"] = {{"promote_only", promote_only}};
  j["created"] = created;
  PutOpt(j, "description", description);
  j["environment_id"] = env_id;
  j["environment_name"] = env_name;
  j["id"] = id;
  auto last =
      db.Query("SELECT id FROM releases WHERE bucket_id = ?1 ORDER BY num DESC LIMIT 1", id);
  if (last.Step()) {
    std::string release_id = last.Text(0);
    j["last_release"] = ReleaseJson(db, release_id, "");
  }
  j["name"] = name;
  j["permissions"] = {{"bucket_promote", true},
                      {"bucket_read", true},
                      {"bucket_release", true},
                      {"bucket_write", !promote_only}};
  j["private"] = priv;
  j["projectguid"] = project;
  return j;
}

Json VersionJson(SqliteDb& db, const std::string& version_id, const std::string& base_url,
                 bool release_entry) {
  auto st = db.Query(
      "SELECT e.id, v.path, e.bucket_id, b.environment_id, v.id, v.content_hash, "
      "v.content_size, v.content_type, v.labels, v.metadata, v.complete, v.updated, "
      "v.modified_by, COALESCE(u.name, '') FROM versions v JOIN entries e ON e.id = v.entry_id "
      "JOIN buckets b ON b.id = e.bucket_id LEFT JOIN users u ON u.id = v.modified_by "
      "WHERE v.id = ?1",
      version_id);
  Json j = Json::object();
  if (!st.Step()) return j;
  std::string link = base_url + "/api/v1/environments/" + st.Text(3) + "/buckets/" + st.Text(2) +
                     "/entries/" + st.Text(0) + "/";
  j["complete"] = st.Int(10) != 0;
  j["content_hash"] = st.Text(5);
  j["content_link"] = link + "content/?versionid=" + st.Text(4);
  j["content_size"] = st.Int(6);
  PutOpt(j, "content_type", st.OptText(7));
  if (!release_entry) j["current_versionid"] = st.Text(4);
  j["entryid"] = st.Text(0);
  auto labels = StoredJson(st.OptText(8));
  j["labels"] = labels ? *labels : Json(nullptr);
  j["last_modified"] = st.Text(11);
  j["last_modified_by"] = st.Text(12);
  j["last_modified_by_name"] = st.Text(13);
  j["link"] = link;
  if (auto metadata = StoredJson(st.OptText(9))) j["metadata"] = *metadata;
  j["path"] = st.Text(1);
  j["updated_at"] = st.Text(11);
  if (release_entry) j["versionid"] = st.Text(4);
  return j;
}

Json ReleaseJson(SqliteDb& db, const std::string& release_id, const std::string& base_url) {
  auto st = db.Query(
      "SELECT r.id, r.bucket_id, r.num, r.notes, r.metadata, r.created, r.created_by, "
      "COALESCE(u.name, ''), r.promoted_from_bucket, r.promoted_from_release, r.n_add, "
      "r.n_update, r.n_unchanged, r.n_delete, b.environment_id FROM releases r "
      "JOIN buckets b ON b.id = r.bucket_id LEFT JOIN users u ON u.id = r.created_by "
      "WHERE r.id = ?1",
      release_id);
  Json j = Json::object();
  if (!st.Step()) return j;
  std::string id = st.Text(0), bucket = st.Text(1), env = st.Text(14);
  int64_t num = st.Int(2);
  auto notes = st.OptText(3);
  auto metadata = StoredJson(st.OptText(4));
  std::string created = st.Text(5), created_by = st.Text(6), created_by_name = st.Text(7);
  auto from_bucket = st.OptText(8), from_release = st.OptText(9);
  Json changes = {{"add", st.Int(10)},
                  {"delete", st.Int(13)},
                  {"last_modified", created},
                  {"last_modified_by", created_by},
                  {"last_modified_by_name", created_by_name},
                  {"loading", false},
                  {"unchanged", st.Int(12)},
                  {"update", st.Int(11)}};

  Json badges = Json::array();
  std::vector<std::string> names;
  auto b = db.Query("SELECT name FROM badges WHERE release_id = ?1 ORDER BY name", id);
  while (b.Step()) names.push_back(b.Text(0));
  for (const auto& name : names) badges.push_back(BadgeJson(db, bucket, name));
  auto size = db.Query(
      "SELECT COALESCE(SUM(v.content_size), 0) FROM release_entries re "
      "JOIN versions v ON v.id = re.version_id WHERE re.release_id = ?1",
      id);
  size.Step();
  j["badges"] = badges;
  j["changes"] = changes;
  j["content_size"] = size.Int(0);
  j["created"] = created;
  j["created_by"] = created_by;
  j["created_by_name"] = created_by_name;
  j["entries_link"] = base_url + "/api/v1/environments/" + env + "/buckets/" + bucket +
                      "/releases/" + id + "/entries/";
  if (metadata) j["metadata"] = *metadata;
  PutOpt(j, "notes", notes);
  PutOpt(j, "promoted_from_bucket", from_bucket);
  PutOpt(j, "promoted_from_release", from_release);
  j["releaseid"] = id;
  j["releasenum"] = num;
  return j;
}

Json BadgeJson(SqliteDb& db, const std::string& bucket_id, const std::string& name) {
  auto st = db.Query(
      "SELECT g.created, g.created_by, COALESCE(u.name, ''), g.name, g.release_id, r.num "
      "FROM badges g JOIN releases r ON r.id = g.release_id LEFT JOIN users u ON "
      "u.id = g.created_by WHERE g.bucket_id = ?1 AND g.name = ?2",
      bucket_id, name);
  Json j = Json::object();
  if (!st.Step()) return j;
  j["created"] = st.Text(0);
  j["created_by"] = st.Text(1);
  j["created_by_name"] = st.Text(2);
  j["name"] = st.Text(3);
  j["releaseid"] = st.Text(4);
  j["releasenum"] = st.Int(5);
  return j;
}

Json PromotionJson(SqliteDb& db, const std::string& promotion_id) {
  auto st = db.Query(
      "SELECT error, from_bucket_id, from_bucket_name, from_environment_id, "
      "from_environment_name, from_release_id, from_release_number, id, status, to_bucket_id, "
      "to_bucket_name, to_environment_id, to_environment_name, to_release_id "
      "FROM promotions WHERE id = ?1",
      promotion_id);
  Json j = Json::object();
  if (!st.Step()) return j;
  PutOpt(j, "error", st.OptText(0));
  j["from_bucket_id"] = st.Text(1);
  j["from_bucket_name"] = st.Text(2);
  j["from_environment_id"] = st.Text(3);
  j["from_environment_name"] = st.Text(4);
  j["from_release_id"] = st.Text(5);
  j["from_release_number"] = st.Int(6);
  j["promotion_id"] = st.Text(7);
  j["promotion_status"] = st.Text(8);
  j["to_bucket_id"] = st.Text(9);
  j["to_bucket_name"] = st.Text(10);
  j["to_environment_id"] = st.Text(11);
  j["to_environment_name"] = st.Text(12);
  auto to_release = st.OptText(13);
  j["to_release_id"] = to_release ? Json(*to_release) : Json(nullptr);
  return j;
}

}  // namespace ork::devserver
