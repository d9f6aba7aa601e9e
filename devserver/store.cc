/*
 * Keeps the server's state as rows in SQLite and content as plain files, one per version. Open
 * takes the directory lock, clears stale temporary files, applies the schema and loads the signing
 * secret; Init builds on it to add the first rows. Rows are read and written inside Tx, which
 * holds the mutex. Content takes a path outside it: ReceiveContent writes and hashes a temporary
 * file, then CommitContent renames it under the version's name. CopyContent first tries a hard
 * link and falls back to that same path.
 */
#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "crypto.h"
#include "transfer/hash_writer.h"
#include "util/fd_io.h"

namespace ork::devserver {
namespace {

// Runs at every Open. IF NOT EXISTS leaves existing tables as they are, so a column added here
// does not reach a database made earlier. The partial unique index entries_live_path allows one
// live entry per path in a bucket, while rows with deleted = 1 may repeat it. SQLite honours the
// ON DELETE CASCADE clauses only on a connection that has foreign keys enabled.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS api_keys(
  key_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  created TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS projects(id TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS environments(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  project_id TEXT NOT NULL REFERENCES projects(id),
  name TEXT NOT NULL,
  is_default INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS buckets(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  environment_id TEXT NOT NULL REFERENCES environments(id),
  name TEXT NOT NULL,
  description TEXT,
  private INTEGER NOT NULL,
  created TEXT NOT NULL,
  UNIQUE(environment_id, name));
CREATE TABLE IF NOT EXISTS permissions(
  bucket_id TEXT NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  action TEXT NOT NULL,
  permission TEXT NOT NULL,
  PRIMARY KEY(bucket_id, action));
CREATE TABLE IF NOT EXISTS entries(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  bucket_id TEXT NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  current_version TEXT,
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS entries_live_path ON entries(bucket_id, path) WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS entries_live_order ON entries(bucket_id, seq) WHERE deleted = 0;
CREATE TABLE IF NOT EXISTS versions(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  entry_id TEXT NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  content_size INTEGER NOT NULL,
  content_type TEXT,
  labels TEXT,
  metadata TEXT,
  complete INTEGER NOT NULL DEFAULT 0,
  received_hash TEXT,
  received_size INTEGER,
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  modified_by TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS versions_entry ON versions(entry_id);
CREATE TABLE IF NOT EXISTS releases(
  id TEXT PRIMARY KEY,
  bucket_id TEXT NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  num INTEGER NOT NULL,
  notes TEXT,
  metadata TEXT,
  created TEXT NOT NULL,
  created_by TEXT NOT NULL,
  promoted_from_bucket TEXT,
  promoted_from_release TEXT,
  n_add INTEGER NOT NULL DEFAULT 0,
  n_update INTEGER NOT NULL DEFAULT 0,
  n_unchanged INTEGER NOT NULL DEFAULT 0,
  n_delete INTEGER NOT NULL DEFAULT 0,
  UNIQUE(bucket_id, num));
CREATE TABLE IF NOT EXISTS release_entries(
  release_id TEXT NOT NULL REFERENCES releases(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  entry_id TEXT NOT NULL,
  version_id TEXT NOT NULL,
  change_state TEXT NOT NULL,
  PRIMARY KEY(release_id, ord));
CREATE TABLE IF NOT EXISTS badges(
  bucket_id TEXT NOT NULL REFERENCES buckets(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  release_id TEXT NOT NULL REFERENCES releases(id) ON DELETE CASCADE,
  created TEXT NOT NULL,
  created_by TEXT NOT NULL,
  PRIMARY KEY(bucket_id, name));
CREATE TABLE IF NOT EXISTS promotions(
  id TEXT PRIMARY KEY,
  from_environment_id TEXT NOT NULL,
  from_environment_name TEXT NOT NULL,
  from_bucket_id TEXT NOT NULL,
  from_bucket_name TEXT NOT NULL,
  from_release_id TEXT NOT NULL,
  from_release_number INTEGER NOT NULL,
  to_environment_id TEXT NOT NULL,
  to_environment_name TEXT NOT NULL,
  to_bucket_id TEXT NOT NULL,
  to_bucket_name TEXT NOT NULL,
  notes TEXT,
  status TEXT NOT NULL,
  error TEXT,
  to_release_id TEXT,
  created TEXT NOT NULL,
  created_by TEXT NOT NULL);
)sql";

std::string DbPath(const std::string& dir) { return dir + "/data.db"; }

// Reads errno, so call it before any cleanup that could overwrite the value.
ork::Error SysError(const std::string& what) {
  return Internal(what + ": " + std::strerror(errno));
}

// A name that already exists counts as success, which lets Open repeat the call on each start.
bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

bool MakeDirs(const std::string& path) {
  // Starts at 1 so that a leading slash is not taken for an empty name: "/a/b" makes "/a" at i = 2
  // and "/a/b" at i = 4.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!MakeDir(path.substr(0, i))) return false;
    }
  }
  return true;
}

// Flushes the directory itself: fsync on a file does not ensure that its name, once linked or
// renamed, survives a crash.
bool FsyncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// 1,048,576 bytes: the largest body ReceiveContent gathers in memory before it starts a pipe.
constexpr size_t kWriteBlock = 1u << 20;

// Turns the returned error number into false plus errno, the form TempFileWriter reads.
bool WriteAll(int fd, const char* data, size_t len) {
  if (const int e = ork::WriteAll(fd, std::string_view(data, len))) {
    errno = e;
    return false;
  }
  return true;
}

}  // namespace

std::string NowTimestamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and milliseconds come from one clock reading, so they cannot disagree: 1750 ms gives
  // second 1 and ".750".
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

Store::Store(std::string dir, std::unique_ptr<SqliteDb> db, int lock_fd)
    : dir_(std::move(dir)), db_(std::move(db)), lock_fd_(lock_fd) {}

Store::~Store() {
  // The database closes before the lock is released; otherwise another server could open the
  // directory while this connection is still shutting down.
  db_.reset();
  if (lock_fd_ >= 0) close(lock_fd_);
}

ork::Result<InitResult> Store::Init(const std::string& dir) {
  if (dir.empty()) return ork::Error::New("no data directory given");
  // Tested before Open, which creates the database file itself and would make this test succeed
  // for a new directory.
  if (access(DbPath(dir).c_str(), F_OK) == 0) {
    return ork::Error::New("data directory " + dir + " is already initialised");
  }
  if (!MakeDirs(dir)) return ork::Error::New("cannot create " + dir + ": " + std::strerror(errno));
  auto store = Open(dir);
  if (!store) return store.error();
  InitResult out;
  auto r = (*store)->Tx([&](SqliteDb& db) -> ork::Result<bool> {
    std::string user = NewUuid();
    out.api_key = "ork_" + RandomHex(24);
    out.project_id = NewUuid();
    out.environment_id = NewUuid();
    out.environment2_id = NewUuid();
    db.Exec("INSERT INTO users(id, name) VALUES(?1, ?2)", user, "developer");
    // Only the hash of the key is stored, so the caller must show or keep the returned key; it
    // cannot be read back later.
    db.Exec("INSERT INTO api_keys(key_hash, user_id, created) VALUES(?1, ?2, ?3)",
            Sha256Hex(out.api_key), user, NowTimestamp());
    db.Exec("INSERT INTO projects(id, name) VALUES(?1, ?2)", out.project_id, "demo");
    db.Exec("INSERT INTO environments(id, project_id, name, is_default) VALUES(?1, ?2, ?3, 1)",
            out.environment_id, out.project_id, "development");
    db.Exec("INSERT INTO environments(id, project_id, name, is_default) VALUES(?1, ?2, ?3, 0)",
            out.environment2_id, out.project_id, "production");
    return true;
  });
  if (!r) return r.error();
  return out;
}

ork::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
  if (dir.empty()) return ork::Error::New("no data directory given");
  // MakeDir creates a single level, so this fails when `dir` itself does not exist. Init makes the
  // whole path first.
  if (!MakeDir(dir + "/content") || !MakeDir(dir + "/tmp")) {
    return ork::Error::New("cannot prepare " + dir + ": " + std::strerror(errno));
  }
  int lock_fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB makes a second server fail at once instead of waiting. The lock must be held before
  // tmp is emptied, or the uploads of a running server would be deleted.
  if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (lock_fd >= 0) close(lock_fd);
    return ork::Error::New("data directory " + dir + " is in use by another ork-devserver");
  }
  // Leftovers of interrupted uploads.
  if (DIR* d = opendir((dir + "/tmp").c_str())) {
    while (dirent* e = readdir(d)) {
      // Skipping names with a leading dot keeps "." and ".." out.
      if (e->d_name[0] != '.') unlink((dir + "/tmp/" + e->d_name).c_str());
    }
    closedir(d);
  }
  try {
    // Denies group and others access to the files SQLite creates. The mask belongs to the whole
    // process, so it also applies to files created later.
    umask(077);
    auto db = std::make_unique<SqliteDb>(DbPath(dir));
    db->ExecScript(kSchema);
    std::unique_ptr<Store> store(new Store(dir, std::move(db), lock_fd));
    // The secret is made on the first open and read back on later ones, so upload URLs signed
    // before a restart still verify.
    auto secret = store->Tx([](SqliteDb& db) -> ork::Result<std::string> {
      auto st = db.Query("SELECT value FROM settings WHERE key = 'url_secret'");
      if (st.Step()) return st.Text(0);
      std::string fresh = RandomHex(32);
      db.Exec("INSERT INTO settings(key, value) VALUES('url_secret', ?1)", fresh);
      return fresh;
    });
    if (!secret) return secret.error();
    store->secret_ = *secret;
    return store;
  } catch (const std::exception& e) {
    close(lock_fd);
    return ork::Error::New(std::string("cannot open database: ") + e.what());
  }
}

// A known user gets a further key beside the old ones. Lookup and insert share one transaction, so
// no other writer can add the same name in between.
ork::Result<NewKey> Store::AddKey(const std::string& user_name) {
  return Tx([&](SqliteDb& db) -> ork::Result<NewKey> {
    NewKey out;
    auto st = db.Query("SELECT id FROM users WHERE name = ?1", user_name);
    if (st.Step()) {
      out.user_id = st.Text(0);
    } else {
      out.user_id = NewUuid();
      db.Exec("INSERT INTO users(id, name) VALUES(?1, ?2)", out.user_id, user_name);
    }
    out.api_key = "ork_" + RandomHex(24);
    db.Exec("INSERT INTO api_keys(key_hash, user_id, created) VALUES(?1, ?2, ?3)",
            Sha256Hex(out.api_key), out.user_id, NowTimestamp());
    return out;
  });
}

// Called from Tx's catch block, where a second exception would escape to the caller. ROLLBACK
// itself fails when BEGIN was what failed, as no transaction is open then.
void Store::RollbackQuietly() {
  try {
    db_->ResetStatements();
    db_->ExecScript("ROLLBACK");
  } catch (...) {
  }
}

// The detail goes to stderr only; Tx answers its caller with a general message.
void Store::LogFailure(const char* what) { std::fprintf(stderr, "ork-devserver: %s\n", what); }

std::string Store::ContentPath(const std::string& version_id) const {
  return dir_ + "/content/" + version_id;
}

namespace {

// The temporary file's side of an upload; remembers why a write failed.
class TempFileWriter final : public ork::Writer {
 public:
  // Borrows the descriptor; ReceiveContent closes it.
  explicit TempFileWriter(int fd) : fd_(fd) {}
  ork::Result<size_t> Write(std::string_view data) override {
    if (WriteAll(fd_, data.data(), data.size())) return data.size();
    // Saved at once, because later calls may change errno before ReceiveContent reports the
    // failure.
    failed_errno_ = errno;
    return ork::Error::New("cannot store content");
  }
  int failed_errno() const { return failed_errno_; }

 private:
  int fd_;
  int failed_errno_ = 0;
};

}  // namespace

// On success the caller owns the temporary file and must commit or remove it; on failure it is
// already gone.
ork::Result<ReceivedContent> Store::ReceiveContent(const BodyReader& read, int64_t max_size) {
  ReceivedContent out;
  out.temp_path = dir_ + "/tmp/" + RandomHex(16);
  int fd = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("cannot create temporary file");
  auto md5 = ork::transfer::Md5::New();
  if (!md5) {
    close(fd);
    unlink(out.temp_path.c_str());
    return Internal("cannot hash content: " + md5.error().Text());
  }
  // Shared, so that the error number can still be read here after the sink has used the writer.
  auto file = std::make_shared<TempFileWriter>(fd);
  ork::transfer::HashWriter sink{file, std::move(*md5)};
  bool too_large = false;
  // The HTTP library hands the body over in pieces of a few KiB. A body that
  // fits one block is gathered and hashed here; a longer one goes through a
  // pipe that writes whole blocks on this thread while the digest, the
  // slowest step, runs on a thread of its own, so a large upload takes about
  // as long as hashing its bytes. The pipe's thread is started only then.
  std::string first;
  first.reserve(static_cast<size_t>(std::min<int64_t>(kWriteBlock, max_size)));
  std::optional<ork::transfer::HashingPipe> pipe;
  ork::Error write_error;
  bool read_ok = read([&](const char* data, size_t len) {
    // Counted before anything is stored, so the piece that crosses the limit is dropped and
    // reading stops.
    out.size += static_cast<int64_t>(len);
    if (out.size > max_size) {
      too_large = true;
      return false;
    }
    if (!pipe) {
      // With 1,040,000 bytes gathered, a piece of 8,192 still fits (1,048,192). The next would
      // make 1,056,384, so the pipe starts.
      if (first.size() + len <= kWriteBlock) {
        first.append(data, len);
        return true;
      }
      pipe.emplace(sink);
      // The gathered bytes must go in ahead of the current piece to keep the body's order. The
      // swap then frees the block, which clear() need not do.
      write_error = pipe->Write(first);
      std::string().swap(first);
      if (write_error) return false;
    }
    write_error = pipe->Write(std::string_view(data, len));
    return !write_error;
  });
  if (!write_error) {
    // Finish also runs after a failed read or an oversized body; the checks below still reject the
    // file.
    if (pipe) {
      write_error = pipe->Finish();
    } else if (read_ok && !too_large) {
      write_error = sink.Hasher->Update(first);
      if (auto n = file->Write(first); !n) write_error = n.error();
    }
  }
  // The pipe must go before the descriptor its writer uses is closed.
  pipe.reset();
  int write_errno = file->failed_errno();
  // A failure outside the file write, such as in hashing, leaves no error number, so EIO stands
  // for it.
  if (write_error && write_errno == 0) write_errno = EIO;
  // Only a complete body is worth flushing; a rejected one is unlinked below.
  if (write_errno == 0 && !too_large && read_ok && fsync(fd) != 0) write_errno = errno;
  if (close(fd) != 0 && write_errno == 0) write_errno = errno;
  if (write_errno != 0 || too_large || !read_ok) {
    unlink(out.temp_path.c_str());
    if (too_large) return ApiFail("content too large", 413, kInvalidArgument);
    if (write_errno != 0) {
      // Restored for SysError, since close and unlink may have changed errno.
      errno = write_errno;
      return SysError("cannot store content");
    }
    return BadRequest("content could not be read");
  }
  out.md5 = sink.Sum();
  return out;
}

// Takes over the temporary file: a failed rename removes it. If only the directory flush fails,
// the content stays under its final name.
ork::Error Store::CommitContent(const std::string& temp_path, const std::string& version_id) {
  if (rename(temp_path.c_str(), ContentPath(version_id).c_str()) != 0) {
    // Built before unlink, which could replace the errno of the failed rename.
    ork::Error err = SysError("cannot store content");
    unlink(temp_path.c_str());
    return err;
  }
  if (!FsyncDir(dir_ + "/content")) return SysError("cannot store content");
  return {};
}

ork::Error Store::CopyContent(const std::string& from_version, const std::string& to_version) {
  std::string from = ContentPath(from_version);
  std::string to = ContentPath(to_version);
  // Both names then share one file, and removing either leaves the other readable. A target that
  // already exists counts as done.
  if (link(from.c_str(), to.c_str()) == 0 || errno == EEXIST) {
    return FsyncDir(dir_ + "/content") ? ork::Error() : SysError("cannot store content");
  }
  // Any other link failure, such as a file system without hard links, leads to a full copy.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SysError("cannot read content of version " + from_version);
  auto received = ReceiveContent(
      [&](const std::function<bool(const char*, size_t)>& sink) {
        char buf[65536];
        for (;;) {
          const ssize_t n = ork::ReadRetrying(in, buf, sizeof buf);
          if (n < 0) return false;
          if (n == 0) return true;
          if (!sink(buf, static_cast<size_t>(n))) return false;
        }
      },
      INT64_MAX);
  close(in);
  if (!received) return received.error();
  return CommitContent(received->temp_path, to_version);
}

void Store::RemoveFile(const std::string& path) { unlink(path.c_str()); }

const std::vector<int64_t>& Store::LiveEntryOrder(SqliteDb& db, const std::string& bucket_id) {
  // The count moves on any row change, even in another bucket, so the cached list may be rebuilt
  // needlessly but does not outlive a change made on this connection. The initial -1 matches no
  // real count.
  int64_t generation = db.TotalChanges();
  if (generation != order_generation_ || bucket_id != order_bucket_) {
    order_.clear();
    auto st = db.Query("SELECT seq FROM entries WHERE bucket_id = ?1 AND deleted = 0 ORDER BY seq",
                       bucket_id);
    while (st.Step()) order_.push_back(st.Int(0));
    order_bucket_ = bucket_id;
    order_generation_ = generation;
  }
  return order_;
}

}  // namespace ork::devserver
