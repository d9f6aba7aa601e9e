/*
 * Builds, reads and compares compact listing entries. The constructor passes each id and the hash
 * through `Set`, which stores the field as 16 bytes or as arena text and records which in
 * `kinds_`. That tag decides which member of the union may be read, so `Get`, `Same`, `HashIs` and
 * `EntryIdBefore` all consult it first. `Pack` and `Unpack` must stay exact inverses, because
 * comparisons work on the kept form and never rebuild the text.
 */
#include "transfer/remote_entry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

// With 8-byte pointers the fields fill this exactly: 48 bytes of values, 8 of size, 8 of path
// pointer, 4 of path length, 3 of kinds and 1 of flags. One more field breaks the build.
static_assert(sizeof(ork::transfer::RemoteEntry) <= 72, "a listing holds a million of these");

namespace ork::transfer {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: it is kept as text
}

// The 16 bytes of 32 lower-case hexadecimal digits, with "-" where `dashes`
// says (a UUID's 8-4-4-4-12 form), or nothing when `text` is not of that form.
std::optional<std::array<uint8_t, 16>> Pack(std::string_view text, bool dashes) {
  static constexpr size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != (dashes ? 36u : 32u)) return std::nullopt;
  std::array<uint8_t, 16> out{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (dashes && std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = HexDigit(text[i]);
    if (v < 0) return std::nullopt;
    // The first digit of a pair is the high half: "3c" gives 0x30, then 0x3c. `digit` skips
    // dashes, so 36 characters still make 32 digits and the index stays below 16.
    out[digit / 2] = static_cast<uint8_t>(out[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  return out;
}

std::string Unpack(const std::array<uint8_t, 16>& bytes, bool dashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Bytes 4, 6, 8 and 10 start at text positions 8, 13, 18 and 23 once earlier dashes are
    // counted, matching `kDashes`.
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

RemoteEntry::RemoteEntry(TextArena& texts, std::string_view path, std::string_view entryid,
                         std::string_view versionid, std::optional<std::string_view> hash,
                         std::optional<int64_t> size, bool complete, bool path_kept,
                         std::optional<std::string_view> type)
    : size_(size.value_or(0)),
      flags_(static_cast<uint8_t>((size ? kHasSize : 0) | (complete ? kComplete : 0) |
                                  (type ? kHasType : 0))) {
  // Must come before the length is narrowed to 32 bits below, which would silently shorten the
  // path.
  if (path.size() >= UINT32_MAX) throw std::length_error("a path of 4 GiB");
  // A type follows the path, ended by a NUL (a type holding one ends there).
  const std::string_view kept =
      type ? texts.Keep(path, std::string(1, '\0') + std::string(*type) + '\0')
                 .substr(0, path.size())
      : path_kept ? path
                  : texts.Keep(path);
  path_ = kept.data();
  path_size_ = static_cast<uint32_t>(kept.size());
  Set(texts, kEntryId, entryid);
  Set(texts, kVersionId, versionid);
  Set(texts, kHash, hash);
}

std::optional<std::string_view> RemoteEntry::Type() const {
  if ((flags_ & kHasType) == 0) return std::nullopt;
  // Skips the NUL after the path and reads up to the next one: for "css/a.css" (9 bytes) the type
  // starts at offset 10. Without the flag those bytes need not belong to this entry.
  return std::string_view(path_ + path_size_ + 1);
}

RemoteEntry RemoteEntry::FromRelease(TextArena& texts, const api::Releaseentry& e) {
  return RemoteEntry(texts, e.Path.value_or(""), e.Entryid, e.Versionid, e.ContentHash,
                     e.ContentSize, e.Complete);
}

void RemoteEntry::Set(TextArena& texts, Field field, std::optional<std::string_view> value) {
  Value& v = values_[field];
  Kind& kind = kinds_[field];
  v = Value();
  if (!value) {
    kind = Kind::kAbsent;
  } else if (value->empty()) {
    // Kept apart from kAbsent so that an empty hash reads back as "" and a missing one as nullopt.
    kind = Kind::kEmpty;
  } else if (auto packed = Pack(*value, Dashed(field))) {
    v.bytes = *packed;
    kind = Kind::kPacked;
  } else {
    v.text = texts.Keep(*value);
    kind = Kind::kText;
  }
}

std::optional<std::string> RemoteEntry::Get(Field field) const {
  switch (kinds_[field]) {
    case Kind::kAbsent:
      return std::nullopt;
    case Kind::kEmpty:
      return std::string();
    case Kind::kPacked:
      return Unpack(values_[field].bytes, Dashed(field));
    case Kind::kText:
      return std::string(values_[field].text);
  }
  return std::nullopt;
}

bool RemoteEntry::Same(Field field, const RemoteEntry& other) const {
  // `Set` picks the kind from the field and text alone, so different kinds always mean different
  // values.
  if (kinds_[field] != other.kinds_[field]) return false;
  switch (kinds_[field]) {
    case Kind::kPacked:
      return values_[field].bytes == other.values_[field].bytes;
    case Kind::kText:
      return values_[field].text == other.values_[field].text;
    default:
      return true;
  }
}

// The dereference relies on ids never being kAbsent: the constructor always passes them a value,
// and a default entry starts them as kEmpty.
std::string RemoteEntry::EntryId() const { return *Get(kEntryId); }
std::string RemoteEntry::VersionId() const { return *Get(kVersionId); }
std::optional<std::string> RemoteEntry::Hash() const { return Get(kHash); }

bool RemoteEntry::HashIs(std::string_view hex) const {
  switch (kinds_[kHash]) {
    case Kind::kAbsent:
      return false;
    case Kind::kEmpty:
      return hex.empty();
    case Kind::kPacked: {
      // Text that does not pack, such as an upper-case hash, cannot equal a packed one.
      auto packed = Pack(hex, false);
      return packed && *packed == values_[kHash].bytes;
    }
    case Kind::kText:
      return values_[kHash].text == hex;
  }
  return false;
}

bool RemoteEntry::SameEntryId(const RemoteEntry& other) const { return Same(kEntryId, other); }

bool RemoteEntry::EntryIdBefore(const RemoteEntry& other) const {
  auto key = [](const RemoteEntry& e) {
    const Value& v = e.values_[kEntryId];
    const Kind kind = e.kinds_[kEntryId];
    // The member not in use is replaced by a constant, so the union is read only as its kind
    // allows. Kind sorts first: the id "1", kept as text, comes after every packed UUID.
    return std::make_tuple(kind, kind == Kind::kPacked ? v.bytes : std::array<uint8_t, 16>{},
                           kind == Kind::kText ? v.text : std::string_view());
  };
  return key(*this) < key(other);
}

bool RemoteEntry::operator==(const RemoteEntry& other) const {
  // Comparing `flags_` makes completeness count, and whether a type was kept.
  return Path() == other.Path() && Size() == other.Size() && flags_ == other.flags_ &&
         Same(kEntryId, other) && Same(kVersionId, other) && Same(kHash, other);
}

}  // namespace ork::transfer
