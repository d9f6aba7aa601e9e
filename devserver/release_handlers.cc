// Releases (frozen entry versions with running numbers), badges and the
// start and state of promotions.
#include <map>
#include <regex>
#include <set>

#include "crypto.h"
#include "handlers.h"
#include "promoter.h"
#include "records.h"

namespace ork::devserver {
namespace {

// Gives back `release_id` itself once it is known to be a release of `bucket`. A malformed id is a
// 400. An id that exists only in another bucket is a 404, the same as an unknown one, so callers
// may use the result without checking the bucket again.
ork::Result<std::string> FindRelease(SqliteDb& db, const std::string& bucket,
                                     const std::string& release_id) {
  if (auto err = CheckUuid(release_id, "releaseid")) return err;
  if (!db.Query("SELECT 1 FROM releases WHERE id = ?1 AND bucket_id = ?2", release_id, bucket)
           .Step()) {
    return NotFound("release not found");
  }
  return release_id;
}

// Letters are ASCII only, and regex_match has to cover the whole name: 50 characters pass, while
// 51 characters, an empty name or "v1.0" (for its dot) fail.
bool ValidBadgeName(const std::string& name) {
  static const std::regex kPattern("^[0-9a-zA-Z_-]{1,50}$");
  return std::regex_match(name, kPattern);
}

/// 400 unless the path's badge name (its third capture) is a valid one.
ork::Error CheckBadgeName(const CallRequest& req) {
  if (ValidBadgeName(req.params[2])) return {};
  return BadRequest("invalid path param badgename");
}

}  // namespace

// Compares the items with the bucket's release of highest number. With a previous release of A1,
// B1, C1 and new items A1, B2, D1, A is Unchanged, B is Update, D is Add and C counts as one
// delete. The items are taken as already checked, with each entry listed once, and the caller
// supplies the transaction that holds the reads and inserts together.
ork::Result<std::string> InsertRelease(SqliteDb& db, const NewRelease& release) {
  const std::string& bucket = release.bucket;
  const std::vector<ReleaseItem>& items = release.items;
  std::map<std::string, std::string> previous;  // entry -> version of the latest release
  // This must be read before the new release is inserted, or the subquery would pick the new
  // release itself. Without an earlier release the map stays empty and every item becomes an Add.
  auto last = db.Query(
      "SELECT re.entry_id, re.version_id FROM release_entries re WHERE re.release_id = "
      "(SELECT id FROM releases WHERE bucket_id = ?1 ORDER BY num DESC LIMIT 1)",
      bucket);
  while (last.Step()) previous[last.Text(0)] = last.Text(1);
  // Numbers run separately in each bucket. COALESCE turns the NULL that MAX gives for a bucket
  // without releases into 0, so the first release gets number 1.
  auto num =
      db.Query("SELECT COALESCE(MAX(num), 0) + 1 FROM releases WHERE bucket_id = ?1", bucket);
  // An aggregate without GROUP BY yields exactly one row, so the result of Step needs no check.
  num.Step();
  int64_t releasenum = num.Int(0);
  std::string id = NewUuid();
  int64_t n_add = 0, n_update = 0, n_unchanged = 0;
  std::vector<std::string> states;
  for (const auto& item : items) {
    auto it = previous.find(item.entry);
    if (it == previous.end()) {
      states.push_back("Add");
      ++n_add;
    } else {
      states.push_back(it->second == item.version ? "Unchanged" : "Update");
      ++(it->second == item.version ? n_unchanged : n_update);
      // Entries met in the new release leave the map, so what remains at the end are the entries
      // that were dropped. This has to come after the last use of `it`.
      previous.erase(it);
    }
  }
  // Dropped entries are recorded only as the count n_delete, which is the size of what is left in
  // `previous`; they get no row in release_entries.
  db.Exec(
      "INSERT INTO releases(id, bucket_id, num, notes, metadata, created, created_by, "
      "promoted_from_bucket, promoted_from_release, n_add, n_update, n_unchanged, n_delete) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      id, bucket, releasenum, release.notes, release.metadata, NowTimestamp(), release.user,
      release.from_bucket, release.from_release, n_add, n_update, n_unchanged,
      static_cast<int64_t>(previous.size()));
  // `states` was filled in the order of `items`, so index i fits both. It is also stored as `ord`,
  // which keeps the caller's order for GetReleaseEntriesEnv.
  for (size_t i = 0; i < items.size(); ++i) {
    db.Exec(
        "INSERT INTO release_entries(release_id, ord, entry_id, version_id, change_state) "
        "VALUES(?1, ?2, ?3, ?4, ?5)",
        id, static_cast<int64_t>(i), items[i].entry, items[i].version, states[i]);
  }
  return id;
}

// Checks the form of the body before opening the transaction, then checks the listed versions
// against the bucket inside it. An absent or null "entries" gives a release without entries, in
// which all entries of the previous release count as deleted.
ork::Result<Reply> CreateReleaseEnv(Services& s, CallRequest& req) {
  auto body = ParseObject(req.body);
  if (!body) return body.error();
  MemberReader members(*body);
  auto notes = members.String("notes");
  if (members.error()) return members.error();
  // Metadata may be any JSON type, so reading it cannot add a type error and it can follow the
  // error check.
  auto metadata = members.JsonText("metadata");
  std::vector<ReleaseItem> items;
  if (auto it = body->find("entries"); it != body->end() && !it->is_null()) {
    if (!it->is_array()) return BadRequest("entries must be a list");
    std::set<std::string> seen;
    for (const auto& e : *it) {
      if (!e.is_object()) return BadRequest("entries must hold objects");
      // Each list element gets its own reader, so its type error is seen before its members are
      // used.
      MemberReader item(e);
      auto entry = item.String("entryid");
      auto version = item.String("versionid");
      if (item.error()) return item.error();
      if (!entry || !IsUuid(*entry)) return BadRequest("invalid entryid in entries");
      if (!version || !IsUuid(*version)) return BadRequest("invalid versionid in entries");
      // InsertRelease relies on this: it removes an entry from its map at the first match, so a
      // second listing would be counted as an Add.
      if (!seen.insert(*entry).second) return BadRequest("entry " + *entry + " listed twice");
      items.push_back({*entry, *version});
    }
  }
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    // Problems are collected over the whole list rather than stopping at the first, so one answer
    // can name every entry concerned.
    std::vector<std::string> unknown, incomplete;
    for (const auto& item : items) {
      // The join ties all three together: the version must belong to the entry, and the entry to
      // this bucket. The second column tells whether a hash of received content is stored.
      auto st = db.Query(
          "SELECT v.complete, v.received_hash IS NOT NULL FROM versions v "
          "JOIN entries e ON e.id = v.entry_id "
          "WHERE v.id = ?1 AND v.entry_id = ?2 AND e.bucket_id = ?3",
          item.version, item.entry, b.id);
      if (!st.Step()) {
        unknown.push_back("Entry " + item.entry + " version " + item.version +
                          " not found in bucket");
      } else if (st.Int(0) == 0) {
        // For an incomplete version, a stored hash means content arrived but did not match; no
        // hash means nothing was uploaded yet.
        incomplete.push_back("Entry " + item.entry +
                             (st.Int(1)
                                  ? ": the uploaded content does not match its size or md5 hash"
                                  : ": its content has not been uploaded"));
      }
    }
    // Unknown versions take precedence: incomplete uploads are reported only when every item was
    // found.
    if (!unknown.empty()) return ApiFail(unknown, 400, kInvalidArgument);
    if (!incomplete.empty()) return ApiFail(incomplete, 400, kIncompleteUpload);
    // The promoted-from fields are left out and stay nullopt, which marks a release made directly.
    auto id = InsertRelease(db, {.bucket = b.id,
                                 .items = items,
                                 .notes = notes,
                                 .metadata = metadata,
                                 .user = req.user_id});
    if (!id) return id.error();
    return Reply::Json(ReleaseJson(db, *id, req.base_url).dump());
  });
}

// Lists the newest release first unless sort_order is exactly "asc"; any other value, even "ASC",
// gives the descending order.
ork::Result<Reply> GetReleasesEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto paging = ParsePaging(req, nullptr);
    if (!paging) return paging.error();
    bool ascending = req.Query("sort_order").value_or("") == "asc";
    int64_t total = CountOf(db.Query("SELECT COUNT(*) FROM releases WHERE bucket_id = ?1", b.id));
    // The sort direction cannot be a bound parameter, hence two statement texts. Only ids are
    // selected, and ReleaseJson reads the rest for each row.
    auto page = db.Query(ascending ? "SELECT id FROM releases WHERE bucket_id = ?1 ORDER BY num "
                                     "LIMIT ?2 OFFSET ?3"
                                   : "SELECT id FROM releases WHERE bucket_id = ?1 ORDER BY num "
                                     "DESC LIMIT ?2 OFFSET ?3",
                         b.id, paging->per_page, paging->offset);
    return PageReply(*paging, total, page,
                     [&](const auto& row) { return ReleaseJson(db, row[0], req.base_url); });
  });
}

ork::Result<Reply> GetReleaseEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto id = FindRelease(db, b.id, req.params[2]);
    if (!id) return id.error();
    return Reply::Json(ReleaseJson(db, *id, req.base_url).dump());
  });
}

// Only the notes can change. Absent or null notes leave the stored ones as they are and still
// answer with the release, while an empty string replaces them.
ork::Result<Reply> UpdateReleaseEnv(Services& s, CallRequest& req) {
  auto body = ParseObject(req.body);
  if (!body) return body.error();
  MemberReader members(*body);
  auto notes = members.String("notes");
  if (members.error()) return members.error();
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto id = FindRelease(db, b.id, req.params[2]);
    if (!id) return id.error();
    if (notes) db.Exec("UPDATE releases SET notes = ?2 WHERE id = ?1", *id, *notes);
    return Reply::Json(ReleaseJson(db, *id, req.base_url).dump());
  });
}

ork::Result<Reply> GetReleaseEntriesEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto id = FindRelease(db, b.id, req.params[2]);
    if (!id) return id.error();
    auto paging = ParsePaging(req, nullptr);
    if (!paging) return paging.error();
    int64_t total =
        CountOf(db.Query("SELECT COUNT(*) FROM release_entries WHERE release_id = ?1", *id));
    auto page = db.Query(
        "SELECT version_id, change_state FROM release_entries WHERE release_id = ?1 "
        "ORDER BY ord LIMIT ?2 OFFSET ?3",
        *id, paging->per_page, paging->offset);
    return PageReply(*paging, total, page, [&](const auto& row) {
      Json entry = VersionJson(db, row[0], req.base_url, true);
      // Json keeps insertion order, so putting change_state in first places it ahead of the
      // version's members in the output.
      Json out = {{"change_state", row[1]}};
      for (auto& [k, v] : entry.items()) out[k] = v;
      return out;
    });
  });
}

ork::Result<Reply> ListBadgesEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto paging = ParsePaging(req, nullptr);
    if (!paging) return paging.error();
    int64_t total = CountOf(db.Query("SELECT COUNT(*) FROM badges WHERE bucket_id = ?1", b.id));
    auto page = db.Query(
        "SELECT name FROM badges WHERE bucket_id = ?1 ORDER BY name LIMIT ?2 "
        "OFFSET ?3",
        b.id, paging->per_page, paging->offset);
    return PageReply(*paging, total, page,
                     [&](const auto& row) { return BadgeJson(db, b.id, row[0]); });
  });
}

ork::Result<Reply> GetBadgeEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    // The name is checked only after the bucket was found, so an unknown bucket is answered before
    // a bad badge name.
    if (auto err = CheckBadgeName(req)) return err;
    Json j = BadgeJson(db, b.id, req.params[2]);
    // BadgeJson signals a missing badge by an empty value, which becomes the 404 here.
    if (j.empty()) return NotFound("badge not found");
    return Reply::Json(j.dump());
  });
}

// Creates the badge or moves an existing one to another release of the same bucket. A non-empty
// releaseid wins and releasenum is then ignored; with releaseid "" and releasenum 3, release
// number 3 is used.
ork::Result<Reply> UpdateBadgeEnv(Services& s, CallRequest& req) {
  auto body = ParseObject(req.body);
  if (!body) return body.error();
  MemberReader members(*body);
  auto name = members.String("name");
  auto release = members.String("releaseid");
  auto num = members.Int("releasenum");
  if (members.error()) return members.error();
  if (!name || !ValidBadgeName(*name)) {
    return BadRequest("name must be 1 to 50 letters, digits, dashes or underscores");
  }
  bool by_id = release && !release->empty();
  if (!by_id && (!num || *num <= 0)) return BadRequest("releaseid or releasenum is required");
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    std::string release_id;
    if (by_id) {
      // Checked here because FindRelease would word the error as a bad path parameter, while this
      // id comes from the body.
      if (!IsUuid(*release)) return BadRequest("invalid releaseid");
      auto id = FindRelease(db, b.id, *release);
      if (!id) return id.error();
      release_id = *id;
    } else {
      auto st = db.Query("SELECT id FROM releases WHERE bucket_id = ?1 AND num = ?2", b.id, *num);
      if (!st.Step()) return NotFound("release not found");
      release_id = st.Text(0);
    }
    // A bucket has one row per badge name. Moving a badge overwrites its created time and user
    // too, so they tell of the latest move, not of the first creation.
    db.Exec(
        "INSERT INTO badges(bucket_id, name, release_id, created, created_by) "
        "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(bucket_id, name) DO UPDATE SET "
        "release_id = excluded.release_id, created = excluded.created, "
        "created_by = excluded.created_by",
        b.id, *name, release_id, NowTimestamp(), req.user_id);
    return Reply::Json(BadgeJson(db, b.id, *name).dump());
  });
}

ork::Result<Reply> DeleteBadgeEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    if (auto err = CheckBadgeName(req)) return err;
    // Exec's result is compared with 0 to tell whether a row was deleted, so deleting the same
    // badge a second time gives 404.
    if (db.Exec("DELETE FROM badges WHERE bucket_id = ?1 AND name = ?2", b.id, req.params[2]) ==
        0) {
      return NotFound("badge not found");
    }
    return Reply::Empty(204);
  });
}

// Only records the promotion as InProgress and wakes the promoter; no release is made in this
// call. The answer carries the promotion id, with which GetPromotionEnv reports the state.
ork::Result<Reply> PromoteBucketAsyncEnv(Services& s, CallRequest& req) {
  auto body = ParseObject(req.body);
  if (!body) return body.error();
  MemberReader members(*body);
  auto from = members.String("from_release");
  auto to_bucket = members.String("to_bucket");
  auto to_env = members.String("to_environment");
  auto notes = members.String("notes");
  if (members.error()) return members.error();
  if (!from || !IsUuid(*from)) return BadRequest("from_release must be a release id");
  if (!to_bucket || !IsUuid(*to_bucket)) return BadRequest("to_bucket must be a bucket id");
  auto r = RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto rel = db.Query("SELECT num FROM releases WHERE id = ?1 AND bucket_id = ?2", *from, b.id);
    if (!rel.Step()) return NotFound("release not found");
    int64_t from_num = rel.Int(0);
    // An absent, null or empty to_environment means the source bucket's own environment.
    std::string target_env = to_env && !to_env->empty() ? *to_env : b.environment_id;
    if (!IsUuid(target_env)) return BadRequest("to_environment must be an environment id");
    auto target = FindBucket(db, target_env, *to_bucket);
    if (!target) return NotFound("target bucket not found");
    // The target must be in the same project. The answer is worded as for an unknown bucket, so it
    // does not tell that the bucket exists elsewhere.
    if (target->project_id != b.project_id) return NotFound("target bucket not found");
    std::string id = NewUuid();
    // Names and the release number are copied into the row next to the ids, so the promotion keeps
    // them as they were at its start.
    db.Exec(
        "INSERT INTO promotions(id, from_environment_id, from_environment_name, from_bucket_id, "
        "from_bucket_name, from_release_id, from_release_number, to_environment_id, "
        "to_environment_name, to_bucket_id, to_bucket_name, notes, status, created, created_by) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'InProgress', ?13, ?14)",
        id, b.environment_id, b.environment_name, b.id, b.name, *from, from_num,
        target->environment_id, target->environment_name, target->id, target->name, notes,
        NowTimestamp(), req.user_id);
    return Reply::Json(Json{{"promotion_id", id}}.dump());
  });
  // Woken only after the transaction has ended, so the promoter can see the new row; a wake from
  // inside the lambda could come before that. A failed request added no row and wakes nothing.
  if (r) s.promoter.Wake();
  return r;
}

// A promotion is found only through the bucket it came from; asking through a different target
// bucket gives 404.
ork::Result<Reply> GetPromotionEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    if (auto err = CheckUuid(req.params[2], "promotionid")) return err;
    if (!db.Query("SELECT 1 FROM promotions WHERE id = ?1 AND from_bucket_id = ?2", req.params[2],
                  b.id)
             .Step()) {
      return NotFound("promotion not found");
    }
    return Reply::Json(PromotionJson(db, req.params[2]).dump());
  });
}

}  // namespace ork::devserver
