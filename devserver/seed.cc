/*
 * Fills a bucket with entry and version rows from a feed, a function that pushes entries one by
 * one into a callback it is given. SeedBucket finds or makes the target bucket first, then runs
 * the feed inside the same store transaction, and its callback checks and inserts each entry. The
 * two feeds here read a tab-separated list or hash the files of a folder tree. An error from the
 * callback stops the feed, which hands it back as its own result, so it reaches SeedBucket's
 * caller by ordinary returns.
 */
#include "seed.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto.h"
#include "records.h"
#include "text.h"
#include "util/fd_io.h"
#include "util/utf8.h"

namespace ork::devserver {
namespace {

// The longest seed line read (a path of at most 64 KiB plus the rest).
constexpr size_t kMaxLineBytes = 70000;
// The page cache of the seeding connection: the indexes of a million
// entries stay in memory instead of being read back page by page.
constexpr const char* kSeedCache = "PRAGMA cache_size = -524288";  // 512 MiB

// N tabs give N + 1 fields, so empty ones are kept: "a\t\tb" becomes "a", "", "b", and an empty
// line gives one empty field. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads errno, so call it directly after the failed call, before any cleanup that may overwrite
// it.
ork::Error SysError(const std::string& what, const std::string& path) {
  return ork::Error::New(what + " " + path + ": " + std::strerror(errno));
}

/// The MD5 and size of the file `name` in folder `dir`.
ork::Error HashFile(int dir, const char* name, const std::string& shown, SeedEntry& out) {
  // Opening relative to the folder's descriptor with O_NOFOLLOW makes a file replaced by a
  // symbolic link since WalkFolder's check fail here, instead of hashing the link's target.
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return SysError("cannot open", shown);
  Md5 md5;
  char buf[65536];
  int64_t size = 0;
  for (;;) {
    const ssize_t n = ork::ReadRetrying(fd, buf, sizeof buf);
    if (n < 0) {
      ork::Error err = SysError("cannot read", shown);
      close(fd);
      return err;
    }
    if (n == 0) break;
    md5.Update(buf, static_cast<size_t>(n));
    size += n;
  }
  close(fd);
  out.hash = md5.FinishHex();
  out.size = size;
  return {};
}

/// Walks folder `rel` (relative to `root`, "" for the root itself).
ork::Error WalkFolder(const std::string& root, const std::string& rel, const SeedAdd& add) {
  // Hands over a folder's own files in byte order before going into its subfolders: with "b.txt"
  // and "a/x.txt", "b.txt" comes first.
  std::string here = rel.empty() ? root : root + "/" + rel;
  int dir = open(here.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dir < 0) return SysError("cannot open folder", here);
  DIR* d = fdopendir(dir);
  // On success the DIR stream owns the descriptor and closedir closes it; only this failure path
  // closes it by hand.
  if (!d) {
    ork::Error err = SysError("cannot read folder", here);
    close(dir);
    return err;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells the
  // two apart.
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ork::Error err = errno != 0 ? SysError("cannot read folder", here) : ork::Error();
  std::sort(names.begin(), names.end());
  std::vector<std::string> folders;
  SeedEntry entry;
  for (const std::string& name : names) {
    if (err) break;
    std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // Links are examined as themselves, so they match neither branch below and are skipped without
    // an error.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = SysError("cannot read", root + "/" + path);
    } else if (S_ISDIR(st.st_mode)) {
      folders.push_back(std::move(path));
    } else if (S_ISREG(st.st_mode)) {
      entry.path = std::move(path);
      err = HashFile(dir, name.c_str(), root + "/" + entry.path, entry);
      if (!err) err = add(entry);
    }
  }
  // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
  // Nothing below may use `dir`.
  closedir(d);
  for (const std::string& folder : folders) {
    if (err) break;
    err = WalkFolder(root, folder, add);
  }
  return err;
}

/// What is wrong with an entry to seed, or "" when nothing is.
std::string EntryProblem(const SeedEntry& e) {
  if (!IsValidUtf8(e.path)) return "path is not valid UTF-8";
  if (std::string problem = EntryPathProblem(e.path); !problem.empty()) return problem;
  if (!IsMd5Hex(e.hash)) return "not an MD5 digest in hex: " + e.hash;
  if (e.size < 0) return "negative size";
  if (e.type && !IsValidUtf8(*e.type)) return "content type is not valid UTF-8";
  return {};
}

struct Resolved {
  std::string user_id;
  std::string bucket_id;
  bool created = false;
};

// An id match wins and ignores the target's environment. A UUID-shaped text that matches no bucket
// id falls through and is treated as a name.
ork::Result<Resolved> ResolveTarget(SqliteDb& db, const SeedTarget& target) {
  Resolved out;
  auto user = db.Query("SELECT id FROM users WHERE name = ?1", target.user_name);
  if (!user.Step()) return ork::Error::New("no user named " + target.user_name);
  out.user_id = user.Text(0);
  if (target.bucket.empty()) return ork::Error::New("no bucket given");
  if (IsUuid(target.bucket) &&
      db.Query("SELECT 1 FROM buckets WHERE id = ?1", target.bucket).Step()) {
    out.bucket_id = target.bucket;
    return out;
  }
  std::string env = target.environment_id;
  if (env.empty()) {
    auto st = db.Query("SELECT id FROM environments WHERE is_default = 1 ORDER BY seq LIMIT 1");
    if (!st.Step()) return ork::Error::New("no default environment");
    env = st.Text(0);
  } else if (!db.Query("SELECT 1 FROM environments WHERE id = ?1", env).Step()) {
    return ork::Error::New("no environment " + env);
  }
  // The lookup precedes the name rules, so these bind only a bucket about to be made, not an
  // existing one.
  auto st = db.Query("SELECT id FROM buckets WHERE environment_id = ?1 AND name = ?2", env,
                     target.bucket);
  if (st.Step()) {
    out.bucket_id = st.Text(0);
    return out;
  }
  // The rules a bucket made through the interface follows.
  if (!IsValidUtf8(target.bucket) || CodePoints(target.bucket) > 50 ||
      std::isspace(static_cast<unsigned char>(target.bucket[0]))) {
    return ork::Error::New("invalid bucket name " + target.bucket);
  }
  out.bucket_id = NewUuid();
  out.created = true;
  db.Exec(
      "INSERT INTO buckets(id, environment_id, name, description, private, created) "
      "VALUES(?1, ?2, ?3, NULL, 0, ?4)",
      out.bucket_id, env, target.bucket, NowTimestamp());
  return out;
}

}  // namespace

ork::Result<SeedEntry> ParseSeedLine(std::string_view line) {
  // Drops the carriage return of a CRLF line, which would otherwise end up in the last field.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> fields = SplitTabs(line);
  if (fields.size() < 3 || fields.size() > 4) {
    return ork::Error::New("expected PATH<TAB>MD5<TAB>SIZE[<TAB>CONTENT-TYPE]");
  }
  SeedEntry e;
  e.path = fields[0];
  // Lowercased before the digest check, so a list may hold uppercase digests.
  e.hash = Lower(std::string(fields[1]));
  auto size = ParseInteger(std::string(fields[2]));
  if (!size || *size < 0) return ork::Error::New("invalid size " + std::string(fields[2]));
  e.size = *size;
  // A trailing tab with nothing after it means no content type, the same as three fields.
  if (fields.size() == 4 && !fields[3].empty()) e.type = std::string(fields[3]);
  if (!IsMd5Hex(e.hash)) return ork::Error::New("not an MD5 digest in hex: " + e.hash);
  return e;
}

// The returned feed keeps only the raw pointer and never closes it: `in` must stay open until the
// feed has run. A second run continues where the first stopped.
SeedFeed SeedFromList(std::FILE* in) {
  return [in](const SeedAdd& add) -> ork::Error {
    std::string line;
    int64_t number = 0;
    for (;;) {
      line.clear();
      int c = 0;
      while ((c = std::getc(in)) != EOF && c != '\n') {
        // Tested before the byte is added, so a line of exactly 70000 bytes still passes. `number`
        // counts finished lines, hence the + 1.
        if (line.size() >= kMaxLineBytes) {
          return ork::Error::New("line " + std::to_string(number + 1) + ": too long");
        }
        line.push_back(static_cast<char>(c));
      }
      if (c == EOF && std::ferror(in)) return ork::Error::New("cannot read the seed list");
      // An empty line at EOF is the end of the list; a last line without a newline is still
      // handled, and the next round ends here.
      if (c == EOF && line.empty()) return {};
      // Blank lines are counted before being skipped, so error messages match the line numbers of
      // the list.
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto entry = ParseSeedLine(line);
      ork::Error err = entry ? add(*entry) : entry.error();
      if (err) return ork::Wrap(err, "line " + std::to_string(number) + ": ");
    }
  };
}

// Copies `root`, so the feed may outlive the caller's string.
SeedFeed SeedFromTree(const std::string& root) {
  return [root](const SeedAdd& add) { return WalkFolder(root, "", add); };
}

ork::Result<SeedResult> SeedBucket(Store& store, const SeedTarget& target, const SeedFeed& feed) {
  return store.Tx([&](SqliteDb& db) -> ork::Result<SeedResult> {
    try {
      db.ExecScript(kSeedCache);
      auto resolved = ResolveTarget(db, target);
      if (!resolved) return resolved.error();
      SeedResult out{resolved->bucket_id, resolved->created, 0};
      // Taken once, so all entries of a run share one creation and update time.
      const std::string now = NowTimestamp();
      ork::Error err = feed([&](const SeedEntry& e) -> ork::Error {
        if (std::string problem = EntryProblem(e); !problem.empty()) {
          return ork::Error::New(problem);
        }
        // Both ids are needed before the first insert because the rows name each other: the entry
        // holds its current version, the version its entry.
        std::string entry = NewUuid(), version = NewUuid();
        // Another live entry at the path is a conflict on the path index.
        if (db.Exec("INSERT INTO entries(id, bucket_id, path, current_version) "
                    "VALUES(?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING",
                    entry, out.bucket_id, e.path, version) == 0) {
          return ork::Error::New("an entry already exists at path " + e.path);
        }
        std::string hash = Lower(e.hash);
        // ?4 and ?5 are each bound to two columns, so the received hash and size equal the
        // declared ones.
        db.Exec(
            "INSERT INTO versions(id, entry_id, path, content_hash, content_size, content_type, "
            "complete, received_hash, received_size, created, updated, modified_by) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?4, ?5, ?7, ?7, ?8)",
            version, entry, e.path, hash, e.size, e.type, now, resolved->user_id);
        ++out.entries;
        return {};
      });
      if (err) return err;
      return out;
    } catch (const SqliteError& e) {
      return ork::Error::New(std::string("database: ") + e.what());
    }
  });
}

}  // namespace ork::devserver
