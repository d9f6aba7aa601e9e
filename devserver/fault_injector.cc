/*
 * Turns JSON descriptions of faults into rules and hands them out to requests that match. Add
 * parses and checks a description, compiles its regular expression if it has one, and appends the
 * rule to a list; Take walks that list in insertion order and spends one use of the first rule
 * that fits. ListJson and Reset report and empty the same list, and one mutex guards it together
 * with the id counter. A rule selects paths either by PathRegex or by GlobMatches, never both.
 * Carrying out the chosen action is left to the caller of Take.
 */
#include "fault_injector.h"

#include <re2/re2.h>

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "api_error.h"

namespace ork::devserver {
namespace {

// The limits below are repeated as plain numbers in Add's error texts (120000, 1048576, 16), so a
// change here needs the same change there.
constexpr int kMaxDelayMs = 120000;
constexpr int64_t kMaxExtraBytes = int64_t{1} << 20;
constexpr size_t kMaxHeaders = 16;

// A header name is a token and a value holds no line break or NUL, so no
// fault can split the answer's head.
bool HeaderNameOk(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    // Rejects control characters and space (up to 0x20), DEL and every non-ASCII byte, and the
    // colon that would end the name early.
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}
bool HeaderValueOk(const std::string& value) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would stop after "\n".
  return value.size() <= 8192 && value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// These spellings mirror the ones Add accepts, so a new action has to be entered in both places.
const char* ActionName(Fault::Action a) {
  switch (a) {
    case Fault::Action::kRespond:
      return "respond";
    case Fault::Action::kDelay:
      return "delay";
    case Fault::Action::kDrop:
      return "drop";
    case Fault::Action::kIgnoreRange:
      return "ignore_range";
    case Fault::Action::kStall:
      return "stall";
    case Fault::Action::kTruncate:
      return "truncate";
    case Fault::Action::kExtraBytes:
      return "extra_bytes";
    case Fault::Action::kHeaders:
      return "headers";
  }
  return "respond";
}

// Patterns stay short; RE2 matches in time linear in the path whatever the
// pattern, and its memory per pattern is bounded by max_mem.
constexpr size_t kMaxPatternLength = 512;
constexpr int64_t kMaxProgramMemory = 1 << 20;

nlohmann::json HeadersJson(const std::vector<std::pair<std::string, std::string>>& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

}  // namespace

PathRegex::PathRegex(std::unique_ptr<const re2::RE2> re) : re_(std::move(re)) {}
// Defined here because the header only forward-declares RE2, and unique_ptr needs the complete
// type to delete it.
PathRegex::~PathRegex() = default;

ork::Result<std::shared_ptr<const PathRegex>> PathRegex::Compile(const std::string& pattern) {
  if (pattern.size() > kMaxPatternLength) {
    return ork::Error::New("path_regex: longer than " + std::to_string(kMaxPatternLength) +
                           " characters");
  }
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);  // a path is bytes
  options.set_log_errors(false);
  options.set_max_mem(kMaxProgramMemory);
  auto re = std::make_unique<const re2::RE2>(pattern, options);
  // A bad pattern does not throw: RE2 records the failure, including a program that outgrows
  // max_mem, and it must be checked before any match.
  if (!re->ok()) return ork::Error::New("path_regex: " + re->error());
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<const PathRegex>(new PathRegex(std::move(re)));
}

bool PathRegex::Matches(const std::string& path) const { return re2::RE2::FullMatch(path, *re_); }

// Greedy "*" with a single resume point: when a later part fails, only the
// last "*" takes one more character, which is enough for globs (every other
// element matches exactly one character) and keeps the work at most the
// pattern length times the path length.
bool GlobMatches(const std::string& pattern, const std::string& path) {
  // One element at pattern[*pi]: does it take `c`? Advances *pi past it.
  auto element = [&](size_t* pi, unsigned char c) {
    size_t i = *pi;
    if (pattern[i] == '?') {
      *pi = i + 1;
      return true;
    }
    // A backslash that ends the pattern has nothing to escape and falls through to the literal
    // comparison at the bottom.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      *pi = i + 2;
      return static_cast<unsigned char>(pattern[i + 1]) == c;
    }
    if (pattern[i] == '[') {
      size_t j = i + 1;
      bool negate = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
      if (negate) ++j;
      bool hit = false;
      bool first = true;
      // A "]" in first place, also right after "!" or "^", is a member and does not close the
      // class: "[]a]" takes "]" or "a".
      while (j < pattern.size() && (first || pattern[j] != ']')) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(pattern[j]);
        // A "-" just before the closing "]" is literal, so "[a-]" takes "a" or "-". A range with
        // its ends reversed takes nothing.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hit = hit || (c >= lo && c <= static_cast<unsigned char>(pattern[j + 2]));
          j += 3;
        } else {
          hit = hit || c == lo;
          ++j;
        }
      }
      if (j < pattern.size()) {  // a closed class
        *pi = j + 1;
        return hit != negate;
      }
      // "[" without "]" is an ordinary character.
    }
    *pi = i + 1;
    return static_cast<unsigned char>(pattern[i]) == c;
  };
  size_t p = 0, s = 0;
  size_t star = std::string::npos, resume = 0;
  while (s < path.size()) {
    // Tested before element(), which would treat "*" as an ordinary character. An escaped star
    // starts with the backslash and so does not land here.
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = s;
      continue;
    }
    size_t next = p;
    if (p < pattern.size() && element(&next, static_cast<unsigned char>(path[s]))) {
      p = next;
      ++s;
      continue;
    }
    // Reached on a mismatch and also when the pattern is used up with path left over. Without an
    // earlier star there is nothing to retry.
    if (star == std::string::npos) return false;
    // For "*ab" on "aab", the star first takes nothing, "a" matches and "b" fails on the second
    // "a"; resume becomes 1, the star now covers one "a", and "ab" matches the rest.
    p = star;
    s = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

ork::Result<std::string> FaultInjector::Add(const std::string& text) {
  using nlohmann::json;
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return BadRequest("fault must be a JSON object");
  Fault f;
  // An absent key gives the default, but a key of the wrong type makes value() throw; the catch
  // below turns that into a bad request.
  try {
    f.method = j.value("method", std::string("*"));
    f.path_glob = j.value("path", std::string());
    f.path_regex = j.value("path_regex", std::string());
    std::string action = j.value("action", std::string("respond"));
    f.remaining = j.value("count", 1);
    f.status = j.value("status", 500);
    f.body = j.value("body", std::string());
    f.content_type = j.value("content_type", std::string("application/json"));
    f.delay_ms = j.value("delay_ms", 0);
    f.stall_bytes = j.value("bytes", int64_t{0});
    if (j.contains("headers")) {
      const json& h = j.at("headers");
      if (!h.is_object()) return BadRequest("headers must be an object of texts");
      if (h.size() > kMaxHeaders) return BadRequest("at most 16 headers");
      for (const auto& [name, value] : h.items()) {
        if (!value.is_string()) return BadRequest("headers must be an object of texts");
        std::string text = value.get<std::string>();
        if (!HeaderNameOk(name) || !HeaderValueOk(text)) {
          return BadRequest("bad header " + name);
        }
        f.headers.emplace_back(name, text);
      }
    }
    if (action == "respond") {
      f.action = Fault::Action::kRespond;
    } else if (action == "delay") {
      f.action = Fault::Action::kDelay;
    } else if (action == "drop") {
      f.action = Fault::Action::kDrop;
    } else if (action == "ignore_range") {
      f.action = Fault::Action::kIgnoreRange;
    } else if (action == "stall") {
      f.action = Fault::Action::kStall;
    } else if (action == "truncate") {
      f.action = Fault::Action::kTruncate;
    } else if (action == "extra_bytes") {
      f.action = Fault::Action::kExtraBytes;
    } else if (action == "headers") {
      f.action = Fault::Action::kHeaders;
    } else {
      return BadRequest("unknown action " + action);
    }
  } catch (const json::exception& e) {
    return BadRequest(std::string("bad fault: ") + e.what());
  }
  // Equal emptiness means both were given or neither was.
  if (f.path_glob.empty() == f.path_regex.empty()) {
    return BadRequest("give exactly one of path (glob) and path_regex");
  }
  if (f.remaining < 1) return BadRequest("count must be at least 1");
  if (f.status < 100 || f.status > 599) return BadRequest("status must be 100..599");
  if (f.delay_ms < 0 || f.delay_ms > kMaxDelayMs) return BadRequest("delay_ms must be 0..120000");
  if (f.stall_bytes < 0) return BadRequest("bytes must be at least 0");
  if (f.action == Fault::Action::kExtraBytes && f.stall_bytes > kMaxExtraBytes) {
    return BadRequest("extra_bytes: bytes must be at most 1048576");
  }
  // Compiled before the lock is taken, so requests in Take do not wait for it, and a refused
  // pattern leaves the list untouched.
  if (!f.path_regex.empty()) {
    auto re = PathRegex::Compile(f.path_regex);
    if (!re) return BadRequest("bad path_regex: " + re.error().Text());
    f.regex = *re;
  }
  std::lock_guard<std::mutex> lock(mu_);
  f.id = std::to_string(next_id_++);
  faults_.push_back(f);
  return f.id;
}

std::optional<Fault> FaultInjector::Take(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& f : faults_) {
    // Spent rules stay in the list so that ListJson can still show their hits; they merely stop
    // matching, which lets a later rule for the same path take over.
    if (f.remaining <= 0) continue;
    if (f.method != "*" && f.method != method) continue;
    // Only rules made from path_regex carry a compiled regex. Matching runs under the lock, so its
    // bounded time matters to every other caller.
    bool match = f.regex ? f.regex->Matches(path) : GlobMatches(f.path_glob, path);
    if (!match) continue;
    --f.remaining;
    ++f.hits;
    // Returns a copy, already counted down, that stays valid after the lock is released or Reset
    // clears the list.
    return f;
  }
  return std::nullopt;
}

std::string FaultInjector::ListJson() {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : faults_) {
    out.push_back({{"id", f.id},
                   {"method", f.method},
                   {"path", f.path_glob},
                   {"path_regex", f.path_regex},
                   {"action", ActionName(f.action)},
                   {"remaining", f.remaining},
                   {"hits", f.hits},
                   {"status", f.status},
                   {"delay_ms", f.delay_ms},
                   {"bytes", f.stall_bytes},
                   {"headers", HeadersJson(f.headers)}});
  }
  return out.dump();
}

// The id counter keeps running, so ids handed out before a reset are not reused after it.
void FaultInjector::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

}  // namespace ork::devserver
