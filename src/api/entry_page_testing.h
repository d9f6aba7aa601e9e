// For tests and the fuzz target: the fast page reader checked against the
// record decoder on the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/entry_page.h"
#include "api/json_value.h"
#include "api/operations.h"
#include "api/records.h"

namespace ork::api::testing {

/// Why the fast reader's answer for `text` differs from the record
/// decoder's, or "" when it agrees: where it reads a page, the record
/// decoder (as a list response decodes its body) must read it too, into
/// entries with the same facts.
inline std::string EntryPageDisagreement(std::string_view text) {
  const auto fast = ReadEntryFacts(text);
  if (!fast) return "";  // left to the record decoder: nothing to agree on
  auto node = ParseJson(text, /*allow_trailing=*/true);
  if (!node) return "read a page the record decoder refuses: " + node.error().Text();
  std::vector<Entry> records;
  if (ork::Error err = detail::Decode(records, *node)) {
    return "read a page the record decoder refuses: " + err.Text();
  }
  if (records.size() != fast->size()) {
    return "read " + std::to_string(fast->size()) + " entries, the record decoder " +
           std::to_string(records.size());
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const Entry& r = records[i];
    const EntryFacts& f = (*fast)[i];
    const bool same = r.Path == (f.path ? std::optional<std::string>(*f.path) : std::nullopt) &&
                      r.Entryid == f.entryid && r.CurrentVersionid == f.current_versionid &&
                      r.ContentHash == (f.content_hash ? std::optional<std::string>(*f.content_hash)
                                                       : std::nullopt) &&
                      r.ContentSize == f.content_size && r.Complete == f.complete;
    if (!same) return "entry " + std::to_string(i) + " differs from the record " + r.GoString();
  }
  return "";
}

}  // namespace ork::api::testing
