// A page of a bucket's entry list read straight from its JSON text into
// the few facts a sync, verify or pull keeps of each entry, without the
// tree of values and the full records the general decoder builds on the
// way (at a million entries that way costs most of a run's CPU).
//
// It reads only pages it is sure of and leaves every other page to the
// record decoder: whatever it accepts, the record decoder accepts too and
// gives the same facts, so what a run sees never depends on which of the
// two read a page. A page it is not sure of (text with an escape, a null
// in the list, nesting deeper than a few levels, malformed JSON, a value
// of the wrong kind) costs only the time of a second reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ork::api {

/// What an entry record's text says of the fields a listing is kept for.
/// The texts are views into the page's text.
struct EntryFacts {
  std::optional<std::string_view> path;          ///< "path"; absent when missing or null
  std::string_view entryid;                      ///< "entryid"; empty when missing or null
  std::string_view current_versionid;            ///< "current_versionid"; likewise
  std::optional<std::string_view> content_hash;  ///< "content_hash"
  std::optional<int64_t> content_size;           ///< "content_size"
  bool complete = false;                         ///< "complete"; false when missing or null
  std::optional<std::string_view> content_type;  ///< "content_type"
};

/// The entries of a page (a JSON array of entry records, text after it
/// ignored as the record decoder does), or nothing when the page is one to
/// leave to the record decoder.
std::optional<std::vector<EntryFacts>> ReadEntryFacts(std::string_view text);

}  // namespace ork::api
