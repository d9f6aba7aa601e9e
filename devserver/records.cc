/*
 * Checks request input and builds the JSON of the answers. The Find and Check functions return the
 * thing asked for or an empty error when all is well, and a ready API error otherwise. Each kind
 * of record is described by a constant RecordForm, from which its SELECT is built and its rows are
 * turned into members; the functions ending in Json then fill in members that need further queries
 * or the server's address. A page of entries takes a shorter way and is written as text straight
 * from the rows. Nothing here opens a transaction; that is left to the caller.
 */
#include "records.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "crypto.h"
#include "text.h"

namespace ork::devserver {
namespace {

constexpr int kMaxJsonDepth = 64;
constexpr size_t kMaxPathBytes = 65535;

}  // namespace

// Returns an empty string for a usable path, otherwise the text of the complaint. The length is
// counted in bytes, not characters.
std::string EntryPathProblem(const std::string& path) {
  if (path.empty()) return "path is required";
  if (path.size() > kMaxPathBytes) return "path is too long";
  // The cast is needed because isspace is undefined for negative values, which bytes of UTF-8 text
  // have where char is signed.
  if (std::isspace(static_cast<unsigned char>(path[0]))) return "invalid path " + path;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return "path contains control characters";
  }
  size_t start = 0;
  // Walks the segments between slashes. "a/b" yields "a" and "b"; "/a", "a//b" and "a/" each yield
  // an empty segment and are refused, as is a "." or ".." segment. For "a/" the last round starts
  // at 2, the end of the text, which gives a segment of length 0.
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view seg(path.data() + start,
                         (end == std::string::npos ? path.size() : end) - start);
    if (seg.empty() || seg == "." || seg == "..") return "invalid path " + path;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// An empty Error converts to false, so callers can write if (auto err = ...) and go on when the
// value is well formed. name goes into the message only.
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
  // A bucket of another environment is answered as not found; the extra query only picks which of
  // the two is named. With an unknown bucket id the environment is not looked up, so the message
  // is then about the bucket.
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

// The project is checked first, so an unknown project is reported as such; an environment that
// belongs to a different project counts as not found.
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
  // A bucket without a row for the write action is an ordinary writable one.
  return st.Step() && st.Text(0) == "deny";
}

ork::Error CheckEntriesWritable(SqliteDb& db, const std::string& bucket_id) {
  if (IsPromoteOnly(db, bucket_id)) return ApiFail(kPromoteOnlyDetail, 403, kPermissionDenied);
  return {};
}

// Scans the text without parsing it. Brackets inside strings do not count, and a backslash hides
// the next character, so an escaped quote does not end a string: ["[["] has depth 1. Malformed
// text may pass; ParseObject leaves that to the parser.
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

// Reads one member after testing its type with holds, a Json predicate such as is_string. A
// missing or null member gives nullopt without an error; a wrong type gives nullopt too but
// records an error, which is what tells the two apart.
template <class T>
std::optional<T> MemberReader::Read(const char* key, bool (Json::*holds)() const noexcept,
                                    const char* type) {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  if (!std::invoke(holds, *it)) {
    // The first mistake is kept, so the answer names the member that was read first.
    if (!error_) error_ = BadRequest(std::string(key) + " must be " + type);
    return std::nullopt;
  }
  return it->get<T>();
}

std::optional<std::string> MemberReader::String(const char* key) {
  return Read<std::string>(key, &Json::is_string, "a string");
}

std::optional<int64_t> MemberReader::Int(const char* key) {
  // The test is on the JSON type, so 3 is accepted while 3.0, a floating-point number, is refused.
  return Read<int64_t>(key, &Json::is_number_integer, "an integer");
}

std::optional<bool> MemberReader::Bool(const char* key) {
  return Read<bool>(key, &Json::is_boolean, "a boolean");
}

std::optional<std::string> MemberReader::JsonText(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  // Any type is accepted; the value is written out again as compact text, so the spacing of the
  // request is not kept.
  return it->dump();
}

Reply ListReply(const Json& items, const Paging& paging, int64_t total) {
  return ListReply(items.dump(), static_cast<int64_t>(items.size()), paging, total);
}

Reply ListReply(std::string items, int64_t count, const Paging& paging, int64_t total) {
  Reply r = Reply::Json(std::move(items));
  std::string range;
  // A cursor list does not know the number of its first item, so only the total is given.
  if (paging.seek) {
    range = "items */" + std::to_string(total);
  } else {
    // The end is exclusive: offset 20 with 10 items of 45 gives "items 20-30/45". An offset past
    // the end is held to the total, so offset 100 gives "items 45-45/45".
    int64_t start = std::min(paging.offset, total);
    range = "items " + std::to_string(start) + "-" + std::to_string(start + count) + "/" +
            std::to_string(total);
  }
  r.headers.emplace_back("Content-Range", range);
  return r;
}

Reply PageReply(const Paging& paging, int64_t total, Stmt page,
                const std::function<Json(const std::vector<std::string>&)>& item) {
  // The rows are copied out before item is called, so item may run queries of its own without this
  // statement being halfway through its result.
  std::vector<std::vector<std::string>> rows;
  while (page.Step()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int col = 0; col < page.Columns(); ++col) row.push_back(page.Text(col));
  }
  Json items = Json::array();
  for (const auto& row : rows) items.push_back(item(row));
  return ListReply(items, paging, total);
}

int64_t CountOf(Stmt count) {
  count.Step();
  return count.Int(0);
}

// Missing, empty and unreadable text all come back as nullopt, so one bad stored value does not
// fail the whole record.
std::optional<Json> StoredJson(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

namespace {

/// How a selected column becomes a member of a record's JSON form.
enum class Put {
  kText,        ///< a string
  kOptText,     ///< a string; left out when NULL
  kTextOrNull,  ///< a string, or null when NULL
  kInt,         ///< a number
  kBool,        ///< false when 0, else true
  kOptJson,     ///< stored JSON text; left out when NULL or unreadable
  kJsonOrNull,  ///< stored JSON text; null when NULL or unreadable
  kLater,       ///< no column: a member the record's own code sets, in this place
};

struct Column {
  const char* key;
  Put put;
  const char* expr = nullptr;  ///< the SELECT expression (none for kLater)
};

/// The member `put` makes of column `col` of the current row; nullopt when
/// it is left out.
std::optional<Json> ColumnValue(const Stmt& st, int col, Put put) {
  switch (put) {
    case Put::kText:
      return Json(st.Text(col));
    case Put::kOptText:
      if (st.IsNull(col)) return std::nullopt;
      return Json(st.Text(col));
    case Put::kTextOrNull:
      return st.IsNull(col) ? Json(nullptr) : Json(st.Text(col));
    case Put::kInt:
      return Json(st.Int(col));
    case Put::kBool:
      return Json(st.Int(col) != 0);
    case Put::kOptJson:
      return StoredJson(st.OptText(col));
    case Put::kJsonOrNull:
      return StoredJson(st.OptText(col)).value_or(Json(nullptr));
    case Put::kLater:
      break;
  }
  return std::nullopt;
}

/// `text` as a JSON string (the escapes of Json::dump; stored text is UTF-8).
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Only control characters below 0x20, quotes and backslashes need an escape; other bytes,
    // those of UTF-8 sequences included, are copied in runs. For a"b the run a is copied, then a
    // backslash and the quote, and b follows after the loop.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
      case '\\':
        out.push_back(static_cast<char>(c));
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out += "u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

/// Appends the member `c` makes of column `col` as `"key":value`, after a
/// comma unless it is the first; nothing when it is left out.
void AppendMember(std::string& out, const Stmt& st, int col, const Column& c, bool& first) {
  // What is left out must be settled before anything is written, or a stray comma would remain;
  // first stays true until a member has really been added.
  bool null = st.IsNull(col);
  std::optional<Json> stored;
  if (c.put == Put::kOptText && null) return;
  if (c.put == Put::kOptJson || c.put == Put::kJsonOrNull) {
    stored = StoredJson(st.OptText(col));
    if (!stored && c.put == Put::kOptJson) return;
  }
  if (!first) out.push_back(',');
  first = false;
  AppendJsonString(out, c.key);
  out.push_back(':');
  switch (c.put) {
    case Put::kText:
    case Put::kOptText:
      AppendJsonString(out, st.View(col));
      break;
    case Put::kTextOrNull:
      if (null) {
        out += "null";
      } else {
        AppendJsonString(out, st.View(col));
      }
      break;
    case Put::kInt: {
      // Large enough for any 64-bit number, whose longest form has 20 characters, so to_chars
      // cannot run out of room.
      char buf[24];
      char* end = std::to_chars(buf, buf + sizeof buf, st.Int(col)).ptr;
      out.append(buf, end);
      break;
    }
    case Put::kBool:
      out += st.Int(col) != 0 ? "true" : "false";
      break;
    case Put::kOptJson:
    case Put::kJsonOrNull:
      out += stored ? stored->dump() : "null";
      break;
    case Put::kLater:
      out += "null";
      break;
  }
}

/// A record read by its form: the JSON members in the form's order (an empty
/// object when the query found nothing), and the aside columns by key.
struct RecordRow {
  Json json = Json::object();
  Json aside = Json::object();
};

/// How one kind of record is read and shown: its members in the order its
/// JSON form has them, columns read aside for the record's own code, and the
/// rest of its query. The SELECT list is made once, from these constants.
class RecordForm {
 public:
  RecordForm(const char* from, std::vector<Column> members, std::vector<Column> aside = {})
      : members_(std::move(members)), aside_(std::move(aside)) {
    std::string list;
    // Members first, then the aside columns: Row reads by position and relies on this order.
    // kLater members get no column. kEnvironmentForm becomes "SELECT id, is_default, name,
    // project_id FROM environments WHERE id = ?1".
    for (const auto* columns : {&members_, &aside_}) {
      for (const Column& c : *columns) {
        if (c.put == Put::kLater) continue;
        list += (list.empty() ? "SELECT " : ", ") + std::string(c.expr);
      }
    }
    select_ = list + " " + from;
  }

  /// The record the query finds with `args` bound to ?1, ?2, ...
  template <class... Args>
  RecordRow Read(SqliteDb& db, const Args&... args) const {
    Stmt st = db.Query(select_.c_str(), args...);
    if (!st.Step()) return RecordRow();
    return Row(st);
  }

  /// The text of a JSON array of every record the query finds, in its
  /// order, written straight from the rows (a form without kLater members
  /// or aside columns: everything is selected); `count` gets their number.
  template <class... Args>
  std::string ArrayText(SqliteDb& db, int64_t& count, const Args&... args) const {
    Stmt st = db.Query(select_.c_str(), args...);
    std::string out = "[";
    count = 0;
    while (st.Step()) {
      if (count++ > 0) out.push_back(',');
      out.push_back('{');
      bool first = true;
      // The member index is used as the column index, which holds only while no kLater member
      // comes before it.
      for (size_t col = 0; col < members_.size(); ++col) {
        AppendMember(out, st, static_cast<int>(col), members_[col], first);
      }
      out.push_back('}');
    }
    out.push_back(']');
    return out;
  }

 private:
  RecordRow Row(const Stmt& st) const {
    RecordRow row;
    int col = 0;
    for (const Column& c : members_) {
      if (c.put == Put::kLater) {
        // Only holds the place: the SELECT has no column for it, so col must not move. For the
        // others col moves even when the value is left out.
        row.json[c.key] = nullptr;
      } else if (auto value = ColumnValue(st, col++, c.put)) {
        row.json[c.key] = std::move(*value);
      }
    }
    // value() throws when a column is left out, so aside columns must use kinds that always give a
    // value; the forms below use kText and kInt.
    for (const Column& c : aside_) row.aside[c.key] = ColumnValue(st, col++, c.put).value();
    return row;
  }

  std::vector<Column> members_;
  std::vector<Column> aside_;
  std::string select_;
};

const RecordForm kEnvironmentForm("FROM environments WHERE id = ?1",
                                  {{"id", Put::kText, "id"},
                                   {"is_default", Put::kBool, "is_default"},
                                   {"name", Put::kText, "name"},
                                   {"project_id", Put::kText, "project_id"}});

const RecordForm kBucketForm(
    "FROM buckets b JOIN environments e ON e.id = b.environment_id WHERE b.id = ?1",
    {{"attributes", Put::kLater},
     {"created", Put::kText, "b.created"},
     {"description", Put::kOptText, "b.description"},
     {"environment_id", Put::kText, "b.environment_id"},
     {"environment_name", Put::kText, "e.name"},
     {"id", Put::kText, "b.id"},
     {"last_release", Put::kLater},
     {"name", Put::kText, "b.name"},
     {"permissions", Put::kLater},
     {"private", Put::kBool, "b.private"},
     {"projectguid", Put::kText, "e.project_id"}});

// Used by both version forms below. Constants at namespace scope are built in the order of the
// file, so this list must stay above the forms that copy it.
const std::vector<Column> kVersionMembers = {
    {"complete", Put::kBool, "v.complete"},
    {"content_hash", Put::kText, "v.content_hash"},
    {"content_link", Put::kLater},
    {"content_size", Put::kInt, "v.content_size"},
    {"content_type", Put::kOptText, "v.content_type"},
    {"current_versionid", Put::kText, "v.id"},
    {"entryid", Put::kText, "e.id"},
    {"labels", Put::kJsonOrNull, "v.labels"},
    {"last_modified", Put::kText, "v.updated"},
    {"last_modified_by", Put::kText, "v.modified_by"},
    {"last_modified_by_name", Put::kText, "COALESCE(u.name, '')"},
    {"link", Put::kLater},
    {"metadata", Put::kOptJson, "v.metadata"},
    {"path", Put::kText, "v.path"},
    {"updated_at", Put::kText, "v.updated"}};
const std::vector<Column> kVersionAside = {{"bucket", Put::kText, "e.bucket_id"},
                                           {"environment", Put::kText, "b.environment_id"}};

// The LEFT JOIN keeps a version whose modifier has no user row; COALESCE then stands in for the
// missing name.
const RecordForm kVersionForm(
    "FROM versions v JOIN entries e ON e.id = v.entry_id JOIN buckets b ON b.id = e.bucket_id "
    "LEFT JOIN users u ON u.id = v.modified_by WHERE v.id = ?1",
    kVersionMembers, kVersionAside);

/// The version's members with its links selected too, made from the
/// server's address (?4) as VersionJson makes them.
std::vector<Column> VersionMembersWithLinks() {
  std::vector<Column> out = kVersionMembers;
  // The two kLater members are replaced in place, which keeps the member order and leaves a form
  // that ArrayText can use. ?4 follows the three parameters of kEntryPageForm's own query.
  for (Column& c : out) {
    if (std::string_view(c.key) == "content_link") {
      c = {c.key, Put::kText,
           "?4 || '/api/v1/environments/' || b.environment_id || '/buckets/' || e.bucket_id || "
           "'/entries/' || e.id || '/content/?versionid=' || v.id"};
    } else if (std::string_view(c.key) == "link") {
      c = {c.key, Put::kText,
           "?4 || '/api/v1/environments/' || b.environment_id || '/buckets/' || e.bucket_id || "
           "'/entries/' || e.id || '/'"};
    }
  }
  return out;
}

// A page of a bucket's listing: a range of the live entries' positions
// (the entries_live_order index), each entry with its current version.
const RecordForm kEntryPageForm(
    "FROM entries e JOIN versions v ON v.id = e.current_version JOIN buckets b ON b.id = "
    "e.bucket_id LEFT JOIN users u ON u.id = v.modified_by "
    "WHERE e.bucket_id = ?1 AND e.deleted = 0 AND e.seq > ?2 ORDER BY e.seq LIMIT ?3",
    VersionMembersWithLinks());

// The counts are read aside because they are shown inside "changes", which ReleaseJson builds; the
// kLater members are filled there too.
const RecordForm kReleaseForm(
    "FROM releases r JOIN buckets b ON b.id = r.bucket_id LEFT JOIN users u ON u.id = "
    "r.created_by WHERE r.id = ?1",
    {{"badges", Put::kLater},
     {"changes", Put::kLater},
     {"content_size", Put::kLater},
     {"created", Put::kText, "r.created"},
     {"created_by", Put::kText, "r.created_by"},
     {"created_by_name", Put::kText, "COALESCE(u.name, '')"},
     {"entries_link", Put::kLater},
     {"metadata", Put::kOptJson, "r.metadata"},
     {"notes", Put::kOptText, "r.notes"},
     {"promoted_from_bucket", Put::kOptText, "r.promoted_from_bucket"},
     {"promoted_from_release", Put::kOptText, "r.promoted_from_release"},
     {"releaseid", Put::kText, "r.id"},
     {"releasenum", Put::kInt, "r.num"}},
    {{"bucket", Put::kText, "r.bucket_id"},
     {"environment", Put::kText, "b.environment_id"},
     {"add", Put::kInt, "r.n_add"},
     {"update", Put::kInt, "r.n_update"},
     {"unchanged", Put::kInt, "r.n_unchanged"},
     {"delete", Put::kInt, "r.n_delete"}});

// The plain JOIN on releases means that a badge is found only together with its release, which
// supplies releasenum.
const RecordForm kBadgeForm(
    "FROM badges g JOIN releases r ON r.id = g.release_id LEFT JOIN users u ON "
    "u.id = g.created_by WHERE g.bucket_id = ?1 AND g.name = ?2",
    {{"created", Put::kText, "g.created"},
     {"created_by", Put::kText, "g.created_by"},
     {"created_by_name", Put::kText, "COALESCE(u.name, '')"},
     {"name", Put::kText, "g.name"},
     {"releaseid", Put::kText, "g.release_id"},
     {"releasenum", Put::kInt, "r.num"}});

// to_release_id stays in the answer as null until a release id is stored, whereas error is left
// out when there is none.
const RecordForm kPromotionForm("FROM promotions WHERE id = ?1",
                                {{"error", Put::kOptText, "error"},
                                 {"from_bucket_id", Put::kText, "from_bucket_id"},
                                 {"from_bucket_name", Put::kText, "from_bucket_name"},
                                 {"from_environment_id", Put::kText, "from_environment_id"},
                                 {"from_environment_name", Put::kText, "from_environment_name"},
                                 {"from_release_id", Put::kText, "from_release_id"},
                                 {"from_release_number", Put::kInt, "from_release_number"},
                                 {"promotion_id", Put::kText, "id"},
                                 {"promotion_status", Put::kText, "status"},
                                 {"to_bucket_id", Put::kText, "to_bucket_id"},
                                 {"to_bucket_name", Put::kText, "to_bucket_name"},
                                 {"to_environment_id", Put::kText, "to_environment_id"},
                                 {"to_environment_name", Put::kText, "to_environment_name"},
                                 {"to_release_id", Put::kTextOrNull, "to_release_id"}});

/// The address of a bucket under /api/v1, ending in "/".
std::string BucketLink(const std::string& base_url, const Json& aside) {
  return base_url + "/api/v1/environments/" + aside["environment"].get<std::string>() +
         "/buckets/" + aside["bucket"].get<std::string>() + "/";
}

}  // namespace

Json EnvironmentJson(SqliteDb& db, const std::string& env_id) {
  return kEnvironmentForm.Read(db, env_id).json;
}

Json BucketJson(SqliteDb& db, const std::string& bucket_id) {
  RecordRow row = kBucketForm.Read(db, bucket_id);
  Json& j = row.json;
  // An unknown id gives an empty object, and the lookups below would fail on its missing "id".
  if (j.empty()) return j;
  std::string id = j["id"].get<std::string>();
  bool promote_only = IsPromoteOnly(db, id);
  j["attributes"] = {{"promote_only", promote_only}};
  auto last =
      db.Query("SELECT id FROM releases WHERE bucket_id = ?1 ORDER BY num DESC LIMIT 1", id);
  if (last.Step()) {
    std::string release_id = last.Text(0);
    j["last_release"] = ReleaseJson(db, release_id, "");
  } else {
    // The placeholder set by Row is removed, so a bucket without releases has no such member
    // instead of a null one.
    j.erase("last_release");
  }
  j["permissions"] = {{"bucket_promote", true},
                      {"bucket_read", true},
                      {"bucket_release", true},
                      {"bucket_write", !promote_only}};
  return std::move(row.json);
}

namespace {

/// Adds a version's links; `release_entry` gives the Releaseentry form.
Json FinishVersion(RecordRow& row, const std::string& base_url, bool release_entry) {
  Json& j = row.json;
  std::string version = j["current_versionid"].get<std::string>();
  std::string link =
      BucketLink(base_url, row.aside) + "entries/" + j["entryid"].get<std::string>() + "/";
  // content_link names this very version, while link stops at the entry. VersionMembersWithLinks
  // builds the same two addresses in SQL, so a change here must be made there as well.
  j["content_link"] = link + "content/?versionid=" + version;
  j["link"] = link;
  // The release form carries the same id under versionid in place of current_versionid.
  if (release_entry) {
    j.erase("current_versionid");
    j["versionid"] = version;
  }
  return std::move(row.json);
}

}  // namespace

Json VersionJson(SqliteDb& db, const std::string& version_id, const std::string& base_url,
                 bool release_entry) {
  RecordRow row = kVersionForm.Read(db, version_id);
  if (row.json.empty()) return std::move(row.json);
  return FinishVersion(row, base_url, release_entry);
}

std::string EntryPageText(SqliteDb& db, const std::string& bucket_id, int64_t after_seq,
                          int64_t limit, const std::string& base_url, int64_t& count) {
  // The order of arguments fixes their numbers: bucket ?1, position ?2, limit ?3, address ?4. Rows
  // start after after_seq, not at it.
  return kEntryPageForm.ArrayText(db, count, bucket_id, after_seq, limit, base_url);
}

Json ReleaseJson(SqliteDb& db, const std::string& release_id, const std::string& base_url) {
  RecordRow row = kReleaseForm.Read(db, release_id);
  Json& j = row.json;
  const Json& aside = row.aside;
  if (j.empty()) return j;
  std::string id = j["releaseid"].get<std::string>();
  std::string bucket = aside["bucket"].get<std::string>();
  Json badges = Json::array();
  // The names are collected first, so the badge query is finished before BadgeJson runs its own.
  std::vector<std::string> names;
  auto b = db.Query("SELECT name FROM badges WHERE release_id = ?1 ORDER BY name", id);
  while (b.Step()) names.push_back(b.Text(0));
  for (const auto& name : names) badges.push_back(BadgeJson(db, bucket, name));
  // SUM over no rows is NULL, so COALESCE turns an empty release into a size of 0.
  auto size = db.Query(
      "SELECT COALESCE(SUM(v.content_size), 0) FROM release_entries re "
      "JOIN versions v ON v.id = re.version_id WHERE re.release_id = ?1",
      id);
  size.Step();
  j["badges"] = badges;
  j["changes"] = {{"add", aside["add"]},
                  {"delete", aside["delete"]},
                  {"last_modified", j["created"]},
                  {"last_modified_by", j["created_by"]},
                  {"last_modified_by_name", j["created_by_name"]},
                  {"loading", false},
                  {"unchanged", aside["unchanged"]},
                  {"update", aside["update"]}};
  j["content_size"] = size.Int(0);
  j["entries_link"] = BucketLink(base_url, aside) + "releases/" + id + "/entries/";
  return std::move(row.json);
}

// Badge names are looked up within one bucket, so the same name in another bucket is not mixed up
// with it; an unknown name gives an empty object.
Json BadgeJson(SqliteDb& db, const std::string& bucket_id, const std::string& name) {
  return kBadgeForm.Read(db, bucket_id, name).json;
}

Json PromotionJson(SqliteDb& db, const std::string& promotion_id) {
  return kPromotionForm.Read(db, promotion_id).json;
}

}  // namespace ork::devserver
