#include "transfer/remote_entry.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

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
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

RemoteEntry::RemoteEntry(std::string path, std::string_view entryid, std::string_view versionid,
                         std::optional<std::string_view> hash, std::optional<int64_t> size,
                         bool complete)
    : path(std::move(path)), size(size), complete(complete) {
  SetEntryId(entryid);
  SetVersionId(versionid);
  SetHash(hash);
}

RemoteEntry::RemoteEntry(const RemoteEntry& other)
    : path(other.path),
      size(other.size),
      complete(other.complete),
      entryid_(other.entryid_),
      versionid_(other.versionid_),
      hash_(other.hash_),
      texts_(other.texts_ ? std::make_unique<Texts>(*other.texts_) : nullptr) {}

RemoteEntry& RemoteEntry::operator=(const RemoteEntry& other) {
  if (this != &other) *this = RemoteEntry(other);
  return *this;
}

RemoteEntry::~RemoteEntry() = default;

RemoteEntry RemoteEntry::From(api::Entry&& e) {
  return RemoteEntry(e.Path.value_or(""), e.Entryid, e.CurrentVersionid, e.ContentHash,
                     e.ContentSize, e.Complete);
}

RemoteEntry RemoteEntry::From(const api::EntryFacts& e) {
  return RemoteEntry(std::string(e.path.value_or("")), e.entryid, e.current_versionid,
                     e.content_hash, e.content_size, e.complete);
}

RemoteEntry RemoteEntry::FromRelease(api::Releaseentry&& e) {
  return RemoteEntry(e.Path.value_or(""), e.Entryid, e.Versionid, e.ContentHash, e.ContentSize,
                     e.Complete);
}

void RemoteEntry::Set(Packed& field, std::string Texts::*text, Form form,
                      std::optional<std::string_view> value) {
  if (texts_) (*texts_).*text = std::string();
  if (!value) {
    field = Packed{{}, Kind::kAbsent};
  } else if (value->empty()) {
    field = Packed{{}, Kind::kEmpty};
  } else if (auto packed = Pack(*value, form == Form::kUuid)) {
    field = Packed{*packed, Kind::kPacked};
  } else {
    if (!texts_) texts_ = std::make_unique<Texts>();
    (*texts_).*text = std::string(*value);
    field = Packed{{}, Kind::kText};
  }
}

std::optional<std::string> RemoteEntry::Get(const Packed& field, std::string Texts::*text,
                                            Form form) const {
  switch (field.kind) {
    case Kind::kAbsent:
      return std::nullopt;
    case Kind::kEmpty:
      return std::string();
    case Kind::kPacked:
      return Unpack(field.bytes, form == Form::kUuid);
    case Kind::kText:
      return (*texts_).*text;
  }
  return std::nullopt;
}

std::string_view RemoteEntry::TextOf(const Packed& field, std::string Texts::*text) const {
  return field.kind == Kind::kText ? std::string_view((*texts_).*text) : std::string_view();
}

std::string RemoteEntry::EntryId() const { return *Get(entryid_, &Texts::entryid, Form::kUuid); }
std::string RemoteEntry::VersionId() const {
  return *Get(versionid_, &Texts::versionid, Form::kUuid);
}
std::optional<std::string> RemoteEntry::Hash() const {
  return Get(hash_, &Texts::hash, Form::kHex);
}

void RemoteEntry::SetEntryId(std::string_view id) {
  Set(entryid_, &Texts::entryid, Form::kUuid, id);
}
void RemoteEntry::SetVersionId(std::string_view id) {
  Set(versionid_, &Texts::versionid, Form::kUuid, id);
}
void RemoteEntry::SetHash(std::optional<std::string_view> hash) {
  Set(hash_, &Texts::hash, Form::kHex, hash);
}

bool RemoteEntry::HashIs(std::string_view hex) const {
  switch (hash_.kind) {
    case Kind::kAbsent:
      return false;
    case Kind::kEmpty:
      return hex.empty();
    case Kind::kPacked: {
      auto packed = Pack(hex, false);
      return packed && *packed == hash_.bytes;
    }
    case Kind::kText:
      return texts_->hash == hex;
  }
  return false;
}

bool RemoteEntry::SameEntryId(const RemoteEntry& other) const {
  return entryid_.kind == other.entryid_.kind && entryid_.bytes == other.entryid_.bytes &&
         TextOf(entryid_, &Texts::entryid) == other.TextOf(other.entryid_, &Texts::entryid);
}

bool RemoteEntry::EntryIdBefore(const RemoteEntry& other) const {
  return std::make_tuple(entryid_.kind, entryid_.bytes, TextOf(entryid_, &Texts::entryid)) <
         std::make_tuple(other.entryid_.kind, other.entryid_.bytes,
                         other.TextOf(other.entryid_, &Texts::entryid));
}

bool RemoteEntry::operator==(const RemoteEntry& other) const {
  auto same = [&](const Packed& a, const Packed& b, std::string Texts::*text) {
    return a.kind == b.kind && a.bytes == b.bytes && TextOf(a, text) == other.TextOf(b, text);
  };
  return path == other.path && size == other.size && complete == other.complete &&
         same(entryid_, other.entryid_, &Texts::entryid) &&
         same(versionid_, other.versionid_, &Texts::versionid) &&
         same(hash_, other.hash_, &Texts::hash);
}

}  // namespace ork::transfer
