// What a sync, verify or pull keeps of each remote entry: enough to
// match, compare, fetch, delete and name its version in a release.
//
// A listing of a million entries is held whole, so an entry is kept small:
// its ids and content hash are kept as their 16 bytes when they have their
// usual form (a UUID in lower case, 32 lower-case hexadecimal digits), and
// as the text the service sent otherwise. Either way each reads back as
// exactly that text, and texts compare exactly: an upper-case hash never
// equals the lower-case one a local file has.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/entry_page.h"
#include "api/records.h"

namespace ork::transfer {

class RemoteEntry {
 public:
  RemoteEntry() = default;
  RemoteEntry(std::string path, std::string_view entryid, std::string_view versionid,
              std::optional<std::string_view> hash, std::optional<int64_t> size, bool complete);
  RemoteEntry(const RemoteEntry& other);
  RemoteEntry& operator=(const RemoteEntry& other);
  RemoteEntry(RemoteEntry&&) noexcept = default;
  RemoteEntry& operator=(RemoteEntry&&) noexcept = default;
  ~RemoteEntry();

  static RemoteEntry From(api::Entry&& e);
  /// The same, from what the fast page reader found.
  static RemoteEntry From(const api::EntryFacts& e);
  /// A release's entry, at the version the release holds.
  static RemoteEntry FromRelease(api::Releaseentry&& e);

  std::string path;  ///< empty when the service sent none
  std::optional<int64_t> size;
  bool complete = false;

  std::string EntryId() const;
  std::string VersionId() const;
  std::optional<std::string> Hash() const;
  bool HasHash() const { return hash_.kind != Kind::kAbsent; }
  /// True when the entry's hash is exactly the text `hex`.
  bool HashIs(std::string_view hex) const;
  void SetEntryId(std::string_view id);
  void SetVersionId(std::string_view id);
  void SetHash(std::optional<std::string_view> hash);

  /// True when both have the same entry id (as text).
  bool SameEntryId(const RemoteEntry& other) const;
  /// Orders entries by their entry ids' kept form: not the order of the
  /// texts, but equal ids are next to each other.
  bool EntryIdBefore(const RemoteEntry& other) const;

  bool operator==(const RemoteEntry& other) const;

 private:
  enum class Kind : uint8_t { kEmpty, kPacked, kText, kAbsent };
  enum class Form : uint8_t { kUuid, kHex };
  // One text: its 16 bytes (kPacked), or the text sent, kept in texts_.
  struct Packed {
    std::array<uint8_t, 16> bytes{};
    Kind kind = Kind::kEmpty;
  };
  struct Texts {
    std::string entryid, versionid, hash;
  };

  void Set(Packed& field, std::string Texts::*text, Form form,
           std::optional<std::string_view> value);
  std::optional<std::string> Get(const Packed& field, std::string Texts::*text, Form form) const;
  std::string_view TextOf(const Packed& field, std::string Texts::*text) const;

  Packed entryid_, versionid_;
  Packed hash_{{}, Kind::kAbsent};
  std::unique_ptr<Texts> texts_;  ///< only when some text is not of its usual form
};

}  // namespace ork::transfer
