/*
 * Wraps one SQLite connection and compiles each SQL text once, keeping the statement until the
 * connection closes. Query and Exec go through Prepare, which hands out the cached statement
 * cleared for reuse; Bind fills its parameters, Step moves through the rows and the column readers
 * look at the current one. A Stmt does not own its handle, SqliteDb does. The connection is opened
 * without SQLite's own mutex, so callers must take turns, as Store::Tx does with its lock.
 */
#include "sqlite_db.h"

#include <sqlite3.h>

namespace ork::devserver {
namespace {

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Stmt& Stmt::Bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view may point at a temporary.
  if (sqlite3_bind_text(s_, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    Fail(sqlite3_db_handle(s_), "bind");
  }
  return *this;
}

Stmt& Stmt::Bind(int idx, int64_t v) {
  if (sqlite3_bind_int64(s_, idx, v) != SQLITE_OK) Fail(sqlite3_db_handle(s_), "bind");
  return *this;
}

Stmt& Stmt::Bind(int idx, std::nullptr_t) {
  if (sqlite3_bind_null(s_, idx) != SQLITE_OK) Fail(sqlite3_db_handle(s_), "bind");
  return *this;
}

bool Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(sqlite3_db_handle(s_), "step");
}

std::string Stmt::Text(int col) const {
  // The text call comes first because it may convert the value to UTF-8, and the byte count must
  // describe the converted form. NULL reads as an empty string.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

std::string_view Stmt::View(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, col)))
           : std::string_view();
}

std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }

bool Stmt::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

int Stmt::Columns() const { return sqlite3_column_count(s_); }

SqliteDb::SqliteDb(const std::string& path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually leaves a handle even when opening fails; its message must be copied before
    // the close frees it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError("open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
  ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  // Pages are read through a memory map rather than a read call each, and
  // up to 64 MiB of them stay cached: a page of a large bucket's listing
  // otherwise cost more in those calls than in everything else.
  ExecScript("PRAGMA mmap_size=2147418112; PRAGMA cache_size=-65536;");
}

SqliteDb::~SqliteDb() {
  // Statements go first: sqlite3_close refuses to close a connection that still has any.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

void SqliteDb::ExecScript(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw SqliteError(msg);
  }
}

Stmt SqliteDb::Prepare(const char* sql) {
  auto it = cache_.find(std::string_view(sql));
  if (it == cache_.end()) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      Fail(db_, "prepare");
    }
    it = cache_.emplace(sql, st).first;
  }
  // A reset keeps the old parameter values, so they are cleared separately.
  sqlite3_reset(it->second);
  sqlite3_clear_bindings(it->second);
  return Stmt(it->second);
}

void SqliteDb::ResetStatements() {
  for (auto& [sql, st] : cache_) sqlite3_reset(st);
}

// Only INSERT, UPDATE and DELETE set this count; after other statements it still shows the
// previous one.
int SqliteDb::Changes() const { return sqlite3_changes(db_); }

int64_t SqliteDb::TotalChanges() const { return sqlite3_total_changes64(db_); }

}  // namespace ork::devserver
