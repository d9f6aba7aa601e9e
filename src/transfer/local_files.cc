#include "transfer/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "transfer/glob.h"
#include "transfer/remote_path.h"
#include "util/fd_io.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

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

// Pseudo file systems a followed link must never lead into: their "files"
// are the system's state, not content.
bool IsPseudoFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      break;
  }
  // devtmpfs reports itself as tmpfs: tell it by being the file system of /dev.
  struct stat st {};
  struct stat dev {};
  return fs.f_type == TMPFS_MAGIC && ::fstat(fd, &st) == 0 && ::stat("/dev", &dev) == 0 &&
         st.st_dev == dev.st_dev;
}

bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder open at `fd` lies at or below the folder `root`: its
// parents are climbed until the root or the top is met.
bool LiesBelow(int fd, const struct stat& root) {
  UniqueFd cur(::dup(fd));
  for (int depth = 0; cur.valid() && depth < 4096; ++depth) {
    struct stat here {};
    if (::fstat(cur.get(), &here) != 0) return false;
    if (SameNode(here, root)) return true;
    UniqueFd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || SameNode(above, here)) return false;
    cur = std::move(up);
  }
  return false;
}

class Walker {
 public:
  // `root_fd` is the open root, `filter` its rules (and shown absolute path).
  Walker(int root_fd, const PathFilter& filter, FolderLinks links, FileStatuses* statuses)
      : root_fd_(root_fd),
        root_(filter.root()),
        filter_(filter),
        links_(links),
        path_(root_),
        statuses_(statuses) {
    ::fstat(root_fd, &root_stat_);
    bases_.push_back(
        Base{root_fd, root_.size() == 1 ? size_t{1} : root_.size() + 1, 0, false, UINT32_MAX});
  }

  // Walks the folder open at `fd` (closed here); path_ holds its absolute
  // path, `inherited` why the folder itself would be left out (it is walked
  // only for an include below it). The errno of a folder that could not be
  // listed, else 0.
  int Dir(int fd, const char* inherited);
  DirListing& out() { return out_; }

 private:
  enum class Action : uint8_t { kSkip, kLeftOut, kDescend, kLink, kPut, kUnlisted };
  struct Item {
    uint32_t off = 0;  // the name's place in the folder's name buffer
    uint32_t len = 0;
    unsigned char type = DT_UNKNOWN;
    Action action = Action::kSkip;
    bool is_dir = false;
    const char* why = nullptr;  // kLeftOut: "hidden" or "excluded"; kDescend, kLink: inherited
    int64_t size = 0;           // for kPut
    FileStatus status;          // for kPut, when statuses are wanted
  };
  // The folder files are opened below: the root, or the innermost linked
  // folder; paths below it start at `prefix` in path_.
  struct Base {
    int fd;
    size_t prefix;
    dev_t dev;  // a linked folder's device: the walk stays on it
    bool linked;
    uint32_t index;  // in out_.linked
  };

  void Classify(int dir_fd, std::string_view name, const char* inherited, Item& item);
  void Follow(const char* inherited);
  std::string_view Relative() const {
    // R keeps its leading "/" even when the root is "/" itself.
    return root_.size() == 1 ? std::string_view(path_)
                             : std::string_view(path_).substr(root_.size());
  }
  // The current item's path below the root, without the leading "/".
  std::string_view BelowRoot() const { return Relative().substr(1); }
  // The current item's path below the innermost base.
  std::string BelowBase() const { return path_.substr(bases_.back().prefix); }
  void Note(const char* what, bool is_dir) {
    out_.notes.push_back(std::string("Skipped ") + what + (is_dir ? " folder: " : " file: ") +
                         OneLine(Relative()));
  }
  void SkipFolder(const char* note) {
    out_.notes.push_back(note + OneLine(Relative()));
    out_.unlisted.emplace_back(Relative());
  }

  int root_fd_;
  struct stat root_stat_ {};
  const std::string& root_;
  const PathFilter& filter_;
  const FolderLinks links_;
  std::string path_;  // absolute path of the current item
  FileStatuses* statuses_;
  std::vector<Base> bases_;
  std::vector<struct stat> on_path_;  // the folders being walked, outermost first
  DirListing out_;
};

void Walker::Classify(int dir_fd, std::string_view name, const char* inherited, Item& item) {
  struct stat st;
  bool have_stat = false;
  // path_ ends with the name, so its tail is the name with its NUL.
  const char* own = path_.c_str() + path_.size() - name.size();
  auto look_at = [&]() -> bool {
    if (have_stat) return true;
    if (::fstatat(dir_fd, own, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: as if it had never been there.
      item.action = errno == ENOENT ? Action::kSkip : Action::kUnlisted;
      return false;
    }
    have_stat = true;
    item.is_dir = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) item.type = DT_LNK;
    return true;
  };
  if (item.type == DT_UNKNOWN) {
    if (!look_at()) return;
  } else {
    item.is_dir = item.type == DT_DIR;
  }
  bool link_to_folder = false;
  if (item.type == DT_LNK && links_ != FolderLinks::kAsFiles) {
    struct stat target;
    link_to_folder = ::fstatat(dir_fd, own, &target, 0) == 0 && S_ISDIR(target.st_mode);
    item.is_dir = link_to_folder;
  }
  // Why the item is left out, unless an include keeps it or leads below it.
  const char* why = nullptr;
  if (IsOwnName(name)) {
    item.action = Action::kLeftOut;
    item.why = "hidden";
    return;
  }
  if (filter_.Included(path_)) {
    inherited = nullptr;
  } else if (inherited) {
    why = inherited;
  } else if (name.front() == '.') {
    why = "hidden";
  } else if (filter_.Excluded(path_)) {
    why = "excluded";
  }
  if (why && !(item.is_dir && filter_.IncludedBelow(path_))) {
    item.action = Action::kLeftOut;
    item.why = why;
    return;
  }
  item.why = why;
  if (link_to_folder) {
    item.action = Action::kLink;
  } else if (item.is_dir) {
    item.action = Action::kDescend;
  } else if (why) {
    item.action = Action::kLeftOut;  // a file below a folder left out
  } else {
    if (!look_at()) return;
    if (item.is_dir) {  // replaced by a folder since the listing
      item.action = Action::kDescend;
      return;
    }
    item.action = Action::kPut;
    item.size = st.st_size;
    // A link's own status says nothing of what it names.
    if (statuses_ && S_ISREG(st.st_mode)) item.status = FileStatus::Of(st);
  }
}

// The link at path_ leads to a folder: walks it as that folder, below a
// handle of its own, or notes why not.
void Walker::Follow(const char* inherited) {
  UniqueFd fd(::openat(bases_.back().fd, BelowBase().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    if (errno != ENOENT) out_.unlisted.emplace_back(Relative());
    return;
  }
  const char* skipped = nullptr;
  if (std::any_of(on_path_.begin(), on_path_.end(),
                  [&st](const struct stat& s) { return SameNode(s, st); })) {
    skipped = "Skipped looping link: ";
  } else if (links_ != FolderLinks::kAnywhere && !LiesBelow(fd.get(), root_stat_)) {
    skipped = "Skipped link to a folder outside the root: ";
  } else if (IsPseudoFileSystem(fd.get())) {
    skipped = "Skipped link to a pseudo file system: ";
  }
  if (skipped) {
    SkipFolder(skipped);
    ++out_.links_skipped;
    return;
  }
  int listing = ::dup(fd.get());
  if (listing < 0) {
    out_.unlisted.emplace_back(Relative());
    return;
  }
  const auto index = static_cast<uint32_t>(out_.linked.size());
  LinkedFolder& folder = out_.linked.emplace_back();
  folder.fd = std::move(fd);
  folder.first = static_cast<uint32_t>(out_.files.size());
  folder.parent = bases_.back().index;
  folder.prefix = static_cast<uint32_t>(BelowRoot().size() + 1);
  bases_.push_back(Base{out_.linked.back().fd.get(), path_.size() + 1, st.st_dev, true, index});
  const int err = Dir(listing, inherited);
  bases_.pop_back();
  out_.linked[index].end = static_cast<uint32_t>(out_.files.size());
  if (err != 0) out_.unlisted.emplace_back(Relative());
}

int Walker::Dir(int fd, const char* inherited) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  struct stat self {};
  if (::fstat(::dirfd(d), &self) != 0) {
    const int err = errno;
    ::closedir(d);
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
    Classify(::dirfd(d), name_of(it), inherited, it);
    path_.resize(base);
  }
  ::closedir(d);
  if (list_err != 0) return list_err;  // a partial listing counts as none

  on_path_.push_back(self);
  for (Item& it : items) {
    path_.push_back('/');
    path_.append(name_of(it));
    switch (it.action) {
      case Action::kSkip:
        break;
      case Action::kLeftOut:
        Note(it.why, it.is_dir);
        break;
      case Action::kUnlisted:
        out_.unlisted.emplace_back(Relative());
        break;
      case Action::kDescend: {
        // Below the innermost base's handle, by the names the walk saw (each
        // one a folder, not a link, when it was looked at).
        const Base& b = bases_.back();
        int sub =
            ::openat(b.fd, BelowBase().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (sub >= 0 && b.linked && (::fstat(sub, &st) != 0 || st.st_dev != b.dev)) {
          // Below a linked folder the walk stays on its file system.
          ::close(sub);
          SkipFolder("Skipped another file system below a linked folder: ");
          break;
        }
        // A folder that vanished since the listing is simply gone.
        if (sub >= 0 ? Dir(sub, it.why) != 0 : errno != ENOENT) {
          out_.unlisted.emplace_back(Relative());
        }
        break;
      }
      case Action::kLink:
        Follow(it.why);
        break;
      case Action::kPut: {
        // The key is the path cleaned; the path itself is kept too when the
        // two differ, for whoever opens the file.
        const std::string_view below = BelowRoot();
        out_.files.push_back(LocalFile::Kept(out_.texts, CleanRemotePath(below), below, it.size));
        if (statuses_) statuses_->push_back(it.status);
        break;
      }
    }
    path_.resize(base);
  }
  on_path_.pop_back();
  return 0;
}

// The walked folder's shown path, made absolute.
Result<std::string> ShownRoot(const std::string& dir) {
  if (dir.empty()) return Error::New("No directory specified!");
  std::string root = CleanLocalPath(dir);
  if (root.front() != '/') {
    Result<std::string> wd = WorkingDirectory();
    if (!wd) return wd.error();
    root = CleanLocalPath(*wd + "/" + root);
  }
  return root;
}

}  // namespace

LocalFile LocalFile::Kept(TextArena& texts, std::string_view key, std::string_view local,
                          int64_t size) {
  LocalFile f;
  f.size = size;
  // Paths are far below 4 GiB (PATH_MAX), whatever a caller passes.
  if (key.size() + local.size() >= UINT32_MAX) throw std::length_error("a path of 4 GiB");
  if (key == local) {
    f.key_ = texts.Keep(key).data();
  } else {
    f.key_ = texts.Keep(key, local).data();
    f.local_size_ = static_cast<uint32_t>(local.size());
  }
  f.key_size_ = static_cast<uint32_t>(key.size());
  return f;
}

static_assert(sizeof(LocalFile) <= 24, "a walk holds a million of these");

Result<std::vector<std::string>> ReadPatternFile(const std::string& path) {
  constexpr size_t kMaxPatternFile = size_t{1} << 20;
  auto fail = [&path](const std::string& why) {
    return Error::New("Error! Cannot read the patterns in " + OneLine(path) + ": " + why);
  };
  SmallFile file = ReadSmallRegularFile(path, kMaxPatternFile);
  switch (file.status) {
    case SmallFile::Status::kRead:
      break;
    case SmallFile::Status::kNotRegular:
      if (file.error == 0) return fail("not a regular file");
      return fail(std::strerror(file.error));
    case SmallFile::Status::kTooLarge:
      return fail("larger than 1 MiB");
    case SmallFile::Status::kOpenFailed:
    case SmallFile::Status::kStatFailed:
    case SmallFile::Status::kReadFailed:
      return fail(std::strerror(file.error));
  }
  const std::string& text = file.bytes;
  std::vector<std::string> patterns;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.front() != '#') patterns.emplace_back(line);
    start = end + 1;
  }
  return patterns;
}

bool IsOwnName(std::string_view name) {
  return name == ".ork-pull.lock" || name == ".ork-pull.record" ||
         (name.starts_with(".ork-pull-") && name.ends_with(".part") && name.size() >= 15);
}

Result<PathFilter> PathFilter::For(const std::string& dir, const FilterRules& rules) {
  auto root = ShownRoot(dir);
  if (!root) return root.error();
  PathFilter f;
  f.root_ = std::move(*root);
  auto anchor = [&f](const std::vector<std::string>& given, std::vector<Pattern>& into) {
    for (const std::string& p : given) {
      std::string text = ExclusionPattern(f.root_, p);
      if (text.empty()) continue;  // empty or malformed: matches nothing
      const bool spans = SpansFolders(text);
      into.push_back(Pattern{std::move(text), spans});
    }
  };
  anchor(rules.exclude, f.excludes_);
  anchor(rules.include, f.includes_);
  return f;
}

Result<PathFilter> PathFilter::For(const std::string& dir, const std::string& exclude) {
  FilterRules rules;
  if (!exclude.empty()) rules.exclude.push_back(exclude);
  return For(dir, rules);
}

bool PathFilter::Any(const std::vector<Pattern>& patterns, std::string_view abs) {
  return std::any_of(patterns.begin(), patterns.end(), [abs](const Pattern& p) {
    return p.spans ? PathMatch(p.text, abs) : GlobMatchValid(p.text, abs);
  });
}

bool PathFilter::Included(std::string_view abs) const { return Any(includes_, abs); }
bool PathFilter::Excluded(std::string_view abs) const { return Any(excludes_, abs); }

bool PathFilter::IncludedBelow(std::string_view abs) const {
  return std::any_of(includes_.begin(), includes_.end(),
                     [abs](const Pattern& p) { return PathMatchBelow(p.text, abs); });
}

const char* PathFilter::Skip(std::string_view path) const {
  // Part by part from the top, as the walk meets them: ork's own names
  // always; an include keeps the part (and what lies below it unless that
  // is left out in its turn); else a hidden name, then the patterns over
  // the absolute path so far. Below a part left out, only an include keeps.
  std::string abs = root_.size() == 1 ? std::string() : root_;
  const char* why = nullptr;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash - start);
    if (IsOwnName(part)) return "hidden";
    abs += '/';
    abs += part;
    if (Included(abs)) {
      why = nullptr;
    } else if (why) {
      // stays left out
    } else if (!part.empty() && part.front() == '.') {
      why = "hidden";
    } else if (Excluded(abs)) {
      why = "excluded";
    }
    if (slash == std::string_view::npos) return why;
    start = slash + 1;
  }
}

DirListing::Place DirListing::Where(size_t i) const {
  const std::string_view local = files[i].Local();
  // The innermost linked folder holding file i: the last one that starts
  // at or before it, or one it lies in.
  auto after = std::upper_bound(linked.begin(), linked.end(), i,
                                [](size_t k, const LinkedFolder& f) { return k < f.first; });
  for (uint32_t at = after == linked.begin() ? UINT32_MAX
                                             : static_cast<uint32_t>(after - linked.begin() - 1);
       at != UINT32_MAX; at = linked[at].parent) {
    const LinkedFolder& f = linked[at];
    if (i >= f.first && i < f.end) return Place{f.fd.get(), local.substr(f.prefix)};
  }
  return Place{root.get(), local};
}

Result<DirListing> GetFilesFromDir(const std::string& dir, const WalkOptions& options,
                                   const std::function<void()>& opened, FileStatuses* statuses) {
  auto filter = PathFilter::For(dir, options.rules);
  if (!filter) return filter.error();
  const std::string& root = filter->root();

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
  if (statuses) statuses->clear();
  Walker walker(root_fd.get(), *filter, options.folder_links, statuses);
  if (int err = walker.Dir(listing, nullptr)) {
    // An empty result would read as "everything is gone".
    return Error::New("Path (" + OneLine(root) + ") cannot be read: " + std::strerror(err));
  }
  walker.out().root = std::move(root_fd);
  walker.out().root_path = root;
  // The room the list grew by stays: giving it back would copy the list,
  // and for a moment hold it twice while the listing arrives.
  return std::move(walker.out());
}

Result<DirListing> GetFilesFromDir(const std::string& dir, const std::string& exclude,
                                   const std::function<void()>& opened) {
  WalkOptions options;
  if (!exclude.empty()) options.rules.exclude.push_back(exclude);
  return GetFilesFromDir(dir, options, opened);
}

}  // namespace ork::transfer
