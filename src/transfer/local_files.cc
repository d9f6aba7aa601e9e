#include "transfer/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "transfer/md5.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace ork::transfer {
namespace {

std::string SysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + OneLine(path) + ": " + std::strerror(err);
}

// ---- Paths ---------------------------------------------------------------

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

size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(s.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

size_t TrailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(s.back())) return 1;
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

// `s` is `root` or lies below it (a prefix test on whole elements).
bool HasPathPrefix(std::string_view s, std::string_view root) {
  return s.starts_with(root) &&
         (s.size() == root.size() || root.back() == '/' || s[root.size()] == '/');
}

// ---- Glob ----------------------------------------------------------------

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

// ---- Walk ----------------------------------------------------------------

Result<std::string> WorkingDirectory() {
  struct stat dot;
  if (::stat(".", &dot) != 0) return Error::New(std::string("getwd: ") + std::strerror(errno));
  // A $PWD naming the same folder keeps the path the user sees (links and all).
  if (const char* pwd = std::getenv("PWD"); pwd && pwd[0] == '/') {
    struct stat st;
    if (::stat(pwd, &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return Error::New(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
}

class Walker {
 public:
  // `root_fd` is the open root, `root` its shown absolute path.
  Walker(int root_fd, std::string root, std::string pattern)
      : root_fd_(root_fd), root_(std::move(root)), pattern_(std::move(pattern)), path_(root_) {}

  // Walks the folder open at `fd` (closed here); path_ holds its absolute
  // path. The errno of a folder that could not be listed, else 0.
  int Dir(int fd);
  DirListing& out() { return out_; }

 private:
  enum class Action : uint8_t { kSkip, kHidden, kExcluded, kDescend, kPut, kUnlisted };
  struct Item {
    uint32_t off = 0;  // the name's place in the folder's name buffer
    uint32_t len = 0;
    unsigned char type = DT_UNKNOWN;
    Action action = Action::kSkip;
    bool is_dir = false;
    int64_t size = 0;  // for kPut
    std::time_t mtime = 0;
  };

  void Classify(int dir_fd, std::string_view name, Item& item);
  std::string_view Relative() const {
    // R keeps its leading "/" even when the root is "/" itself.
    return root_.size() == 1 ? std::string_view(path_)
                             : std::string_view(path_).substr(root_.size());
  }
  // The current item's path below the root, without the leading "/".
  std::string_view BelowRoot() const { return Relative().substr(1); }
  void Note(const char* what, bool is_dir) {
    out_.notes.push_back(std::string("Skipped ") + what + (is_dir ? " folder: " : " file: ") +
                         OneLine(Relative()));
  }

  int root_fd_;
  std::string root_;
  std::string pattern_;  // empty: nothing is excluded
  std::string path_;     // absolute path of the current item
  DirListing out_;
};

void Walker::Classify(int dir_fd, std::string_view name, Item& item) {
  struct stat st;
  bool have_stat = false;
  auto look_at = [&]() -> bool {
    if (have_stat) return true;
    // path_ ends with the name, so its tail is the name with its NUL.
    const char* own = path_.c_str() + path_.size() - name.size();
    if (::fstatat(dir_fd, own, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: as if it had never been there.
      item.action = errno == ENOENT ? Action::kSkip : Action::kUnlisted;
      return false;
    }
    have_stat = true;
    item.is_dir = S_ISDIR(st.st_mode);
    return true;
  };
  if (item.type == DT_UNKNOWN) {
    if (!look_at()) return;
  } else {
    item.is_dir = item.type == DT_DIR;  // a link is never a folder here
  }
  if (name.front() == '.') {
    item.action = Action::kHidden;
  } else if (!pattern_.empty() && GlobMatchValid(pattern_, path_)) {
    item.action = Action::kExcluded;
  } else if (item.is_dir) {
    item.action = Action::kDescend;
  } else {
    if (!look_at()) return;
    if (item.is_dir) {  // replaced by a folder since the listing
      item.action = Action::kDescend;
      return;
    }
    item.action = Action::kPut;
    item.size = st.st_size;
    item.mtime = st.st_mtim.tv_sec;
  }
}

int Walker::Dir(int fd) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Names go into one buffer per folder; only the index is sorted.
  std::string names;
  std::vector<Item> items;
  int list_err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      list_err = errno;
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    const size_t len = std::strlen(n);
    Item& item = items.emplace_back();
    item.off = static_cast<uint32_t>(names.size());
    item.len = static_cast<uint32_t>(len);
    item.type = e->d_type;
    names.append(n, len);
  }
  auto name_of = [&](const Item& it) { return std::string_view(names).substr(it.off, it.len); };
  std::sort(items.begin(), items.end(),
            [&](const Item& a, const Item& b) { return name_of(a) < name_of(b); });

  const size_t base = path_.size();
  for (Item& it : items) {
    path_.push_back('/');
    path_.append(name_of(it));
    Classify(::dirfd(d), name_of(it), it);
    path_.resize(base);
  }
  ::closedir(d);
  if (list_err != 0) return list_err;  // a partial listing counts as none

  for (Item& it : items) {
    path_.push_back('/');
    path_.append(name_of(it));
    switch (it.action) {
      case Action::kSkip:
        break;
      case Action::kHidden:
        Note("hidden", it.is_dir);
        break;
      case Action::kExcluded:
        Note("excluded", it.is_dir);
        break;
      case Action::kUnlisted:
        out_.unlisted.emplace_back(Relative());
        break;
      case Action::kDescend: {
        // Below the root's handle, by the names the walk saw (each one a
        // folder, not a link, when it was looked at).
        const std::string below(BelowRoot());
        int sub =
            ::openat(root_fd_, below.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder that vanished since the listing is simply gone.
        if (sub >= 0 ? Dir(sub) != 0 : errno != ENOENT) out_.unlisted.emplace_back(Relative());
        break;
      }
      case Action::kPut: {
        LocalFile& f = out_.files.emplace_back();
        const std::string_view below = BelowRoot();
        f.key = CleanRemotePath(below);
        // Cleaning drops blanks at the ends ("Icon\r", " lead"): keep the
        // real path for whoever opens the file.
        if (f.key != below) f.local = below;
        f.size = it.size;
        f.mtime = it.mtime;
        break;
      }
    }
    path_.resize(base);
  }
  return 0;
}

// ---- Reading files -------------------------------------------------------

// Opens `path` for reading. A FIFO, device or socket is refused instead of
// blocking on it or reading it forever (a walk keys them like files); a
// folder opens, and reading it fails with the system's "Is a directory".
Result<UniqueFd> OpenContent(const std::string& path) {
  return OpenContentAt(AT_FDCWD, path, path);
}

ssize_t ReadSome(int fd, char* buf, size_t size, int64_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, buf, size, at);
    if (n >= 0 || errno != EINTR) return n;
  }
}

constexpr size_t kHashBuffer = 256 * 1024;

}  // namespace

std::string CleanLocalPath(std::string_view path) { return CleanSlashPath(path); }

std::string CleanRemotePath(std::string_view path) {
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
  std::string joined = rest.empty() ? root : CleanSlashPath(root + "/" + std::string(rest));
  if (HasPathPrefix(joined, root)) {
    pattern = GlobEscape(root) + joined.substr(root.size());
  } else {
    pattern = std::move(joined);  // climbs out of the root with ".."
  }
  if (!GlobValid(pattern)) pattern.clear();  // a malformed pattern excludes nothing
  return pattern;
}

namespace {

// The walked folder's shown path and the exclusion pattern anchored at it.
struct Anchored {
  std::string root;
  std::string pattern;  // empty: nothing is excluded
};

Result<Anchored> AnchorExclusion(const std::string& dir, const std::string& exclude) {
  if (dir.empty()) return Error::New("No directory specified!");
  Anchored a;
  a.root = CleanSlashPath(dir);
  if (a.root.front() != '/') {
    Result<std::string> wd = WorkingDirectory();
    if (!wd) return wd.error();
    a.root = CleanSlashPath(*wd + "/" + a.root);
  }
  a.pattern = ExclusionPattern(a.root, exclude);
  return a;
}

}  // namespace

Result<PathFilter> PathFilter::For(const std::string& dir, const std::string& exclude) {
  auto anchored = AnchorExclusion(dir, exclude);
  if (!anchored) return anchored.error();
  PathFilter f;
  f.root_ = std::move(anchored->root);
  f.pattern_ = std::move(anchored->pattern);
  return f;
}

const char* PathFilter::Skip(std::string_view path) const {
  // Part by part from the top, as the walk meets them: a hidden name first,
  // then the pattern over the absolute path so far.
  std::string abs = root_.size() == 1 ? std::string() : root_;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part.front() == '.') return "hidden";
    abs += '/';
    abs += part;
    if (!pattern_.empty() && GlobMatchValid(pattern_, abs)) return "excluded";
    if (slash == std::string_view::npos) return nullptr;
    start = slash + 1;
  }
}

Result<DirListing> GetFilesFromDir(const std::string& dir, const std::string& exclude,
                                   const std::function<void()>& opened) {
  auto anchored = AnchorExclusion(dir, exclude);
  if (!anchored) return anchored.error();
  std::string root = std::move(anchored->root);
  std::string pattern = std::move(anchored->pattern);

  // The folder as named: the system resolves it, links and ".." included,
  // and every later read goes below this handle.
  UniqueFd root_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return Error::New("Path (" + OneLine(root) + ") cannot be read: " + std::strerror(errno));
    }
    return Error::New("Path (" + OneLine(root) + ") does not exist, or is not a directory!");
  }
  int listing = ::dup(root_fd.get());
  if (listing < 0) {
    return Error::New("Path (" + OneLine(root) + ") cannot be read: " + std::strerror(errno));
  }
  if (opened) opened();
  Walker walker(root_fd.get(), root, std::move(pattern));
  if (int err = walker.Dir(listing)) {
    // An empty result would read as "everything is gone".
    return Error::New("Path (" + OneLine(root) + ") cannot be read: " + std::strerror(err));
  }
  walker.out().root = std::move(root_fd);
  walker.out().root_path = std::move(root);
  // The walk is over: the list holds every file, so the room it grew by
  // (up to as much again) is given back before the listing arrives.
  walker.out().files.shrink_to_fit();
  return std::move(walker.out());
}

namespace {

// Streams the open file through MD5 from its first byte. With `head`, the
// first read's first 512 bytes (zero-padded) are kept there for sniffing: a
// read from the start of a regular file returns what a read of 512 bytes
// would. `size` gets the count of bytes hashed.
Result<std::string> HashOpenFile(int fd, const std::string& path, std::string* head,
                                 int64_t* size) {
  Result<Md5> md = Md5::New();
  if (!md) return md.error();
  // One buffer per thread, made on its first hash: the sync hashes from
  // several workers at once, and a stack this size is not a given.
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique<char[]>(kHashBuffer);
  int64_t at = 0;
  for (bool first = true;; first = false) {
    ssize_t n = ReadSome(fd, buf.get(), kHashBuffer, at);
    if (n < 0) return Error::New(SysError("read", path, errno));
    if (first && head && n > 0) {
      head->assign(buf.get(), std::min<size_t>(static_cast<size_t>(n), 512));
      head->resize(512, '\0');
    }
    if (n == 0) break;
    if (Error err = md->Update(std::string_view(buf.get(), static_cast<size_t>(n)))) return err;
    at += n;
  }
  std::string hex = md->HexSum();
  if (hex.empty()) return Error::New("md5: digest finalisation failed");
  if (size) *size = at;
  return hex;
}

}  // namespace

Result<UniqueFd> OpenContentAt(int dir_fd, const std::string& path, const std::string& shown) {
  UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Error::New(SysError("open", shown, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::New(SysError("open", shown, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Error::New("open " + OneLine(shown) + ": not a regular file");
  }
  return fd;
}

Result<std::string> FileHash(const std::string& path) {
  Result<UniqueFd> fd = OpenContent(path);
  if (!fd) return fd.error();
  return HashOpenFile(fd->get(), path, nullptr, nullptr);
}

Result<FileDigest> DigestOpenFile(int fd, const std::string& name) {
  std::string head;
  FileDigest out;
  Result<std::string> hash = HashOpenFile(fd, name, &head, &out.size);
  if (!hash) return hash.error();
  out.hash = std::move(*hash);
  if (!head.empty()) out.type = SniffContentType(head);
  return out;
}

Result<FileDigest> FileHashAndType(const std::string& path) {
  Result<UniqueFd> fd = OpenContent(path);
  if (!fd) return fd.error();
  return DigestOpenFile(fd->get(), path);
}

}  // namespace ork::transfer
