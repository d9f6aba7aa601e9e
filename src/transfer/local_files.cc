#include "transfer/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "transfer/glob.h"
#include "transfer/remote_path.h"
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
        // Cleaning drops blanks at the ends ("Icon\r", " lead"): the real
        // path is kept too for whoever opens the file.
        const std::string_view below = BelowRoot();
        out_.files.push_back(LocalFile::Kept(out_.texts, CleanRemotePath(below), below, it.size));
        break;
      }
    }
    path_.resize(base);
  }
  return 0;
}

// The walked folder's shown path and the exclusion pattern anchored at it.
struct Anchored {
  std::string root;
  std::string pattern;  // empty: nothing is excluded
};

Result<Anchored> AnchorExclusion(const std::string& dir, const std::string& exclude) {
  if (dir.empty()) return Error::New("No directory specified!");
  Anchored a;
  a.root = CleanLocalPath(dir);
  if (a.root.front() != '/') {
    Result<std::string> wd = WorkingDirectory();
    if (!wd) return wd.error();
    a.root = CleanLocalPath(*wd + "/" + a.root);
  }
  a.pattern = ExclusionPattern(a.root, exclude);
  return a;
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
  // The room the list grew by stays: giving it back would copy the list,
  // and for a moment hold it twice while the listing arrives.
  return std::move(walker.out());
}

}  // namespace ork::transfer
