#include "config/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/log.h"
#include "util/utf8.h"

namespace ork::config {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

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
// characters other than tab, line feed and carriage return. YAML allows
// fewer, but yaml-cpp itself writes DEL and C1 characters as they are
// (and reads them back); C0 ones it reads, but does not write back intact.
bool IsSettingsCharacter(char32_t c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

bool AllSettingsCharacters(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = DecodeUtf8(text);
    if (!c.valid || !IsSettingsCharacter(c.code_point)) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

// True when `s`, written plain as a value of a mapping (block and flow
// style alike), reads back as the same plain text. A carriage return at
// the end of a line, for one, ends the text there.
bool PlainSurvives(const std::string& s) {
  if (s.empty() || !AllSettingsCharacters(s)) return false;
  for (const bool flow : {false, true}) {
    YAML::Emitter plain;
    if (flow) plain << YAML::Flow;
    plain << YAML::BeginMap << YAML::Key << "k" << YAML::Value << s << YAML::EndMap;
    // Followed by a line break, as every value in the file is.
    const YAML::Node doc = YAML::Load(std::string(plain.c_str()) + "\n");
    if (!doc.IsMap() || doc.size() != 1 || !doc["k"]) return false;
    const YAML::Node n = doc["k"];
    if (!n.IsScalar() || n.Scalar() != s || n.Tag() != "?") return false;
  }
  return true;
}

// True when YAML would read `s`, written plain, as something other than
// that text: a number, a boolean, null, or other text.
bool NeedsQuotes(const std::string& s) {
  try {
    if (!PlainSurvives(s)) return true;
    const YAML::Node n = YAML::Load(s);
    bool b;
    long long i;
    double d;
    if (YAML::convert<bool>::decode(n, b)) return true;
    if (YAML::convert<long long>::decode(n, i)) return true;
    if (YAML::convert<double>::decode(n, d)) return true;
    static const char* const kNulls[] = {"~", "null", "Null", "NULL"};
    for (const char* z : kNulls) {
      if (s == z) return true;
    }
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

// True when `node` is a tree of at most `budget` nodes in which no node
// appears twice (an alias repeats one, and may even hold itself).
bool PlainTree(const YAML::Node& node, std::vector<YAML::Node>& seen, size_t budget) {
  for (const YAML::Node& other : seen) {
    if (other.is(node)) return false;
  }
  if (seen.size() >= budget) return false;
  seen.push_back(node);
  if (node.IsMap()) {
    for (const auto& kv : node) {
      if (!PlainTree(kv.first, seen, budget) || !PlainTree(kv.second, seen, budget)) return false;
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) {
      if (!PlainTree(item, seen, budget)) return false;
    }
  }
  return true;
}

// Writes a tree in block style, or in flow style with `flow` or, below
// the top, where the file wrote it so (from there down); a text that was quoted, tagged, or would
// not survive being written plain is written double-quoted, plain ones (numbers, booleans) stay
// plain.
void EmitTree(YAML::Emitter& out, const YAML::Node& node, bool flow, bool top) {
  flow = flow || (!top && node.Style() == YAML::EmitterStyle::Flow);
  switch (node.Type()) {
    case YAML::NodeType::Map:
      out << (flow ? YAML::Flow : YAML::Block) << YAML::BeginMap;
      for (const auto& kv : node) {
        out << YAML::Key;
        EmitTree(out, kv.first, flow, false);
        out << YAML::Value;
        EmitTree(out, kv.second, flow, false);
      }
      out << YAML::EndMap;
      return;
    case YAML::NodeType::Sequence:
      out << (flow ? YAML::Flow : YAML::Block) << YAML::BeginSeq;
      for (const auto& item : node) EmitTree(out, item, flow, false);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Scalar: {
      const std::string& s = node.Scalar();
      bool plain = false;
      try {
        plain = node.Tag() == "?" && PlainSurvives(s);
      } catch (const std::exception&) {
      }
      if (plain) {
        out << s;
      } else {
        out << YAML::DoubleQuoted << s;
      }
      return;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out << YAML::Null;
      return;
  }
}

// Writes a value that is not text (a mapping or a list kept as the file
// held it) so that it reads back as the same value. One with aliases, or
// too large to walk cheaply, is written as YAML writes it.
void EmitKept(YAML::Emitter& out, const YAML::Node& node, bool flow) {
  constexpr size_t kMaxWalked = 1000;
  std::vector<YAML::Node> seen;
  if (PlainTree(node, seen, kMaxWalked)) {
    EmitTree(out, node, flow, /*top=*/true);
  } else {
    if (flow) out << YAML::Flow;
    out << node;
  }
}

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

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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
  bound_[Lower(key)] = std::move(lookup);
}

std::optional<std::string> Registry::EnvValue(const std::string& key) const {
  if (!automatic_env_ || !env_) return std::nullopt;
  std::string name = env_prefix_.empty() ? Upper(key) : env_prefix_ + "_" + Upper(key);
  auto v = env_(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::set<std::string> Registry::KnownKeys() const {
  std::set<std::string> keys;
  for (const auto& [k, v] : override_) keys.insert(k);
  for (const auto& [k, v] : bound_) keys.insert(k);
  for (const auto& [k, v] : file_) keys.insert(k);
  return keys;
}

std::string Registry::GetString(const std::string& key_in) const {
  const std::string key = Lower(key_in);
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
  const std::string k = Lower(key);
  return KnownKeys().count(k) && !GetString(k).empty();
}

std::map<std::string, std::string> Registry::AllSettings() const {
  std::map<std::string, std::string> out;
  for (const auto& k : KnownKeys()) out[k] = GetString(k);
  return out;
}

std::string Registry::SettingsYaml() const {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto& [key, value] : AllSettings()) {
    out << YAML::Key << key << YAML::Value;
    const bool raw = file_raw_.count(key) && !override_.count(key) && !EnvValue(key) &&
                     !(bound_.count(key) && bound_.at(key) && bound_.at(key)().changed);
    if (raw) {
      try {
        EmitKept(out, YAML::Load(value), /*flow=*/false);
        continue;
      } catch (const std::exception&) {
        // Falls through to writing it as text.
      }
    }
    if (NeedsQuotes(value)) {
      out << YAML::DoubleQuoted << value;
    } else {
      out << value;
    }
  }
  out << YAML::EndMap;
  std::string text = out.c_str();
  if (!text.empty() && text.back() != '\n') text += "\n";
  return text;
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
  if (!WriteAll(fd, text)) return fail("write");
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

Error Registry::WriteConfig() {
  Error err = WriteFile(SettingsYaml());
  if (err) LogLine("Error writing config: " + err.Text());
  return err;
}

Error Registry::Set(const std::string& key, const std::string& value) {
  // The file is YAML, which is UTF-8 text: other bytes would be read back
  // as U+FFFD, another value than the one saved.
  if (!IsValidUtf8(value)) {
    Error err = Error::New("the value of " + Lower(key) + " is not valid UTF-8 text");
    LogLine("Error writing config: " + err.Text());
    return err;
  }
  override_[Lower(key)] = value;
  return WriteConfig();
}

Error Registry::ClearSettings() {
  Error first;
  for (const auto& k : KnownKeys()) {
    if (Error err = Set(k, ""); err && !first) first = err;
  }
  if (Error err = WriteConfig(); err && !first) first = err;
  return first;
}

void Registry::LoadConfig(const std::string& folder) {
  file_path_ = (std::filesystem::path(folder) / "config.yaml").string();
  file_.clear();
  file_raw_.clear();
  unreadable_.clear();

  ReadStatus status = ReadStatus::kOk;
  std::string problem;
  std::string text;
  // Opened without blocking, so that a FIFO in its place cannot hold the
  // program; only a regular file is read, and only so much of it.
  int fd = ::open(file_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      status = ReadStatus::kMissing;
    } else {
      status = ReadStatus::kUnreadable;
      problem = SysError("open", file_path_, errno);
    }
  } else if (::fstat(fd, &st) != 0) {
    status = ReadStatus::kUnreadable;
    problem = SysError("stat", file_path_, errno);
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::kUnreadable;
    problem = file_path_ + " is not a regular file";
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = ReadStatus::kUnreadable;
        problem = SysError("read", file_path_, errno);
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxConfigBytes) {
        status = ReadStatus::kBroken;
        problem = "the file is larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB";
        break;
      }
    }
  }
  if (fd >= 0) ::close(fd);
  // YAML is UTF-8 text without control characters. yaml-cpp reads other
  // bytes and C0 control characters, but writes them back changed (U+FFFD,
  // or worse), so the next write would change keys and values the program
  // never touched.
  if (status == ReadStatus::kOk && !IsValidUtf8(text)) {
    status = ReadStatus::kBroken;
    problem = "the file is not valid UTF-8 text";
  } else if (status == ReadStatus::kOk && !AllSettingsCharacters(text)) {
    status = ReadStatus::kBroken;
    problem = "the file holds a control character";
  }
  if (status == ReadStatus::kOk) {
    try {
      YAML::Node root = YAML::Load(text);
      if (root.IsMap()) {
        for (const auto& kv : root) {
          std::string key = Lower(kv.first.as<std::string>());
          const YAML::Node& v = kv.second;
          // Keys differ in case only: the last one wins, raw or not.
          file_raw_.erase(key);
          if (v.IsNull()) {
            file_[key] = "";
          } else if (v.IsScalar()) {
            file_[key] = v.Scalar();
          } else {
            YAML::Emitter e;
            EmitKept(e, v, /*flow=*/true);
            file_[key] = e.c_str();
            file_raw_.insert(key);
          }
        }
      } else if (!root.IsNull()) {
        status = ReadStatus::kBroken;
        problem = "the file does not hold a mapping of settings";
      }
    } catch (const std::exception& e) {
      status = ReadStatus::kBroken;
      problem = e.what();
    }
  }
  if (status == ReadStatus::kOk) return;

  if (status == ReadStatus::kUnreadable) {
    // Perhaps only its permissions are wrong: it stays as it is, and no
    // write of this run replaces it.
    unreadable_ = problem;
    LogLine("Error reading config file: " + problem);
    return;
  }
  if (status == ReadStatus::kBroken) {
    file_.clear();
    file_raw_.clear();
    auto backup = MoveAside(file_path_);
    if (!backup) {
      unreadable_ = problem;
      LogLine("Error reading config file: " + problem + " (" + backup.error().Text() + ")");
      return;
    }
    LogLine("Error reading config file: " + problem + " (moved it to " + *backup + ")");
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) LogLine("Error creating config file: mkdir " + folder + ": " + ec.message());
  if (Error err = WriteFile(SettingsYaml())) LogLine("Error creating config file: " + err.Text());
}

Registry& Default() {
  static Registry registry;
  return registry;
}

Result<std::string> GetDefaultConfigPath() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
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

}  // namespace ork::config
