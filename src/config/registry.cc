#include "config/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/log.h"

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
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' && !(msg.size() > 1 && msg[1] >= 'A' && msg[1] <= 'Z')) {
    msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  }
  return op + " " + path + ": " + msg;
}

// True when YAML would read `s` as something other than text (a number, a
// boolean, null) or could not read it back as a plain scalar at all.
bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  try {
    YAML::Node n = YAML::Load(s);
    if (!n.IsScalar()) return true;
    if (n.Scalar() != s) return true;
    if (n.Tag() != "?") return true;  // explicitly tagged or quoted
    bool b;
    long long i;
    double d;
    if (YAML::convert<bool>::decode(n, b)) return true;
    if (YAML::convert<long long>::decode(n, i)) return true;
    if (YAML::convert<double>::decode(n, d)) return true;
    static const char* kNulls[] = {"~", "null", "Null", "NULL"};
    for (const char* z : kNulls) {
      if (s == z) return true;
    }
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

enum class ReadStatus { kOk, kMissing, kBroken };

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
        out << YAML::Load(value);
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

Error Registry::WriteFile(const std::string& text) const {
  if (file_path_.empty()) return Error::New("no config file to write");
  int fd = ::open(file_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::New(SysError("open", file_path_, errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return Error::New(SysError("write", file_path_, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error::New(SysError("close", file_path_, errno));
  return Error();
}

void Registry::WriteConfig() {
  if (Error err = WriteFile(SettingsYaml())) LogLine("Error writing config: " + err.Text());
}

void Registry::Set(const std::string& key, const std::string& value) {
  override_[Lower(key)] = value;
  WriteConfig();
}

void Registry::ClearSettings() {
  for (const auto& k : KnownKeys()) Set(k, "");
  WriteConfig();
}

void Registry::LoadConfig(const std::string& folder) {
  file_path_ = (std::filesystem::path(folder) / "config.yaml").string();
  file_.clear();
  file_raw_.clear();

  ReadStatus status = ReadStatus::kOk;
  std::string problem;
  struct stat st;
  if (::stat(file_path_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      status = ReadStatus::kMissing;
    } else {
      status = ReadStatus::kBroken;
      problem = SysError("stat", file_path_, errno);
    }
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::kBroken;
    problem = file_path_ + " is not a regular file";
  } else {
    std::ifstream in(file_path_, std::ios::binary);
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    if (!in) {
      status = ReadStatus::kBroken;
      problem = SysError("open", file_path_, errno ? errno : EIO);
    } else {
      try {
        YAML::Node root = YAML::Load(ss.str());
        if (root.IsMap()) {
          for (const auto& kv : root) {
            std::string key = Lower(kv.first.as<std::string>());
            const YAML::Node& v = kv.second;
            if (v.IsNull()) {
              file_[key] = "";
            } else if (v.IsScalar()) {
              file_[key] = v.Scalar();
            } else {
              YAML::Emitter e;
              e << YAML::Flow << v;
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
  }
  if (status == ReadStatus::kOk) return;

  if (status == ReadStatus::kBroken) {
    file_.clear();
    file_raw_.clear();
    const std::string backup = file_path_ + ".bak";
    if (::rename(file_path_.c_str(), backup.c_str()) != 0) {
      LogLine("Error reading config file: " + problem);
      return;
    }
    LogLine("Error reading config file: " + problem + " (moved it to " + backup + ")");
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
void Set(const std::string& key, const std::string& value) { Default().Set(key, value); }
void ClearSettings() { Default().ClearSettings(); }
void WriteConfig() { Default().WriteConfig(); }
std::string GetString(const std::string& key) { return Default().GetString(key); }
std::map<std::string, std::string> AllSettings() { return Default().AllSettings(); }

}  // namespace ork::config
