// Entries, their versions and their content: create-or-update by path,
// lookups, listing, deletion, signed uploads, downloads with byte ranges.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "crypto.h"
#include "handlers.h"
#include "records.h"
#include "text.h"
#include "url_signer.h"
#include "util/utf8.h"

namespace ork::devserver {
namespace {

// Serves entries as a stable identity in a bucket plus a chain of versions, where the entry row
// points at its current version and each version row holds the hash, size and attributes. Creating
// an entry, or updating it with other bytes, makes a version marked incomplete; its bytes arrive
// later through UploadContent, which needs the signed URL that EntryReply can hand out. Only when
// the received bytes agree with the declared hash and size is the version marked complete, and
// only then does GetContentEnv serve it. The handlers under a bucket do their database work inside
// RunOnBucket, while UploadContent is addressed by version alone and uses the store directly.
constexpr size_t kMaxLabelChars = 250;

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

/// The members of EntryCreateByPath / EntryUpdate.
struct EntryFields {
  // Lower-case hex once parsed. When absent, an update keeps the stored hash, but a create is
  // refused; the same goes for size.
  std::optional<std::string> hash;
  std::optional<int64_t> size;
  std::optional<std::string> type;
  std::optional<std::string> labels;    ///< JSON text; nullopt: not given
  std::optional<std::string> metadata;  ///< JSON text; nullopt: not given
  bool signed_url = false;
};

// Checks the body without touching the database, so a malformed request is refused before any row
// is read or written. An absent member stays nullopt, which UpdateEntry reads as "keep the stored
// value".
ork::Result<EntryFields> ParseEntryFields(const std::string& body) {
  auto j = ParseObject(body);
  if (!j) return j.error();
  EntryFields f;
  MemberReader members(*j);
  auto hash = members.String("content_hash");
  auto size = members.Int("content_size");
  auto type = members.String("content_type");
  auto signed_url = members.Bool("signed_url");
  // The reader collects errors across the typed reads above, so this one check has to come before
  // any of their values are used.
  if (members.error()) return members.error();
  if (hash) {
    if (!IsMd5Hex(*hash)) return BadRequest("content_hash must be an MD5 digest in hex");
    // UpdateEntry and UploadContent compare hashes as plain strings. Without one fixed case, the
    // same digest sent in capitals would look like other bytes and start a new version.
    f.hash = Lower(*hash);
  }
  if (size && *size < 0) return BadRequest("content_size must not be negative");
  f.size = size;
  f.type = type;
  f.signed_url = signed_url.value_or(false);
  // A null counts as not given and keeps the stored labels, whereas an empty list is dumped as
  // "[]" and replaces them.
  if (auto it = j->find("labels"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return BadRequest("labels must be a list of strings");
    for (const auto& label : *it) {
      if (!label.is_string()) return BadRequest("labels must be a list of strings");
      // The limit counts code points, not bytes: a label of 250 two-byte characters takes 500
      // bytes and still passes.
      if (CodePoints(label.get<std::string>()) > kMaxLabelChars) {
        return BadRequest("a label is longer than 250 characters");
      }
    }
    f.labels = it->dump();
  }
  f.metadata = members.JsonText("metadata");
  return f;
}

struct LiveEntry {
  std::string id;
  std::string version;
};

// Sees live entries only, so the path of a deleted entry counts as free and a create there goes on
// to make a new entry with its own id.
std::optional<LiveEntry> EntryAtPath(SqliteDb& db, const std::string& bucket,
                                     const std::string& path) {
  auto st = db.Query(
      "SELECT id, current_version FROM entries WHERE bucket_id = ?1 AND path = ?2 AND deleted = 0",
      bucket, path);
  if (!st.Step()) return std::nullopt;
  return LiveEntry{st.Text(0), st.Text(1)};
}

// Matching on the bucket as well as the id makes an entry of another bucket look missing. With
// live_only false, deleted entries are found too, which ChosenVersion needs for pinned versions.
std::optional<LiveEntry> EntryById(SqliteDb& db, const std::string& bucket,
                                   const std::string& entry, bool live_only) {
  auto st =
      db.Query("SELECT id, current_version, deleted FROM entries WHERE bucket_id = ?1 AND id = ?2",
               bucket, entry);
  if (!st.Step() || (live_only && st.Int(2) != 0)) return std::nullopt;
  return LiveEntry{st.Text(0), st.Text(1)};
}

// Adds a version and makes it the entry's current one. The row starts with complete = 0, so its
// content is not served until an upload has been accepted, even if the previous version was
// complete.
void InsertVersion(SqliteDb& db, const std::string& version, const std::string& entry,
                   const std::string& path, const std::string& hash, int64_t size,
                   const std::optional<std::string>& type, const std::optional<std::string>& labels,
                   const std::optional<std::string>& metadata, const std::string& user) {
  // Taken once so that created and updated are equal on a new version; both columns bind ?9.
  std::string now = NowTimestamp();
  db.Exec(
      "INSERT INTO versions(id, entry_id, path, content_hash, content_size, content_type, "
      "labels, metadata, complete, created, updated, modified_by) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?9, ?10)",
      version, entry, path, hash, size, type, labels, metadata, now, user);
  // The entry row must exist already, or this update changes nothing and the new version is never
  // current.
  db.Exec("UPDATE entries SET current_version = ?1 WHERE id = ?2", version, entry);
}

/// Creates an entry at `path` with its first version; returns the version.
ork::Result<std::string> CreateEntry(SqliteDb& db, const std::string& user,
                                     const std::string& bucket, const std::string& path,
                                     const EntryFields& f) {
  // The hash and size are optional in the parsed body because an update may omit them; a first
  // version has no earlier values to fall back on.
  if (!f.hash || !f.size) return BadRequest("content_hash and content_size are required");
  std::string entry = NewUuid(), version = NewUuid();
  // The entry goes in without a current version; InsertVersion fills that in, which is why it runs
  // second.
  db.Exec("INSERT INTO entries(id, bucket_id, path) VALUES(?1, ?2, ?3)", entry, bucket, path);
  InsertVersion(db, version, entry, path, *f.hash, *f.size, f.type, f.labels, f.metadata, user);
  return version;
}

/// Updates an entry: other bytes (hash or size) start a new version; the
/// same bytes keep the version and change only its attributes.
ork::Result<std::string> UpdateEntry(SqliteDb& db, const std::string& user, const LiveEntry& entry,
                                     const EntryFields& f) {
  auto st = db.Query(
      "SELECT path, content_hash, content_size, content_type, labels, metadata FROM versions "
      "WHERE id = ?1",
      entry.version);
  if (!st.Step()) return Internal("entry without version");
  std::string path = st.Text(0), hash = st.Text(1);
  int64_t size = st.Int(2);
  auto type = st.OptText(3), labels = st.OptText(4), metadata = st.OptText(5);
  // An omitted hash or size never counts as a change. With a stored size of 10, a body giving only
  // content_size 12 starts a new version that carries over the old hash, while one giving only
  // labels, or repeating size 10, falls through to the update below.
  if ((f.hash && *f.hash != hash) || (f.size && *f.size != size)) {
    std::string version = NewUuid();
    // The path and each member that was not given are carried over from the previous version, so
    // the new one is complete as a record although its bytes are still to come.
    InsertVersion(db, version, entry.id, path, f.hash.value_or(hash), f.size.value_or(size),
                  f.type ? f.type : type, f.labels ? f.labels : labels,
                  f.metadata ? f.metadata : metadata, user);
    return version;
  }
  // The hash, the size and the complete flag are left out on purpose: the bytes are the same, so
  // content already uploaded stays downloadable.
  db.Exec(
      "UPDATE versions SET content_type = ?2, labels = ?3, metadata = ?4, updated = ?5, "
      "modified_by = ?6 WHERE id = ?1",
      entry.version, f.type ? f.type : type, f.labels ? f.labels : labels,
      f.metadata ? f.metadata : metadata, NowTimestamp(), user);
  return entry.version;
}

// Answers with the version as JSON. A signed URL is added whenever the request asked for one, also
// when the update kept the existing version.
Reply EntryReply(Services& s, SqliteDb& db, const CallRequest& req, const std::string& version,
                 bool signed_url) {
  Json j = VersionJson(db, version, req.base_url);
  if (signed_url) {
    // An absolute time in seconds, not a duration: at clock time 1000 with a lifetime of 3600 the
    // URL carries 4600. UploadContent checks it against its own clock reading.
    int64_t expires = static_cast<int64_t>(std::time(nullptr)) + s.settings.signed_url_ttl_seconds;
    j["signed_url"] = req.base_url + SignedUploadTarget(s.store.secret(), version, expires);
  }
  return Reply::Json(j.dump());
}

/// 404 unless `version` is a version of entry `entry_id`.
ork::Error CheckVersionOf(SqliteDb& db, const std::string& version, const std::string& entry_id) {
  if (db.Query("SELECT 1 FROM versions WHERE id = ?1 AND entry_id = ?2", version, entry_id)
          .Step()) {
    // An empty Error tests as false, so callers read it as success in "if (auto err = ...)".
    return {};
  }
  return NotFound("version not found");
}

/// The version named by the optional versionid query, else the current one.
ork::Result<std::string> ChosenVersion(SqliteDb& db, const CallRequest& req,
                                       const std::string& bucket, const std::string& entry_id) {
  if (auto err = CheckUuid(entry_id, "entryid")) return err;
  auto version = req.Query("versionid");
  // An empty versionid is treated like a missing one and selects the current version.
  bool pinned = version && !version->empty();
  if (pinned && !IsUuid(*version)) return BadRequest("invalid versionid");
  // A pinned version may belong to a deleted entry, so that content fixed by a release can still
  // be fetched. Without a pin the entry has to be live.
  auto entry = EntryById(db, bucket, entry_id, !pinned);
  if (!entry) return NotFound("entry not found");
  if (!pinned) return entry->version;
  // Stops a valid version id of some other entry from being read through this entry's address.
  if (auto err = CheckVersionOf(db, *version, entry->id)) return err;
  return *version;
}

}  // namespace

// The path, the flag and the body are all checked before the bucket is opened, so those mistakes
// are reported ahead of a missing bucket or one that cannot be written.
ork::Result<Reply> CreateOrUpdateEntryByPathEnv(Services& s, CallRequest& req) {
  std::string path = req.Query("path").value_or("");
  if (std::string problem = EntryPathProblem(path); !problem.empty()) return BadRequest(problem);
  bool update = false;
  if (auto v = req.Query("updateIfExists")) {
    if (*v != "true" && *v != "false") return BadRequest("updateIfExists must be true or false");
    update = *v == "true";
  }
  auto f = ParseEntryFields(req.body);
  if (!f) return f.error();
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    if (auto err = CheckEntriesWritable(db, b.id)) return err;
    auto existing = EntryAtPath(db, b.id, path);
    // Without updateIfExists=true an occupied path is a conflict, and the stored entry is left
    // untouched.
    if (existing && !update) {
      return ApiFail("an entry already exists at path " + path, 409, kAlreadyExists);
    }
    auto version = existing ? UpdateEntry(db, req.user_id, *existing, *f)
                            : CreateEntry(db, req.user_id, b.id, path, *f);
    if (!version) return version.error();
    return EntryReply(s, db, req, *version, f->signed_url);
  });
}

// Unlike ChosenVersion, this lookup needs a live entry even when versionid is given, because a
// path identifies an entry only while it is live.
ork::Result<Reply> GetEntryByPathEnv(Services& s, CallRequest& req) {
  std::string path = req.Query("path").value_or("");
  if (path.empty()) return BadRequest("path is required");
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    auto entry = EntryAtPath(db, b.id, path);
    if (!entry) return NotFound("entry not found");
    std::string version = entry->version;
    if (auto v = req.Query("versionid"); v && !v->empty()) {
      if (!IsUuid(*v)) return BadRequest("invalid versionid");
      // The version must belong to the entry found at this path; a version of another entry
      // answers 404.
      if (auto err = CheckVersionOf(db, *v, entry->id)) return err;
      version = *v;
    }
    return Reply::Json(VersionJson(db, version, req.base_url).dump());
  });
}

ork::Result<Reply> GetEntriesEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    // Turns the entry id given as a page cursor into its sequence number. Deleted entries are not
    // filtered out, so a client can go on from an entry that was deleted between two pages.
    auto paging = ParsePaging(req, [&](const std::string& id) -> std::optional<int64_t> {
      auto st = db.Query("SELECT seq FROM entries WHERE id = ?1 AND bucket_id = ?2", id, b.id);
      if (!st.Step()) return std::nullopt;
      return st.Int(0);
    });
    if (!paging) return paging.error();
    // The sequence numbers of the live entries in listing order; its length is also the total
    // given to ListReply.
    const std::vector<int64_t>& order = s.store.LiveEntryOrder(db, b.id);
    int64_t n = static_cast<int64_t>(order.size());
    // A numbered page starts after the entry before it, found in the order
    // list, rather than skipping every entry before it.
    int64_t after = paging->after_seq;
    bool past_end = false;
    if (paging->offset > 0) {
      // An offset equal to the count is already past the end: with 45 entries, offset 45 has
      // nothing left, while offset 40 continues after order[39] and yields the last five.
      past_end = paging->offset >= n;
      if (!past_end) after = order[static_cast<size_t>(paging->offset - 1)];
    }
    // Filled in by EntryPageText, so that call must finish before ListReply reads it; keep them as
    // separate statements.
    int64_t count = 0;
    std::string items =
        EntryPageText(db, b.id, after, past_end ? 0 : paging->per_page, req.base_url, count);
    return ListReply(std::move(items), count, *paging, n);
  });
}

ork::Result<Reply> UpdateEntryEnv(Services& s, CallRequest& req) {
  auto f = ParseEntryFields(req.body);
  if (!f) return f.error();
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    if (auto err = CheckUuid(req.params[2], "entryid")) return err;
    if (auto err = CheckEntriesWritable(db, b.id)) return err;
    auto entry = EntryById(db, b.id, req.params[2], true);
    if (!entry) return NotFound("entry not found");
    // This may return a new version id or the current one, so the reply must use the result and
    // not entry->version.
    auto version = UpdateEntry(db, req.user_id, *entry, *f);
    if (!version) return version.error();
    return EntryReply(s, db, req, *version, f->signed_url);
  });
}

ork::Result<Reply> DeleteEntryEnv(Services& s, CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<Reply> {
    if (auto err = CheckUuid(req.params[2], "entryid")) return err;
    if (auto err = CheckEntriesWritable(db, b.id)) return err;
    // Only live entries match, so deleting the same entry twice answers 404 the second time.
    if (!EntryById(db, b.id, req.params[2], true)) return NotFound("entry not found");
    // Entries stay as tombstones: releases keep their versions.
    db.Exec("UPDATE entries SET deleted = 1 WHERE id = ?1", req.params[2]);
    return Reply::Empty(204);
  });
}

namespace {

// What the content handlers need from a version row, copied out so that they can work on files and
// replies after the database call has ended.
struct ContentState {
  std::string version;
  std::string hash;
  int64_t size = 0;
  bool complete = false;
  // The MD5 of the last upload noted for the version; empty when none has been.
  std::string received_hash;
  std::optional<std::string> type;
};

// Shared by download and status, so both pick the version in the same way and report the same
// errors.
ork::Result<ContentState> LoadContentState(Services& s, const CallRequest& req) {
  return RunOnBucket(s, req, [&](SqliteDb& db, const BucketRef& b) -> ork::Result<ContentState> {
    auto version = ChosenVersion(db, req, b.id, req.params[2]);
    if (!version) return version.error();
    auto st = db.Query(
        "SELECT content_hash, content_size, complete, COALESCE(received_hash, ''), content_type "
        "FROM versions WHERE id = ?1",
        *version);
    if (!st.Step()) return NotFound("version not found");
    return ContentState{*version, st.Text(0), st.Int(1), st.Int(2) != 0, st.Text(3), st.OptText(4)};
  });
}

}  // namespace

ork::Result<Reply> GetContentEnv(Services& s, CallRequest& req) {
  auto state = LoadContentState(s, req);
  if (!state) return state.error();
  if (!state->complete) return NotFound("content has not been uploaded");
  std::string file = s.store.ContentPath(state->version);
  struct stat sb {};
  if (stat(file.c_str(), &sb) != 0) return Internal("content file is missing");
  // The length comes from the file itself, and the range arithmetic and headers below are based on
  // it.
  int64_t size = static_cast<int64_t>(sb.st_size);
  Reply r;
  r.content_type = state->type.value_or("application/octet-stream");
  // A stored type can be present but empty, which value_or does not catch.
  if (r.content_type.empty()) r.content_type = "application/octet-stream";
  r.file = file;
  r.file_length = size;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  int64_t first = 0, last = 0;
  // When ParseRange returns false the header is disregarded and the whole content goes out with
  // status 200, just as when fault injection sets ignore_range.
  if (!req.ignore_range && !req.range.empty() && ParseRange(req.range, size, first, last)) {
    if (first >= size) {
      Reply bad = Reply::Json(
          ApiError({"range starts beyond the end of the content"}, 416, kOutOfRange).Body(), 416);
      // A 416 carries the real size in this form so that the client can correct its range.
      bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return bad;
    }
    r.status = 206;
    r.file_offset = first;
    // Both ends are inclusive, hence the one: for 100 bytes, first 10 and last 19 give a length of
    // 10 and "bytes 10-19/100".
    r.file_length = last - first + 1;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
  }
  return r;
}

// Reports upload progress in headers, with no body. An upload is all or nothing, so the offset is
// either the full size or 0.
ork::Result<Reply> GetContentStatusEnv(Services& s, CallRequest& req) {
  auto state = LoadContentState(s, req);
  if (!state) return state.error();
  Reply r = Reply::Empty(200);
  r.headers.emplace_back("Upload-Length", std::to_string(state->size));
  r.headers.emplace_back("Upload-Offset", std::to_string(state->complete ? state->size : 0));
  // For an incomplete version this is the hash of the last rejected upload, which lets a client
  // see that something else arrived.
  r.headers.emplace_back("Upload-Hash", state->complete ? state->hash : state->received_hash);
  return r;
}

// Here the first path capture is the version, not a bucket. The signature is verified before the
// database is read or a byte of the body is accepted.
ork::Result<Reply> UploadContent(Services& s, CallRequest& req) {
  const std::string& version = req.params[0];
  if (!IsUuid(version)) return NotFound("unknown upload target");
  if (auto err = VerifyUploadSignature(s.store.secret(), version, req.Query("expires").value_or(""),
                                       req.Query("signature").value_or(""),
                                       static_cast<int64_t>(std::time(nullptr)))) {
    return err;
  }
  struct Declared {
    std::string hash;
    int64_t size;
  };
  auto declared = s.store.Tx([&](SqliteDb& db) -> ork::Result<Declared> {
    auto st = db.Query("SELECT content_hash, content_size FROM versions WHERE id = ?1", version);
    if (!st.Step()) return NotFound("entry version not found");
    return Declared{st.Text(0), st.Int(1)};
  });
  if (!declared) return declared.error();
  // One byte above the declared size, 101 for a declared 100, so an oversized body is cut off
  // early instead of being written out in full.
  int64_t limit = std::min(s.settings.max_upload_bytes, declared->size + 1);
  auto received = s.store.ReceiveContent(req.read_body, limit);
  if (!received) {
    if (auto* api = received.error().As<ApiError>(); api && api->status() == 413) {
      return BadRequest("uploaded content is larger than the declared content_size");
    }
    return received.error();
  }
  // Both must agree; a body that is short or altered is refused even if the other value happens to
  // match.
  bool matches = received->size == declared->size && received->md5 == declared->hash;
  if (!matches) {
    // The temporary file is this function's to remove on a mismatch; on a match CommitContent
    // takes it over.
    s.store.RemoveFile(received->temp_path);
    auto noted = s.store.Tx([&](SqliteDb& db) -> ork::Result<bool> {
      // The complete = 0 condition keeps a later bad upload from overwriting the record of a
      // version whose content was already accepted.
      db.Exec(
          "UPDATE versions SET received_hash = ?2, received_size = ?3 WHERE id = ?1 AND "
          "complete = 0",
          version, received->md5, received->size);
      return true;
    });
    if (!noted) return noted.error();
    return BadRequest("uploaded content (" + std::to_string(received->size) + " bytes, md5 " +
                      received->md5 + ") does not match the declared content_size and hash");
  }
  // The file is put in place before the row is marked complete. In the other order, a failure
  // between the two would leave a version that claims content it does not have; this way it merely
  // stays incomplete.
  if (auto err = s.store.CommitContent(received->temp_path, version)) return err;
  auto done = s.store.Tx([&](SqliteDb& db) -> ork::Result<Reply> {
    db.Exec(
        "UPDATE versions SET complete = 1, received_hash = ?2, received_size = ?3, updated = ?4 "
        "WHERE id = ?1",
        version, received->md5, received->size, NowTimestamp());
    return Reply::Empty(200);
  });
  return done;
}

}  // namespace ork::devserver
