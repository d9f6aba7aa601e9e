// What a sync, verify or pull keeps of each remote entry: enough to
// match, compare, fetch, delete and name its version in a release.
//
// A listing of a million entries is held whole, so an entry is kept small:
// its ids and content hash are kept as their 16 bytes when they have their
// usual form (a UUID in lower case, 32 lower-case hexadecimal digits), and
// as the text the service sent otherwise. Either way each reads back as
// exactly that text, and texts compare exactly: an upper-case hash never
// equals the lower-case one a local file has.
//
// An entry owns no text: its path and any text kept as sent live in a
// TextArena (a RemoteListing's), which must outlive it. Entries copy as
// plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "util/text_arena.h"

namespace ork::transfer {

class RemoteEntry {
 public:
  RemoteEntry() = default;
  /// The texts not kept as bytes go to `texts`, the path too unless it is
  /// given as already kept (`path_kept`: a view that outlives the entry).
  /// With `type`, the entry's content type is kept too (after the path, so
  /// the path is then always copied).
  RemoteEntry(TextArena& texts, std::string_view path, std::string_view entryid,
              std::string_view versionid, std::optional<std::string_view> hash,
              std::optional<int64_t> size, bool complete, bool path_kept = false,
              std::optional<std::string_view> type = std::nullopt);

  /// A release's entry, at the version the release holds.
  static RemoteEntry FromRelease(TextArena& texts, const api::Releaseentry& e);

  /// Empty when the service sent none.
  std::string_view Path() const { return {path_, path_size_}; }
  bool Complete() const { return (flags_ & kComplete) != 0; }
  /// The content type, when the listing kept types and the service sent one.
  std::optional<std::string_view> Type() const;
  std::optional<int64_t> Size() const {
    return (flags_ & kHasSize) != 0 ? std::optional<int64_t>(size_) : std::nullopt;
  }
  std::string EntryId() const;
  std::string VersionId() const;
  std::optional<std::string> Hash() const;
  bool HasHash() const { return kinds_[kHash] != Kind::kAbsent; }
  /// True when the entry's hash is exactly the text `hex`.
  bool HashIs(std::string_view hex) const;

  /// True when both have the same entry id (as text).
  bool SameEntryId(const RemoteEntry& other) const;
  /// Orders entries by their entry ids' kept form: not the order of the
  /// texts, but equal ids are next to each other.
  bool EntryIdBefore(const RemoteEntry& other) const;

  bool operator==(const RemoteEntry& other) const;

 private:
  enum Field : uint8_t { kEntryId, kVersionId, kHash, kFields };
  enum class Kind : uint8_t { kEmpty, kPacked, kText, kAbsent };
  // One field's value: its 16 bytes (kPacked) or its text as sent (kText).
  union Value {
    Value() : bytes{} {}
    std::array<uint8_t, 16> bytes;
    std::string_view text;
  };

  // Ids are UUIDs (with dashes), the hash is plain hexadecimal digits.
  static bool Dashed(Field field) { return field != kHash; }
  void Set(TextArena& texts, Field field, std::optional<std::string_view> value);
  std::optional<std::string> Get(Field field) const;
  bool Same(Field field, const RemoteEntry& other) const;

  enum Flag : uint8_t { kHasSize = 1, kComplete = 2, kHasType = 4 };

  // 72 bytes: the path as a pointer and a 32-bit size, the flags in a byte.
  Value values_[kFields];
  int64_t size_ = 0;
  const char* path_ = nullptr;
  uint32_t path_size_ = 0;
  Kind kinds_[kFields] = {Kind::kEmpty, Kind::kEmpty, Kind::kAbsent};
  uint8_t flags_ = 0;
};

/// A listing as the sync, verify and pull keep it: the entries in the
/// service's order and the texts they point at (paths found in a walk that
/// was offered to the listing point at the walk's texts instead).
struct RemoteListing {
  TextArena texts;
  std::vector<RemoteEntry> entries;
};

}  // namespace ork::transfer
