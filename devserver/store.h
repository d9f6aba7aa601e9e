// The dev server's state: one SQLite database (data.db) and content files
// (content/<versionid>) under the data directory. Every change to the
// database runs in one transaction behind one lock; content arrives in a
// temporary file that is fsynced and renamed into place before the database
// records it, so a failed write never leaves half-written state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api_error.h"
#include "sqlite_db.h"
#include "util/error.h"

namespace ork::devserver {

/// RFC 3339 UTC time with milliseconds: 2026-12-15T06:00:37.123Z.
std::string NowTimestamp();

/// Feeds received bytes to a sink until the body ends; false on a failed read.
using BodyReader = std::function<bool(const std::function<bool(const char*, size_t)>& sink)>;

struct ReceivedContent {
  std::string temp_path;
  int64_t size = 0;
  std::string md5;
};

struct NewKey {
  std::string api_key;
  std::string user_id;
};

struct InitResult {
  std::string api_key;
  std::string project_id;
  std::string environment_id;
  std::string environment2_id;
};

class Store {
 public:
  /// Creates a new data directory with a user, an API key, a project and two
  /// environments. Refuses a directory that already holds a database.
  static ork::Result<InitResult> Init(const std::string& dir);
  /// Opens an initialised data directory.
  static ork::Result<std::unique_ptr<Store>> Open(const std::string& dir);

  ~Store();

  /// A new API key for the user called `user_name` (created when missing).
  ork::Result<NewKey> AddKey(const std::string& user_name);

  /// Runs `f(db)` in one transaction; commits when it returns success,
  /// rolls back otherwise. Database failures become 500 answers.
  template <class F>
  auto Tx(F&& f) -> decltype(f(std::declval<SqliteDb&>())) {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      db_->Exec("BEGIN IMMEDIATE");  // prepared once, like every statement
      auto result = f(*db_);
      // Statements still on a row would keep reading the old snapshot
      // after the commit: the write-ahead log could then never be
      // checkpointed, and every read would search its growing index.
      db_->ResetStatements();
      db_->Exec(result.ok() ? "COMMIT" : "ROLLBACK");
      return result;
    } catch (const std::exception& e) {
      RollbackQuietly();
      LogFailure(e.what());
      return Internal("database failure");
    }
  }

  /// The HMAC key that signs upload URLs.
  const std::string& secret() const { return secret_; }
  const std::string& dir() const { return dir_; }

  /// Streams a body into a new temporary file, hashing it; fsyncs it.
  ork::Result<ReceivedContent> ReceiveContent(const BodyReader& read, int64_t max_size);
  /// Moves a received file into place as the content of `version_id`.
  ork::Error CommitContent(const std::string& temp_path, const std::string& version_id);
  /// Gives `to_version` the same content as `from_version` (hard link or copy).
  ork::Error CopyContent(const std::string& from_version, const std::string& to_version);
  /// Removes a temporary or content file; missing files are fine.
  void RemoveFile(const std::string& path);
  std::string ContentPath(const std::string& version_id) const;

  /// The positions (seq) of the live entries of a bucket in listing order.
  /// Only inside Tx, with its `db`. The list of the last bucket asked for is
  /// kept until any row of the database changes, so walking the pages of a
  /// large bucket neither counts nor skips its entries again for each page.
  const std::vector<int64_t>& LiveEntryOrder(SqliteDb& db, const std::string& bucket_id);

 private:
  Store(std::string dir, std::unique_ptr<SqliteDb> db, int lock_fd);
  void RollbackQuietly();
  static void LogFailure(const char* what);

  std::string dir_;
  std::unique_ptr<SqliteDb> db_;
  int lock_fd_;
  std::string secret_;
  std::mutex mu_;
  // LiveEntryOrder's list, guarded by mu_ (held by Tx).
  std::string order_bucket_;
  int64_t order_generation_ = -1;
  std::vector<int64_t> order_;
};

}  // namespace ork::devserver
