// Command-line options: typed values that write into an external variable.
//
// Several options may write one shared variable (every `--bucket` of the
// command tree fills the same run-state value); each option keeps its own
// `changed` flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ork::shell {

/// kStrings: repeatable; each use appends its value whole (no splitting at
/// commas), and the default is the empty list.
enum class OptionType { kBool, kString, kInt64, kStrings };

class Option {
 public:
  Option(std::string name, char shorthand, OptionType type, void* target, std::string usage);

  const std::string& name() const { return name_; }
  char shorthand() const { return shorthand_; }
  OptionType type() const { return type_; }
  const std::string& usage() const { return usage_; }
  /// The default as text ("false", "0", "" ...).
  const std::string& default_text() const { return default_text_; }
  /// True once the option appeared on the command line.
  bool changed() const { return changed_; }
  bool required() const { return required_; }
  /// Help output does not show this option's default (secrets).
  bool hide_default() const { return hide_default_; }

  Option& MarkRequired() {
    required_ = true;
    return *this;
  }
  Option& HideDefault() {
    hide_default_ = true;
    return *this;
  }
  /// `*given` becomes true when the option appears on the command line, so
  /// an options record can tell "not given" from "given the default".
  Option& TrackChanged(bool* given) {
    given_ = given;
    return *this;
  }

  /// `check` must accept a value before it is stored; its error becomes
  /// the usage error naming the option ("invalid argument ... for ...").
  Option& Validate(std::function<Error(std::string_view)> check) {
    check_ = std::move(check);
    return *this;
  }

  /// Parses `value` into the target and marks the option changed. The error
  /// text is the parser's own (e.g. `strconv.ParseInt: parsing "x": invalid syntax`).
  Error Set(std::string_view value);
  /// The current value as text.
  std::string ValueText() const;
  /// A bool option needs no value on the command line.
  bool NeedsValue() const { return type_ != OptionType::kBool; }
  /// The name of the value's kind in help ("string", "int"; empty for bool).
  std::string_view TypeName() const;

  bool* bool_target() const { return static_cast<bool*>(target_); }
  std::string* string_target() const { return static_cast<std::string*>(target_); }
  int64_t* int64_target() const { return static_cast<int64_t*>(target_); }
  std::vector<std::string>* strings_target() const {
    return static_cast<std::vector<std::string>*>(target_);
  }

 private:
  friend class OptionSet;
  std::string name_;
  char shorthand_;
  OptionType type_;
  void* target_;
  std::string usage_;
  std::string default_text_;
  bool changed_ = false;
  bool required_ = false;
  bool hide_default_ = false;
  bool* given_ = nullptr;
  std::function<Error(std::string_view)> check_;
};

/// An ordered set of options. Defining an option stores its default in the
/// target at once.
class OptionSet {
 public:
  Option& Bool(std::string name, char shorthand, bool* target, bool def, std::string usage);
  Option& String(std::string name, char shorthand, std::string* target, std::string def,
                 std::string usage);
  Option& Int64(std::string name, char shorthand, int64_t* target, int64_t def, std::string usage);
  /// A repeatable option: `*target` starts empty and each use appends.
  Option& Strings(std::string name, char shorthand, std::vector<std::string>* target,
                  std::string usage);

  Option* Lookup(std::string_view name) const;
  Option* LookupShort(char c) const;
  const std::vector<std::unique_ptr<Option>>& options() const { return options_; }
  bool empty() const { return options_.empty(); }

 private:
  Option& Add(std::unique_ptr<Option> opt);
  std::vector<std::unique_ptr<Option>> options_;
};

/// Help lines for `options` (sorted by name), aligned like:
///   "  -b, --bucket string   REQUIRED: bucket ID"
///   "      --dryrun          Prints ..."
std::string FormatOptionUsages(std::vector<const Option*> options);

/// Go-style parsers, with Go's error texts.
Result<int64_t> ParseInt64(std::string_view s);
Result<bool> ParseBool(std::string_view s);
/// Text in double quotes with Go's escapes (as %q).
std::string QuoteText(std::string_view s);

}  // namespace ork::shell
