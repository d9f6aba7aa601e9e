// Semantic Versioning 2.0.0: strict parsing and precedence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ork {

/// A parsed version: MAJOR.MINOR.PATCH[-prerelease][+build].
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  ///< dot-separated identifiers
  std::vector<std::string> build;       ///< dot-separated identifiers

  /// Parses `text` strictly (no leading "v", no leading zeros in numeric
  /// identifiers, no empty identifiers, only [0-9A-Za-z-] in identifiers).
  static Result<SemVer> Parse(std::string_view text);

  /// The canonical text.
  std::string String() const;
};

/// Precedence: negative when a < b, 0 when equal, positive when a > b.
/// Build metadata is ignored.
int CompareSemVer(const SemVer& a, const SemVer& b);

inline bool operator<(const SemVer& a, const SemVer& b) { return CompareSemVer(a, b) < 0; }

}  // namespace ork
