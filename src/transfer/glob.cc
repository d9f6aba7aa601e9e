#include "transfer/glob.h"

#include <utility>
#include <vector>

#include "transfer/remote_path.h"
#include "util/utf8.h"

namespace ork::transfer {
namespace {

// One UTF-8 character of `s` (not empty): its code point and length. An
// invalid byte reads as U+FFFD of length 1.
std::pair<char32_t, size_t> DecodeChar(std::string_view s) {
  const Utf8Char c = DecodeUtf8(s);
  return {c.code_point, c.length};
}

// Splits off the leading stars and the chunk up to the next star outside a
// class. Escapes and classes are checked later by MatchChunk.
struct Chunk {
  bool star = false;
  std::string_view text;
};

Chunk ScanChunk(std::string_view& pattern) {
  Chunk c;
  while (!pattern.empty() && pattern.front() == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool in_class = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      in_class = true;
    } else if (ch == ']') {
      in_class = false;
    } else if (ch == '*' && !in_class) {
      break;
    }
  }
  c.text = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return c;
}

// One (possibly escaped) character of a class; false when malformed.
bool ClassChar(std::string_view& chunk, char32_t& out) {
  if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return false;
  if (chunk.front() == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  auto [cp, len] = DecodeChar(chunk);
  chunk.remove_prefix(len);
  if (chunk.empty()) return false;  // the class never closes
  out = cp;
  return true;
}

enum class ChunkResult { kMatch, kNoMatch, kBad };

// Matches the star-free `chunk` at the start of `s`; on a match `s` becomes
// the rest. The whole chunk is always parsed, so a malformed one reports
// kBad even when the text already failed.
ChunkResult MatchChunk(std::string_view chunk, std::string_view& s) {
  std::string_view rest = s;
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && rest.empty()) failed = true;
    switch (chunk.front()) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [cp, len] = DecodeChar(rest);
          r = cp;
          rest.remove_prefix(len);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && (chunk.front() == '^' || chunk.front() == '!')) {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        for (int ranges = 0;; ++ranges) {
          if (!chunk.empty() && chunk.front() == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo;
          char32_t hi;
          if (!ClassChar(chunk, lo)) return ChunkResult::kBad;
          hi = lo;
          if (chunk.front() == '-') {
            chunk.remove_prefix(1);
            if (!ClassChar(chunk, hi)) return ChunkResult::kBad;
          }
          if (lo <= r && r <= hi) match = true;
        }
        // Like `*` and `?`, a class never matches the separator.
        if (match == negated || r == '/') failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (rest.front() == '/') failed = true;
          rest.remove_prefix(DecodeChar(rest).second);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkResult::kBad;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk.front() != rest.front()) failed = true;
          rest.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkResult::kNoMatch;
  s = rest;
  return ChunkResult::kMatch;
}

bool GlobValid(std::string_view pattern) {
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    std::string_view none;
    if (MatchChunk(c.text, none) == ChunkResult::kBad) return false;
  }
  return true;
}

// `text` with every glob-special character escaped, so it matches itself.
std::string GlobEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The "/"-separated elements of `path`.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

constexpr std::string_view kAnyFolders = "**";

}  // namespace

bool SpansFolders(std::string_view pattern) {
  if (pattern.find(kAnyFolders) == std::string_view::npos) return false;
  for (std::string_view e : Elements(pattern)) {
    if (e == kAnyFolders) return true;
  }
  return false;
}

bool PathMatch(std::string_view pattern, std::string_view path) {
  if (!SpansFolders(pattern)) return GlobMatchValid(pattern, path);
  const std::vector<std::string_view> p = Elements(pattern);
  const std::vector<std::string_view> s = Elements(path);
  const size_t m = p.size();
  const size_t n = s.size();
  // reach[i * (n + 1) + j]: the first i pattern elements match the first j
  // path elements. At most elements x elements x elements steps.
  std::vector<bool> reach((m + 1) * (n + 1), false);
  auto at = [n](size_t i, size_t j) { return i * (n + 1) + j; };
  reach[at(0, 0)] = true;
  for (size_t i = 0; i < m; ++i) {
    const bool any = p[i] == kAnyFolders;
    // The last "**" is what lies below: at least one element.
    const size_t least = any && i + 1 == m ? 1 : 0;
    for (size_t j = 0; j <= n; ++j) {
      if (!reach[at(i, j)]) continue;
      if (any) {
        for (size_t k = j + least; k <= n; ++k) reach[at(i + 1, k)] = true;
      } else if (j < n && GlobMatchValid(p[i], s[j])) {
        reach[at(i + 1, j + 1)] = true;
      }
    }
  }
  return reach[at(m, n)];
}

bool PathMatchBelow(std::string_view pattern, std::string_view folder) {
  const std::vector<std::string_view> p = Elements(pattern);
  const std::vector<std::string_view> s = Elements(folder);
  for (size_t j = 0; j < s.size(); ++j) {
    if (j >= p.size()) return false;
    if (p[j] == kAnyFolders) return true;
    if (!GlobMatchValid(p[j], s[j])) return false;
  }
  return p.size() > s.size();
}

// Chunks are fixed-width (no stars inside), so the leftmost place where a
// chunk fits after a star is always as good as any later one: no chunk is
// ever retried, and the cost is at most text length x pattern length.
bool GlobMatchValid(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk c = ScanChunk(pattern);
    if (c.star && c.text.empty()) return name.find('/') == std::string_view::npos;
    std::string_view t = name;
    if (MatchChunk(c.text, t) == ChunkResult::kMatch && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    bool found = false;
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        t = name.substr(i + 1);
        if (MatchChunk(c.text, t) != ChunkResult::kMatch) continue;
        // The last chunk must use up the name.
        if (pattern.empty() && !t.empty()) continue;
        name = t;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return name.empty();
}

bool GlobMatch(std::string_view pattern, std::string_view name) {
  return GlobValid(pattern) && GlobMatchValid(pattern, name);
}

std::string ExclusionPattern(const std::string& root, std::string_view exclude) {
  // The pattern is anchored at the root; the root's own characters are
  // escaped so that a folder named like "[draft]" is matched literally.
  if (exclude.empty()) return "";
  std::string pattern;
  std::string_view rest = exclude;
  if (HasPathPrefix(rest, root)) rest.remove_prefix(root.size());
  std::string joined = rest.empty() ? root : CleanLocalPath(root + "/" + std::string(rest));
  if (HasPathPrefix(joined, root)) {
    pattern = GlobEscape(root) + joined.substr(root.size());
  } else {
    pattern = std::move(joined);  // climbs out of the root with ".."
  }
  if (!GlobValid(pattern)) pattern.clear();  // a malformed pattern excludes nothing
  return pattern;
}

}  // namespace ork::transfer
