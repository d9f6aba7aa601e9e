// For benchmarks only: fills a bucket straight in the database with entries
// whose content counts as uploaded, so that a large bucket exists in seconds
// instead of after a first sync of every file. No content bytes are stored:
// the entries list, look up and compare like uploaded ones, but their
// content cannot be downloaded (or promoted) until a new version is
// uploaded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"
#include "util/error.h"

namespace ork::devserver {

/// One entry to seed.
struct SeedEntry {
  std::string path;
  std::string hash;  ///< MD5, 32 hex digits
  int64_t size = 0;
  std::optional<std::string> type;  ///< content type; none when absent
};

/// One line of a seed list: "PATH<TAB>MD5<TAB>SIZE" with an optional
/// "<TAB>CONTENT-TYPE". The path is checked by SeedBucket.
ork::Result<SeedEntry> ParseSeedLine(std::string_view line);

/// Hands every entry to `add`, in order; stops at the first error.
using SeedAdd = std::function<ork::Error(const SeedEntry&)>;
using SeedFeed = std::function<ork::Error(const SeedAdd& add)>;

/// The lines of a seed list read from `in` (blank lines skipped); errors
/// name the line.
SeedFeed SeedFromList(std::FILE* in);
/// Every regular file below `root` (names beginning with "." and their
/// folders, symbolic links and special files are left out), hashed, with its
/// path relative to `root`; a folder or file that cannot be read is an error.
SeedFeed SeedFromTree(const std::string& root);

struct SeedTarget {
  /// The id of an existing bucket, or the name of a bucket of the
  /// environment (made when missing).
  std::string bucket;
  /// The environment of a bucket given by name; empty: the default
  /// environment made by init.
  std::string environment_id;
  /// The user recorded as the entries' last modifier.
  std::string user_name = "developer";
};

struct SeedResult {
  std::string bucket_id;
  bool bucket_created = false;
  int64_t entries = 0;
};

/// Adds the entries of `feed` to the target bucket in one transaction, each
/// with one complete version (hash, size, type as given). A path that the
/// bucket (or the feed) already holds, a malformed entry or a failing feed
/// leaves the database as it was.
ork::Result<SeedResult> SeedBucket(Store& store, const SeedTarget& target, const SeedFeed& feed);

}  // namespace ork::devserver
