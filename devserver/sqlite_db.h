// A thin SQLite layer: one connection, cached prepared statements, bound
// parameters only. Failures throw SqliteError; the Store turns them into
// error values at its transaction boundary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ork::devserver {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One prepared statement; valid until the next Prepare of the same SQL.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt& Bind(int idx, std::string_view v);
  Stmt& Bind(int idx, const std::string& v) { return Bind(idx, std::string_view(v)); }
  Stmt& Bind(int idx, const char* v) { return Bind(idx, std::string_view(v)); }
  Stmt& Bind(int idx, int64_t v);
  Stmt& Bind(int idx, int v) { return Bind(idx, static_cast<int64_t>(v)); }
  Stmt& Bind(int idx, bool v) { return Bind(idx, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& Bind(int idx, std::nullptr_t);
  template <class T>
  Stmt& Bind(int idx, const std::optional<T>& v) {
    return v ? Bind(idx, *v) : Bind(idx, nullptr);
  }
  /// Advances; true while a row is available.
  bool Step();
  std::string Text(int col) const;
  /// The column's text without a copy; valid until the next Step or Query.
  std::string_view View(int col) const;
  std::optional<std::string> OptText(int col) const;
  int64_t Int(int col) const;
  bool IsNull(int col) const;
  /// The number of columns a row has.
  int Columns() const;

 private:
  sqlite3_stmt* s_;
};

class SqliteDb {
 public:
  /// Opens (creating) the database file in WAL mode with a busy timeout.
  explicit SqliteDb(const std::string& path);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  /// Runs SQL without parameters (schema, pragmas, BEGIN/COMMIT).
  void ExecScript(const char* sql);
  /// A reset statement for `sql` with `args` bound to ?1, ?2, ...
  template <class... Args>
  Stmt Query(const char* sql, const Args&... args) {
    Stmt st = Prepare(sql);
    int i = 0;
    (st.Bind(++i, args), ...);
    return st;
  }
  /// Runs a statement to completion; returns the number of changed rows.
  template <class... Args>
  int Exec(const char* sql, const Args&... args) {
    Stmt st = Query(sql, args...);
    while (st.Step()) {
    }
    return Changes();
  }
  /// Resets every cached statement. A statement left on a row keeps its
  /// read snapshot after COMMIT, and no checkpoint can then pass it.
  void ResetStatements();
  int Changes() const;
  /// Rows inserted, changed or deleted on this connection since it opened
  /// (rolled back ones included): a value that moves whenever data may have.
  int64_t TotalChanges() const;

 private:
  Stmt Prepare(const char* sql);
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

}  // namespace ork::devserver
