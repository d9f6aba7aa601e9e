// Test faults: the next N requests whose method and path match answer a
// chosen status, headers and body, wait, drop the connection, ignore Range,
// stall or cut short an answer after its first bytes, add bytes past its
// end, or carry changed headers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace ork::devserver {

/// A regular expression over a request path (RE2 syntax; the whole path
/// must match), matched in time linear in the path for any pattern, so that
/// no pattern can hold a server thread. Patterns are at most 512 bytes.
class PathRegex {
 public:
  /// The compiled pattern, or why it is not one.
  static ork::Result<std::shared_ptr<const PathRegex>> Compile(const std::string& pattern);
  ~PathRegex();
  bool Matches(const std::string& path) const;

 private:
  explicit PathRegex(std::unique_ptr<const re2::RE2> re);
  std::unique_ptr<const re2::RE2> re_;
};

/// A shell glob over a whole path ("*" crosses "/", "?", "[...]" with "!"
/// or "^", "\" escapes), matched without exponential backtracking. This is
/// the fault matcher's own rule, not the client's file glob: its "*" crosses
/// "/" on purpose ("*/content").
bool GlobMatches(const std::string& pattern, const std::string& path);

struct Fault {
  enum class Action {
    kRespond,
    kDelay,
    kDrop,
    kIgnoreRange,
    kStall,
    kTruncate,
    kExtraBytes,
    kHeaders
  };
  std::string id;
  std::string method;      ///< "*" or an HTTP method
  std::string path_glob;   ///< shell glob over the request path ("*" crosses "/")
  std::string path_regex;  ///< alternatively a regular expression (whole path), see PathRegex
  std::shared_ptr<const PathRegex> regex;
  Action action = Action::kRespond;
  int remaining = 1;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;  ///< wait first; with kStall, how long the answer is held
  /// kStall, kTruncate: body bytes sent before the answer stalls or ends
  /// short; kExtraBytes: bytes sent past the real answer's end
  int64_t stall_bytes = 0;
  /// Headers set on the answer (respond), or replacing the real answer's
  /// headers of the same names (every other action that answers)
  std::vector<std::pair<std::string, std::string>> headers;
  int hits = 0;
};

class FaultInjector {
 public:
  /// Adds a fault described by a JSON object; returns its id.
  ork::Result<std::string> Add(const std::string& text);
  /// Consumes one use of the first fault matching the request, if any.
  std::optional<Fault> Take(const std::string& method, const std::string& path);
  /// All faults (with their remaining counts and hits) as a JSON array.
  std::string ListJson();
  void Reset();

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;
  int next_id_ = 1;
};

}  // namespace ork::devserver
