// The shell-style glob matcher and the exclusion pattern of a walk.
//
// Input: a pattern line, then the name (the rest). GlobMatch must agree with
// a plain reference matcher that tries every way a star can end (dynamic
// programming over pattern and name): the matcher never retries a chunk, a
// shortcut this checks. An exclusion of a literal path below a folder
// excludes that path, whatever characters the folder's own name holds.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "transfer/glob.h"
#include "transfer/remote_path.h"
#include "util/utf8.h"

namespace ork::fuzz {
namespace {

struct Range {
  char32_t lo, hi;
};
struct Term {
  enum Kind { kStar, kAny, kClass, kByte } kind;
  char byte = 0;
  bool negated = false;
  std::vector<Range> ranges;
};

char32_t CodePointAt(std::string_view s, size_t* len) {
  Utf8Char c = DecodeUtf8(s);
  *len = c.length;
  return c.code_point;
}

// One class character: escapes allowed, "-" and "]" only escaped.
bool ClassChar(std::string_view p, size_t& i, char32_t& out) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\' && ++i >= p.size()) return false;
  size_t len = 0;
  out = CodePointAt(p.substr(i), &len);
  i += len;
  return true;
}

// The terms of a well-formed pattern; nullopt for a malformed one.
std::optional<std::vector<Term>> Parse(std::string_view p) {
  std::vector<Term> terms;
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '*') {
      terms.push_back({Term::kStar, 0, false, {}});
      ++i;
    } else if (c == '?') {
      terms.push_back({Term::kAny, 0, false, {}});
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      terms.push_back({Term::kByte, p[i + 1], false, {}});
      i += 2;
    } else if (c == '[') {
      Term t{Term::kClass, 0, false, {}};
      ++i;
      if (i < p.size() && (p[i] == '^' || p[i] == '!')) {
        t.negated = true;
        ++i;
      }
      for (;;) {
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        Range r{};
        if (!ClassChar(p, i, r.lo)) return std::nullopt;
        r.hi = r.lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!ClassChar(p, i, r.hi)) return std::nullopt;
        }
        if (i >= p.size()) return std::nullopt;  // never closes
        t.ranges.push_back(r);
      }
      terms.push_back(std::move(t));
    } else {
      terms.push_back({Term::kByte, c, false, {}});
      ++i;
    }
  }
  return terms;
}

// Does terms[t..] match name[n..]? Memoised over (t, n).
bool Match(const std::vector<Term>& terms, std::string_view name, size_t t, size_t n,
           std::vector<signed char>& memo) {
  signed char& m = memo[t * (name.size() + 1) + n];
  if (m >= 0) return m;
  bool result = false;
  if (t == terms.size()) {
    result = n == name.size();
  } else {
    const Term& term = terms[t];
    switch (term.kind) {
      case Term::kStar:
        for (size_t k = n;; ++k) {
          if (Match(terms, name, t + 1, k, memo)) {
            result = true;
            break;
          }
          if (k == name.size() || name[k] == '/') break;
        }
        break;
      case Term::kAny:
      case Term::kClass: {
        if (n == name.size()) break;
        size_t len = 0;
        const char32_t r = CodePointAt(name.substr(n), &len);
        bool ok = r != '/';
        if (term.kind == Term::kClass) {
          bool in = false;
          for (const Range& range : term.ranges) in |= range.lo <= r && r <= range.hi;
          ok = ok && in != term.negated;
        }
        result = ok && Match(terms, name, t + 1, n + len, memo);
        break;
      }
      case Term::kByte:
        result = n < name.size() && name[n] == term.byte && Match(terms, name, t + 1, n + 1, memo);
        break;
    }
  }
  m = result;
  return result;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool HasGlobSpecial(std::string_view s) {
  return s.find_first_of("*?[]\\") != std::string_view::npos;
}

void CheckMatch(std::string_view pattern, std::string_view name) {
  const bool got = transfer::GlobMatch(pattern, name);
  const auto terms = Parse(pattern);
  if (!terms) {
    FUZZ_CHECK(!got, "malformed pattern " + Show(pattern) + " matched " + Show(name));
    return;
  }
  std::vector<signed char> memo((terms->size() + 1) * (name.size() + 1), -1);
  const bool want = Match(*terms, name, 0, 0, memo);
  FUZZ_CHECK(got == want, "pattern " + Show(pattern) + " on " + Show(name) + ": got " +
                              (got ? "match" : "no match"));
  // Every text, escaped, matches itself.
  FUZZ_CHECK(transfer::GlobMatch(Escape(name), name), "escaped " + Show(name) + " misses itself");
}

// `folder` as a walk's root (absolute, clean) and `path` below it.
void CheckExclusion(std::string_view folder, std::string_view path) {
  const std::string root = transfer::CleanLocalPath("/" + std::string(folder));
  const std::string pattern = transfer::ExclusionPattern(root, path);
  if (!pattern.empty()) {
    FUZZ_CHECK(Parse(pattern).has_value(), "malformed exclusion pattern " + Show(pattern));
  }
  // A plain relative path below the root, absolute or not, excludes itself.
  const std::string rel(path);
  if (rel.empty() || HasGlobSpecial(rel) || transfer::CleanLocalPath(rel) != rel ||
      rel.front() == '/' || rel == "." || rel.starts_with("..")) {
    return;
  }
  const std::string full = root == "/" ? "/" + rel : root + "/" + rel;
  for (const std::string& given : {rel, full}) {
    const std::string p = transfer::ExclusionPattern(root, given);
    FUZZ_CHECK(transfer::GlobMatch(p, full), "excluding " + Show(given) + " below " + Show(root) +
                                                 " (pattern " + Show(p) + ") misses " + Show(full));
  }
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(glob) {
  if (data.size() > 4096) return;  // the reference is quadratic
  const auto parts = ork::fuzz::SplitInput(data, 2);
  ork::fuzz::CheckMatch(parts[0], parts[1]);
  ork::fuzz::CheckExclusion(parts[0], parts[1]);
}
