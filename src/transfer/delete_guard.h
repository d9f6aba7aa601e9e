// The guard against a mirroring run that would delete too much: a build
// step that produced nothing, or a mistyped folder, must not empty a
// bucket (or a local folder). The limit is a count or a percentage of the
// entries listed; the plan is checked against it before anything changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ork::transfer {

/// The variable that gives the limit when no option does.
inline constexpr const char* kMaxDeleteVariable = "ORK_MAX_DELETE";

/// At most `value` deletions, or `value` percent of the entries listed.
struct DeleteLimit {
  int64_t value = 0;
  bool percent = false;

  /// The number of deletions allowed when `listed` entries were listed
  /// (a percentage rounds down).
  size_t Allowed(size_t listed) const;
  bool operator==(const DeleteLimit&) const = default;
};

/// "N" or "N%": N decimal digits only; a percentage at most 100.
Result<DeleteLimit> ParseDeleteLimit(std::string_view text);

/// The limit in force: `option` when given, else `variable` (the value of
/// ORK_MAX_DELETE, null when unset) when not empty, else none. A malformed
/// variable is an error that names it.
Result<std::optional<DeleteLimit>> EffectiveDeleteLimit(const std::optional<std::string>& option,
                                                        const char* variable);

/// The refusal when `deletes` of `listed` entries exceed `limit`:
/// "Error! Refusing to delete D of L entries (limit N); nothing was changed".
std::optional<std::string> DeleteRefusal(size_t deletes, size_t listed,
                                         const std::optional<DeleteLimit>& limit);

/// What a mirroring run deletes, and which side it mirrors: a sync deletes
/// entries to match a folder, a pull local files to match a listing.
enum class DeleteSide : uint8_t { kEntries, kLocalFiles };

/// The refusal of a run that would delete `deletes` (at least one) and keep
/// or add nothing (`kept` is 0): the side it mirrors is empty, which is far
/// more often a failed build step or a service in trouble than a wish.
/// None when a limit is in force (the limit then decides):
/// "Error! Refusing to delete all N entries: the folder has nothing to
/// keep; give --max-delete N to allow it; nothing was changed".
std::optional<std::string> EmptySideRefusal(size_t deletes, size_t kept, DeleteSide side,
                                            const std::optional<DeleteLimit>& limit);

}  // namespace ork::transfer
