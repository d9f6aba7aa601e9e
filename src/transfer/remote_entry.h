// What a sync, verify or pull keeps of each remote entry: enough to
// match, compare, fetch, delete and name its version in a release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/entry_page.h"
#include "api/records.h"

namespace ork::transfer {

struct RemoteEntry {
  std::string path;  ///< empty when the service sent none
  std::string entryid;
  std::string versionid;
  std::optional<std::string> hash;
  std::optional<int64_t> size;
  bool complete = false;

  static RemoteEntry From(api::Entry&& e);
  /// The same, from what the fast page reader found.
  static RemoteEntry From(const api::EntryFacts& e);
  /// A release's entry, at the version the release holds.
  static RemoteEntry FromRelease(api::Releaseentry&& e);
  /// The entry record the update job compares the file with.
  api::Entry ToEntry() const;
  bool operator==(const RemoteEntry&) const = default;
};

}  // namespace ork::transfer
