#include "transfer/remote_path.h"

namespace ork::transfer {
namespace {

// Lexical cleaning of a "/"-separated path: collapse runs of "/", drop ".",
// let ".." remove the element before it (at the top of a rooted path it is
// dropped), no trailing "/". "." for an empty result.
std::string CleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  if (rooted) out.push_back('/');
  size_t dotdot = out.size();  // ".." cannot back up over out[0, dotdot)
  size_t r = 0;
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Length of the white-space character at the start / end of `s` (ASCII
// spaces and the Unicode ones in UTF-8), 0 when there is none.
constexpr std::string_view kWideSpaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                            "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                            "\u2029", "\u202f", "\u205f", "\u3000"};

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every wide space starts with one of 0xC2, 0xE1, 0xE2, 0xE3 and ends with
// a continuation byte, so most texts are told apart by one byte.
size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(s.front())) return 1;
  if (static_cast<unsigned char>(s.front()) < 0xC2) return 0;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

size_t TrailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(s.back())) return 1;
  if (static_cast<unsigned char>(s.back()) < 0x80) return 0;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t k = LeadingSpace(s)) s.remove_prefix(k);
  while (size_t k = TrailingSpace(s)) s.remove_suffix(k);
  return s;
}

}  // namespace

std::string CleanLocalPath(std::string_view path) { return CleanSlashPath(path); }

bool IsCleanRemotePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || LeadingSpace(path) ||
      TrailingSpace(path)) {
    return false;
  }
  for (size_t start = 0;;) {
    const size_t end = path.find('/', start);
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string CleanRemotePath(std::string_view path) {
  if (IsCleanRemotePath(path)) return std::string(path);
  std::string clean(path);
  // One pass can uncover blanks ("/ a" gives " a"), so passes repeat. A pass
  // leaves no "/" at either end and no empty, "." or ".." element, so once
  // no blank is left at either end the next pass would change nothing.
  for (;;) {
    std::string_view rest = TrimSpace(clean);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string rooted;
    rooted.reserve(rest.size() + 1);
    rooted.push_back('/');
    rooted.append(rest);
    clean = CleanSlashPath(rooted);
    clean.erase(0, 1);
    if (TrimSpace(clean).size() == clean.size()) return clean;
  }
}

bool HasPathPrefix(std::string_view path, std::string_view root) {
  if (root.empty()) return true;
  return path.starts_with(root) &&
         (path.size() == root.size() || root.back() == '/' || path[root.size()] == '/');
}

}  // namespace ork::transfer
