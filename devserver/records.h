// Shared pieces of the request handlers: id and body checks, scope
// lookups, paging, and the JSON form of every record.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api_error.h"
#include "handler.h"
#include "paging.h"
#include "sqlite_db.h"

namespace ork::devserver {

using Json = nlohmann::ordered_json;

inline constexpr const char* kPromoteOnlyDetail =
    "Error! You cannot perform this operation on a promotion only bucket.";

/// What is wrong with an entry path, or "" when nothing is: it must be
/// relative and "/"-separated, without empty, "." or ".." segments or
/// control characters, not begin with a blank and hold at most 65535 bytes.
std::string EntryPathProblem(const std::string& path);

/// 400 "invalid path param NAME" unless `value` is a UUID.
ork::Error CheckUuid(const std::string& value, const char* name);

struct BucketRef {
  std::string id;
  std::string name;
  std::string environment_id;
  std::string environment_name;
  std::string project_id;
};

/// The bucket `bucket_id` of environment `env_id`; 400 for malformed ids,
/// 404 when either is unknown or the bucket is not in that environment.
ork::Result<BucketRef> FindBucket(SqliteDb& db, const std::string& env_id,
                                  const std::string& bucket_id);
/// 404 unless the project exists.
ork::Error FindProject(SqliteDb& db, const std::string& project_id);
/// 404 unless the environment belongs to the project.
ork::Error FindEnvironment(SqliteDb& db, const std::string& project_id, const std::string& env_id);

bool IsPromoteOnly(SqliteDb& db, const std::string& bucket_id);
/// 403, code 4, when entries of the bucket may not be changed directly.
ork::Error CheckEntriesWritable(SqliteDb& db, const std::string& bucket_id);

/// Runs `work(db, bucket)` in one transaction on the bucket the request's
/// path names (its first two captures, {environmentid} and {bucketid});
/// answers FindBucket's error when there is no such bucket.
template <class F>
auto RunOnBucket(Services& s, const CallRequest& req, F&& work) {
  using Answer = std::invoke_result_t<F&, SqliteDb&, const BucketRef&>;
  return s.store.Tx([&](SqliteDb& db) -> Answer {
    auto bucket = FindBucket(db, req.params[0], req.params[1]);
    if (!bucket) return bucket.error();
    return work(db, *bucket);
  });
}

/// False when `text` nests arrays/objects deeper than `max_depth`.
bool NestingWithin(const std::string& text, int max_depth);
/// The request body as a JSON object (nested at most 64 deep); 400 otherwise.
ork::Result<Json> ParseObject(const std::string& body);
/// Reads typed optional members of a JSON object: an absent or null member
/// gives nullopt; the first member read that has another type is the error,
/// a 400 "KEY must be a string" (an integer, a boolean).
class MemberReader {
 public:
  explicit MemberReader(const Json& object) : object_(object) {}
  std::optional<std::string> String(const char* key);
  std::optional<int64_t> Int(const char* key);
  std::optional<bool> Bool(const char* key);
  /// The member written back as JSON text, whatever its type.
  std::optional<std::string> JsonText(const char* key) const;
  /// The first wrong type met so far; empty when there was none.
  const ork::Error& error() const { return error_; }

 private:
  template <class T>
  std::optional<T> Read(const char* key, bool (Json::*holds)() const noexcept, const char* type);

  const Json& object_;
  ork::Error error_;
};

/// A list answer with its Content-Range header:
/// numbered "items START-END/TOTAL" (END counts items up to this page's
/// last), cursor "items */TOTAL".
Reply ListReply(const Json& items, const Paging& paging, int64_t total);
/// The same from the text of a JSON array of `count` items.
Reply ListReply(std::string items, int64_t count, const Paging& paging, int64_t total);

/// The list answer of one page: the rows `page` selects, read whole before
/// any item's own queries run, each made into its JSON form by `item` from
/// the row's columns as text; `total` counts the whole list.
Reply PageReply(const Paging& paging, int64_t total, Stmt page,
                const std::function<Json(const std::vector<std::string>&)>& item);

/// The number a COUNT(*) query selects.
int64_t CountOf(Stmt count);

/// Record forms.
Json EnvironmentJson(SqliteDb& db, const std::string& env_id);
Json BucketJson(SqliteDb& db, const std::string& bucket_id);
/// An entry in the given version; `release_entry` gives the Releaseentry form.
Json VersionJson(SqliteDb& db, const std::string& version_id, const std::string& base_url,
                 bool release_entry = false);
/// The live entries of a bucket after list position `after_seq`, at most
/// `limit`, in order, each in its current version's form (as VersionJson),
/// read by one query and written as the text of a JSON array; `count` gets
/// the number of entries.
std::string EntryPageText(SqliteDb& db, const std::string& bucket_id, int64_t after_seq,
                          int64_t limit, const std::string& base_url, int64_t& count);
Json ReleaseJson(SqliteDb& db, const std::string& release_id, const std::string& base_url);
Json BadgeJson(SqliteDb& db, const std::string& bucket_id, const std::string& name);
Json PromotionJson(SqliteDb& db, const std::string& promotion_id);

/// One entry version of a release.
struct ReleaseItem {
  std::string entry;
  std::string version;
};

/// A release to add: its bucket, its entry versions (all complete), what
/// it says, who makes it, and where it was promoted from (if it was).
struct NewRelease {
  std::string bucket;
  std::vector<ReleaseItem> items;
  std::optional<std::string> notes;
  std::optional<std::string> metadata;  ///< JSON text
  std::string user;
  std::optional<std::string> from_bucket = std::nullopt;
  std::optional<std::string> from_release = std::nullopt;
};

/// Adds the bucket's next release, with the change state of each entry
/// against the bucket's previous release; returns its id.
ork::Result<std::string> InsertRelease(SqliteDb& db, const NewRelease& release);

/// Reads stored JSON text back (null or empty text: nullopt).
std::optional<Json> StoredJson(const std::optional<std::string>& text);

}  // namespace ork::devserver
