#include "util/semver.h"

#include <limits>

namespace ork {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

Error Invalid(std::string_view text, const std::string& why) {
  return Error::New("invalid semantic version \"" + std::string(text) + "\": " + why);
}

// A numeric identifier: digits, no leading zero, fits in 64 bits.
Error ParseNumber(std::string_view text, std::string_view part, const char* what, uint64_t* out) {
  if (part.empty()) return Invalid(text, std::string(what) + " version is empty");
  if (!IsDigits(part)) {
    return Invalid(text,
                   std::string(what) + " version \"" + std::string(part) + "\" is not a number");
  }
  if (part.size() > 1 && part[0] == '0') {
    return Invalid(text,
                   std::string(what) + " version \"" + std::string(part) + "\" has a leading zero");
  }
  uint64_t value = 0;
  for (char c : part) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return Invalid(text,
                     std::string(what) + " version \"" + std::string(part) + "\" is too large");
    }
    value = value * 10 + digit;
  }
  *out = value;
  return Error();
}

Error ParseIdentifiers(std::string_view text, std::string_view part, bool prerelease,
                       std::vector<std::string>* out) {
  const char* what = prerelease ? "pre-release" : "build metadata";
  for (std::string_view id : Split(part, '.')) {
    if (id.empty()) return Invalid(text, std::string(what) + " has an empty identifier");
    for (char c : id) {
      if (!IsIdentifierChar(c)) {
        return Invalid(text, std::string(what) + " identifier \"" + std::string(id) +
                                 "\" holds a character other than [0-9A-Za-z-]");
      }
    }
    if (prerelease && IsDigits(id) && id.size() > 1 && id[0] == '0') {
      return Invalid(text, "pre-release identifier \"" + std::string(id) + "\" has a leading zero");
    }
    out->emplace_back(id);
  }
  return Error();
}

std::string Join(const std::vector<std::string>& ids) {
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += '.';
    s += ids[i];
  }
  return s;
}

// Compares two numeric identifiers (digits only, no leading zeros) by value.
int CompareNumeric(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Result<SemVer> SemVer::Parse(std::string_view text) {
  if (text.empty()) return Invalid(text, "empty text");
  SemVer v;
  std::string_view rest = text;
  // Build metadata starts at the first '+'; the pre-release at the first '-'
  // before it (later hyphens belong to the identifiers).
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (Error err = ParseIdentifiers(text, build, false, &v.build)) return err;
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (Error err = ParseIdentifiers(text, pre, true, &v.prerelease)) return err;
  }
  std::vector<std::string_view> core = Split(rest, '.');
  if (core.size() != 3) return Invalid(text, "expected MAJOR.MINOR.PATCH");
  if (Error err = ParseNumber(text, core[0], "major", &v.major)) return err;
  if (Error err = ParseNumber(text, core[1], "minor", &v.minor)) return err;
  if (Error err = ParseNumber(text, core[2], "patch", &v.patch)) return err;
  return v;
}

std::string SemVer::String() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!prerelease.empty()) s += "-" + Join(prerelease);
  if (!build.empty()) s += "+" + Join(build);
  return s;
}

int CompareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without pre-release ranks above one with it.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() && b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = IsDigits(x);
    const bool yn = IsDigits(y);
    int c;
    if (xn && yn) {
      c = CompareNumeric(x, y);
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      int raw = x.compare(y);  // ASCII order
      c = raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace ork
