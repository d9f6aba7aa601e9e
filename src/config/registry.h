// The configuration registry: the program's few local settings, resolved
// from several layers and kept in ~/.config/ork/config.yaml.
//
// A key resolves, highest first, to: a value set during this run (`Set`);
// the command-line option bound to the key, if it appeared on the command
// line; the environment variable "ORK_<KEY>" (set but empty counts as unset);
// the value in the file; the bound option's default. Keys are matched
// without regard to case. A write changes only the keys it sets, in place
// under the file's spelling: every other line of the file keeps its bytes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "util/error.h"

namespace ork::config {

/// What a bound command-line option currently holds.
struct BoundValue {
  bool changed = false;  ///< The option appeared on the command line.
  std::string value;     ///< Its value, or its default when not changed.
};

class Registry {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
  using OptionLookup = std::function<BoundValue()>;

  Registry();

  /// Replaces the environment lookup (tests); the default reads getenv.
  void SetEnvLookup(EnvLookup lookup) { env_ = std::move(lookup); }
  /// Environment variables are named "<PREFIX>_<KEY>" in upper case.
  void SetEnvPrefix(std::string prefix) { env_prefix_ = std::move(prefix); }
  void AutomaticEnv(bool on = true) { automatic_env_ = on; }

  /// Forgets every layer, binding and the file path (tests, embedding callers).
  void Reset();

  /// Binds `key` to a command-line option.
  void BindOption(const std::string& key, OptionLookup lookup);

  /// Reads "config.yaml" in `folder`; when it is missing creates the folder
  /// and the file, holding the bound keys empty. A file that is not YAML 1.2
  /// (or not UTF-8, or not a mapping) is moved aside (to
  /// "config.yaml.bak", or "config.yaml.bak.N" when earlier backups exist)
  /// and treated as missing. One that cannot be read (permissions, not a
  /// regular file) stays where it is, and no write of this run replaces
  /// it. Problems are logged, never fatal.
  void LoadConfig(const std::string& folder);

  /// The resolved value as text; empty when nothing supplies one. The
  /// environment variable is consulted even for a key the registry does not
  /// know (IsSet, which callers such as the update check ask first, is not).
  std::string GetString(const std::string& key) const;
  /// The key is known and its resolved value is not empty.
  bool IsSet(const std::string& key) const;
  /// Sets the key for the rest of the run, then changes it in the file;
  /// returns the write's failure (which stays logged as well). A value that
  /// is not valid UTF-8 cannot be kept in the file as it is: it is refused,
  /// and nothing changes.
  Error Set(const std::string& key, const std::string& value);
  /// Empties the keys the program owns (project, environment, bucket,
  /// last_update_check) for the run and in the file; every other key keeps
  /// its value.
  Error ClearSettings();
  /// Writes the file again as it is now (another run's changes kept).
  /// Every write reads the file just before replacing it, changes only its
  /// keys being set (a file that is not one block mapping, or whose change
  /// would not read back as the same settings, is written whole), and
  /// replaces it atomically (through a symbolic link: the file it leads
  /// to); a failure is logged as "Error writing config: %s" and returned.
  Error WriteConfig();
  /// Every known key with its resolved value.
  std::map<std::string, std::string> AllSettings() const;

  /// The environment variable's value for `key`, when set and not empty.
  std::optional<std::string> EnvValue(const std::string& key) const;
  /// The process's environment variable `name` as it is set, an empty value
  /// included (none: unset), through the same lookup as the ORK_ layer. It
  /// never becomes a setting: nothing is shown or written for it.
  std::optional<std::string> Variable(const std::string& name) const;
  /// The file that WriteConfig writes (empty before LoadConfig).
  const std::string& file_path() const { return file_path_; }

 private:
  std::set<std::string> KnownKeys() const;
  /// Changes `changes` (lower-case keys) in the file; Write logs a failure.
  Error Store(const std::map<std::string, std::string>& changes);
  Error Write(const std::map<std::string, std::string>& changes);
  Error WriteFile(const std::string& text) const;

  EnvLookup env_;
  std::string env_prefix_ = "ORK";
  bool automatic_env_ = true;
  std::map<std::string, std::string> override_;
  std::map<std::string, OptionLookup> bound_;
  std::map<std::string, std::string> file_;
  std::set<std::string> file_raw_;  // file values that are YAML mappings or lists
  std::string file_path_;
  std::string unreadable_;  // why the existing file could not be read
};

/// The process-wide registry.
Registry& Default();

/// "~/.config/ork" for the user's home folder ($HOME, else the password
/// database).
Result<std::string> GetDefaultConfigPath();

// Shorthands for the process-wide registry.
void LoadConfig(const std::string& folder);
bool IsSet(const std::string& key);
Error Set(const std::string& key, const std::string& value);
Error ClearSettings();
Error WriteConfig();
std::string GetString(const std::string& key);
std::map<std::string, std::string> AllSettings();
/// The one reader of the process's environment for the commands.
std::optional<std::string> Variable(const std::string& name);

}  // namespace ork::config
