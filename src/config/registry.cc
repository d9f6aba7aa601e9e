#include "config/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/yaml_file.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/string_fold.h"
#include "util/utf8.h"

namespace ork::config {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// System error texts in the lower-case form users know from such tools
// ("open /x/config.yaml: permission denied").
std::string SysError(const std::string& op, const std::string& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' &&
      !(msg.size() > 1 && msg[1] >= 'A' && msg[1] <= 'Z')) {
    msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  }
  return op + " " + path + ": " + msg;
}

// Characters a settings file may hold: everything but the C0 control
// characters other than tab, line feed and carriage return.
bool IsSettingsCharacter(char32_t c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

bool AllSettingsCharacters(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = DecodeUtf8(text);
    if (!c.valid || !IsSettingsCharacter(c.code_point)) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

// The keys the program itself writes; `config clear` empties these.
constexpr std::string_view kOwnedKeys[] = {"bucket", "environment", "last_update_check", "project"};

// A settings file is a few lines; anything past this is not one.
constexpr size_t kMaxConfigBytes = size_t{1} << 20;

// The umask of the process, read without changing it (other threads may be
// creating files); 022 when it cannot be read.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// The file a write replaces: `path` itself, or the file its chain of
// symbolic links leads to, so that a link stays a link.
Result<std::string> FollowLinks(const std::string& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p.string();
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) return Error::New("readlink " + p.string() + ": " + ec.message());
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return Error::New(SysError("open", path, ELOOP));
}

// Moves a settings file that cannot be parsed aside, to "<file>.bak" or,
// when that exists, the first free "<file>.bak.N"; never over an earlier
// backup. The backup's name, or the reason it could not be made.
Result<std::string> MoveAside(const std::string& file) {
  for (int n = 0; n < 100; ++n) {
    std::string backup = file + ".bak" + (n ? "." + std::to_string(n) : "");
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) {
      return backup;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return Error::New(SysError("rename", file, errno));
    // A file system without no-replace renames: a hard link fails the same
    // way when the name is taken.
    if (::link(file.c_str(), backup.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Error::New(SysError("link", backup, errno));
    }
    ::unlink(file.c_str());
    return backup;
  }
  return Error::New("too many backups of " + file);
}

enum class ReadStatus { kOk, kMissing, kUnreadable, kBroken };

// The file as it is now: its settings, or why it has none.
struct FileState {
  ReadStatus status = ReadStatus::kOk;
  std::string problem;
  std::string text;
  SettingsFile file;
};

FileState ReadConfigFile(const std::string& path) {
  FileState state;
  // Only a regular file is read (a FIFO in its place cannot hold the
  // program), and only so much of it.
  SmallFile read = ReadSmallRegularFile(path, kMaxConfigBytes);
  switch (read.status) {
    case SmallFile::Status::kRead:
      state.text = std::move(read.bytes);
      break;
    case SmallFile::Status::kOpenFailed:
      if (read.error == ENOENT || read.error == ENOTDIR) {
        state.status = ReadStatus::kMissing;
      } else {
        state.status = ReadStatus::kUnreadable;
        state.problem = SysError("open", path, read.error);
      }
      break;
    case SmallFile::Status::kStatFailed:
      state.status = ReadStatus::kUnreadable;
      state.problem = SysError("stat", path, read.error);
      break;
    case SmallFile::Status::kNotRegular:
      state.status = ReadStatus::kUnreadable;
      state.problem = path + " is not a regular file";
      break;
    case SmallFile::Status::kTooLarge:
      state.status = ReadStatus::kBroken;
      state.problem = "the file is larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB";
      break;
    case SmallFile::Status::kReadFailed:
      state.status = ReadStatus::kUnreadable;
      state.problem = SysError("read", path, read.error);
      break;
  }
  if (state.status != ReadStatus::kOk) return state;
  // YAML is UTF-8 text without control characters.
  if (!IsValidUtf8(state.text)) {
    state.status = ReadStatus::kBroken;
    state.problem = "the file is not valid UTF-8 text";
  } else if (!AllSettingsCharacters(state.text)) {
    state.status = ReadStatus::kBroken;
    state.problem = "the file holds a control character";
  } else if (auto file = ReadSettingsFile(state.text)) {
    state.file = std::move(*file);
  } else {
    state.status = ReadStatus::kBroken;
    state.problem = file.error().Text();
  }
  return state;
}

}  // namespace

Registry::Registry() {
  env_ = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

void Registry::Reset() {
  override_.clear();
  bound_.clear();
  file_.clear();
  file_raw_.clear();
  file_path_.clear();
  unreadable_.clear();
}

void Registry::BindOption(const std::string& key, OptionLookup lookup) {
  bound_[AsciiLower(key)] = std::move(lookup);
}

std::optional<std::string> Registry::EnvValue(const std::string& key) const {
  if (!automatic_env_ || !env_) return std::nullopt;
  std::string name = env_prefix_.empty() ? Upper(key) : env_prefix_ + "_" + Upper(key);
  auto v = env_(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> Registry::Variable(const std::string& name) const {
  if (!env_) return std::nullopt;
  return env_(name);
}

std::set<std::string> Registry::KnownKeys() const {
  std::set<std::string> keys;
  for (const auto& [k, v] : override_) keys.insert(k);
  for (const auto& [k, v] : bound_) keys.insert(k);
  for (const auto& [k, v] : file_) keys.insert(k);
  return keys;
}

std::string Registry::GetString(const std::string& key_in) const {
  const std::string key = AsciiLower(key_in);
  if (auto it = override_.find(key); it != override_.end()) return it->second;
  auto bound = bound_.find(key);
  BoundValue bv;
  if (bound != bound_.end() && bound->second) {
    bv = bound->second();
    if (bv.changed) return bv.value;
  }
  if (auto env = EnvValue(key)) return *env;
  if (auto it = file_.find(key); it != file_.end()) return it->second;
  return bv.value;
}

bool Registry::IsSet(const std::string& key) const {
  const std::string k = AsciiLower(key);
  return KnownKeys().count(k) && !GetString(k).empty();
}

std::map<std::string, std::string> Registry::AllSettings() const {
  std::map<std::string, std::string> out;
  for (const auto& k : KnownKeys()) out[k] = GetString(k);
  return out;
}

// The new content goes to a temporary file beside the target, which then
// replaces it in one rename: a reader (another run) sees the old file or
// the new one, never a part of either.
Error Registry::WriteFile(const std::string& text) const {
  if (file_path_.empty()) return Error::New("no config file to write");
  if (!unreadable_.empty()) {
    return Error::New("not replacing " + file_path_ + ", which could not be read: " + unreadable_);
  }
  auto target = FollowLinks(file_path_);
  if (!target) return target.error();
  std::filesystem::path dest = *target;
  std::string tmp = (dest.parent_path() / ("." + dest.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Error::New(SysError("open", dest.string(), errno));
  struct stat st;
  mode_t mode = ::stat(dest.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644 & ~CurrentUmask();
  auto fail = [&](const char* op) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error::New(SysError(op, dest.string(), e));
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (const int e = WriteAll(fd, text)) {
    errno = e;
    return fail("write");
  }
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::New(SysError("close", dest.string(), e));
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::New(SysError("rename", dest.string(), e));
  }
  return Error();
}

Error Registry::Store(const std::map<std::string, std::string>& changes) {
  if (file_path_.empty()) return Error::New("no config file to write");
  if (!unreadable_.empty()) {
    return Error::New("not replacing " + file_path_ + ", which could not be read: " + unreadable_);
  }
  // Read again just before it is replaced: what another run or an editor
  // changed meanwhile stays.
  FileState now = ReadConfigFile(file_path_);
  if (now.status == ReadStatus::kUnreadable) {
    return Error::New("not replacing " + file_path_ + ", which could not be read: " + now.problem);
  }
  if (now.status == ReadStatus::kBroken) {
    auto backup = MoveAside(file_path_);
    if (!backup) {
      return Error::New("not replacing " + file_path_ + ": " + now.problem + " (" +
                        backup.error().Text() + ")");
    }
    LogLine("Error reading config file: " + now.problem + " (moved it to " + *backup + ")");
  }
  if (changes.empty() && now.status == ReadStatus::kOk) return Error();  // nothing to change
  Settings want;
  if (now.status == ReadStatus::kOk) {
    want = now.file.settings;
  } else {  // gone or moved aside: the settings this run read
    for (const auto& [key, text] : file_) want[key] = {text, file_raw_.count(key) > 0};
  }
  for (const auto& [key, value] : changes) want[key] = {value, false};

  std::string text;
  if (now.status == ReadStatus::kOk && now.file.block_mapping) {
    text = ChangeKeys(now.text, now.file, changes);
    // Only a text that reads back as exactly these settings replaces it.
    auto back = ReadSettingsFile(text);
    if (!back || back->settings != want) {
      LogLine("Rewriting config file " + file_path_ +
              " in full: changed in place it would not have read back the same");
      text = FreshSettingsFile(want);
    }
  } else {
    text = FreshSettingsFile(want);
  }
  return WriteFile(text);
}

Error Registry::WriteConfig() { return Write({}); }

Error Registry::Write(const std::map<std::string, std::string>& changes) {
  Error err = Store(changes);
  if (err) LogLine("Error writing config: " + err.Text());
  return err;
}

Error Registry::Set(const std::string& key, const std::string& value) {
  // The file is YAML, which is UTF-8 text: other bytes would be read back
  // as U+FFFD, another value than the one saved.
  if (!IsValidUtf8(value)) {
    Error err = Error::New("the value of " + AsciiLower(key) + " is not valid UTF-8 text");
    LogLine("Error writing config: " + err.Text());
    return err;
  }
  override_[AsciiLower(key)] = value;
  return Write({{AsciiLower(key), value}});
}

Error Registry::ClearSettings() {
  std::map<std::string, std::string> cleared;
  const std::set<std::string> known = KnownKeys();
  for (std::string_view key : kOwnedKeys) {
    if (!known.count(std::string(key))) continue;
    override_[std::string(key)] = "";
    cleared[std::string(key)] = "";
  }
  return Write(cleared);
}

void Registry::LoadConfig(const std::string& folder) {
  file_path_ = (std::filesystem::path(folder) / "config.yaml").string();
  file_.clear();
  file_raw_.clear();
  unreadable_.clear();

  FileState state = ReadConfigFile(file_path_);
  if (state.status == ReadStatus::kOk) {
    for (auto& [key, value] : state.file.settings) {
      if (value.collection) file_raw_.insert(key);
      file_[key] = std::move(value.text);
    }
    return;
  }
  if (state.status == ReadStatus::kUnreadable) {
    // Perhaps only its permissions are wrong: it stays as it is, and no
    // write of this run replaces it.
    unreadable_ = state.problem;
    LogLine("Error reading config file: " + state.problem);
    return;
  }
  if (state.status == ReadStatus::kBroken) {
    auto backup = MoveAside(file_path_);
    if (!backup) {
      unreadable_ = state.problem;
      LogLine("Error reading config file: " + state.problem + " (" + backup.error().Text() + ")");
      return;
    }
    LogLine("Error reading config file: " + state.problem + " (moved it to " + *backup + ")");
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) LogLine("Error creating config file: mkdir " + folder + ": " + ec.message());
  // The keys the command line binds, empty: values from the environment
  // or the command line are this run's, not the file's.
  Settings fresh;
  for (const auto& [key, lookup] : bound_) fresh[key];
  if (Error err = WriteFile(FreshSettingsFile(fresh))) {
    LogLine("Error creating config file: " + err.Text());
  }
}

Registry& Default() {
  static Registry registry;
  return registry;
}

Result<std::string> GetDefaultConfigPath() {
  std::string home;
  if (auto h = Variable("HOME"); h && !h->empty()) {
    home = *h;
  } else {
    struct passwd pw;
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir &&
        *result->pw_dir) {
      home = result->pw_dir;
    }
  }
  if (home.empty()) return Error::New("$HOME is not defined");
  return (std::filesystem::path(home) / ".config" / "ork").string();
}

void LoadConfig(const std::string& folder) { Default().LoadConfig(folder); }
bool IsSet(const std::string& key) { return Default().IsSet(key); }
Error Set(const std::string& key, const std::string& value) { return Default().Set(key, value); }
Error ClearSettings() { return Default().ClearSettings(); }
Error WriteConfig() { return Default().WriteConfig(); }
std::string GetString(const std::string& key) { return Default().GetString(key); }
std::map<std::string, std::string> AllSettings() { return Default().AllSettings(); }

std::optional<std::string> Variable(const std::string& name) { return Default().Variable(name); }

}  // namespace ork::config
