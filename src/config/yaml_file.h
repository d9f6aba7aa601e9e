// The settings file's YAML: reading it into settings with where each
// top-level key and value stands in the text, writing a value so that any
// YAML 1.2 reader reads it back exactly, and changing a few keys of a file
// while every other line keeps its bytes.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ork::config {

/// What a key of the settings holds: text, or a mapping or list kept as
/// the file holds it (`text` is then its one-line flow form).
struct SettingValue {
  std::string text;
  bool collection = false;

  bool operator==(const SettingValue&) const = default;
};

/// Settings by lower-case key; of keys that differ in case only, the last
/// one in the file wins.
using Settings = std::map<std::string, SettingValue>;

/// One key of the top-level mapping and where it stands in the text.
struct TopLevelPair {
  std::string key;         ///< as written (its text, not lower-cased)
  size_t key_begin = 0;    ///< the key's first byte (its quote, if quoted)
  size_t key_end = 0;      ///< just past the key (past its closing quote)
  size_t value_end = 0;    ///< just past the value (the key's ":" when it has none)
  size_t line_column = 0;  ///< the key's column
  bool text_key = true;    ///< false: a mapping or list as key, which names no setting
};

/// A settings file as read.
struct SettingsFile {
  Settings settings;
  /// The first document is one block mapping with text keys, whose keys
  /// `pairs` lists in order; otherwise a change rewrites the file whole.
  bool block_mapping = false;
  std::vector<TopLevelPair> pairs;
};

/// Reads the text (the whole stream must be YAML 1.2; settings come from
/// the first document, which must be empty or a mapping; a key that is a
/// mapping or list names no setting).
/// The error says where and what is wrong.
Result<SettingsFile> ReadSettingsFile(std::string_view text);

/// `value` as a YAML scalar: plain where every YAML reader (1.1 and 1.2)
/// reads it back as that text, else double-quoted with every character
/// that is not printable in YAML escaped.
std::string YamlScalar(std::string_view value);

/// The text with the keys of `changes` (lower-case) set: each line holding
/// one of them (in any case) becomes `key: value` under the file's
/// spelling; a key the file lacks is one new line after the last top-level
/// key. Every other byte stays. Needs `file.block_mapping`.
std::string ChangeKeys(std::string_view text, const SettingsFile& file,
                       const std::map<std::string, std::string>& changes);

/// A whole file for `settings`: one line per key, in key order.
std::string FreshSettingsFile(const Settings& settings);

}  // namespace ork::config
