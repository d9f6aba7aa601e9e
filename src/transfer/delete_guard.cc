/*
 * Decides whether a mirroring run may delete as much as it plans to. A limit text, from the option
 * or else from the variable, is parsed into a DeleteLimit; DeleteRefusal turns that limit into a
 * count for the listing at hand and compares the plan with it. EmptySideRefusal covers the run
 * without a limit, which DeleteRefusal lets pass. Both give the message to show, or nothing when
 * the run may go on, and change nothing themselves, so they have to be asked before the first
 * deletion.
 */
#include "transfer/delete_guard.h"

#include <limits>

#include "util/integer.h"
#include "util/terminal_text.h"

namespace ork::transfer {

size_t DeleteLimit::Allowed(size_t listed) const {
  const auto v = static_cast<uint64_t>(value);
  // A count that size_t cannot hold allows the whole listing; the cast alone could wrap it to a
  // small limit.
  if (!percent) return v > std::numeric_limits<size_t>::max() ? listed : static_cast<size_t>(v);
  // value <= 100, so listed * value stays far from overflow for any listing.
  return static_cast<size_t>(static_cast<unsigned __int128>(listed) * v / 100);
}

Result<DeleteLimit> ParseDeleteLimit(std::string_view text) {
  auto bad = [](const char* why) { return Error::New(why); };
  DeleteLimit limit;
  std::string_view digits = text;
  // One sign is taken off and no more, so "10%%" leaves "10%", which is not a number.
  if (digits.ends_with('%')) {
    limit.percent = true;
    digits.remove_suffix(1);
  }
  const ParsedInteger n = ReadInt64(digits, {.minus = false});
  if (n.problem == IntegerProblem::kSyntax) {
    return bad("want a whole number of entries, or a percentage such as 10%");
  }
  if (n.problem == IntegerProblem::kRange) return bad("the number is too large");
  limit.value = n.value;
  if (limit.percent && limit.value > 100) return bad("a percentage is at most 100%");
  return limit;
}

Result<std::optional<DeleteLimit>> EffectiveDeleteLimit(const std::optional<std::string>& option,
                                                        const char* variable) {
  // A malformed option is an error at once; it does not fall back to the variable.
  if (option) {
    auto limit = ParseDeleteLimit(*option);
    if (!limit) return limit.error();
    return std::optional<DeleteLimit>(*limit);
  }
  if (variable == nullptr || *variable == '\0') return std::optional<DeleteLimit>();
  auto limit = ParseDeleteLimit(variable);
  if (!limit) {
    return Wrap(limit.error(),
                std::string("Error! ") + kMaxDeleteVariable + "=\"" + OneLine(variable) + "\": ");
  }
  return std::optional<DeleteLimit>(*limit);
}

std::optional<std::string> DeleteRefusal(size_t deletes, size_t listed,
                                         const std::optional<DeleteLimit>& limit) {
  if (!limit) return std::nullopt;
  const size_t allowed = limit->Allowed(listed);
  if (deletes <= allowed) return std::nullopt;
  return "Error! Refusing to delete " + std::to_string(deletes) + " of " + std::to_string(listed) +
         " entries (limit " + std::to_string(allowed) + "); nothing was changed";
}

std::optional<std::string> EmptySideRefusal(size_t deletes, size_t kept, DeleteSide side,
                                            const std::optional<DeleteLimit>& limit) {
  if (limit || deletes == 0 || kept != 0) return std::nullopt;
  const bool entries = side == DeleteSide::kEntries;
  const bool one = deletes == 1;
  const char* what = entries ? (one ? "entry" : "entries") : (one ? "local file" : "local files");
  const std::string n = std::to_string(deletes);
  return "Error! Refusing to delete all " + n + " " + what + ": the " +
         (entries ? "folder" : "listing") + " has nothing to keep; give --max-delete " + n +
         " to allow it; nothing was changed";
}

}  // namespace ork::transfer
