/*
 * Holds typed command-line options, converts their text values, and formats the help table. An
 * OptionSet method writes the default into the caller's variable, then Add records that value as
 * text and takes ownership of the Option. Later Set parses a new value into the same variable and
 * marks the option as changed. The variables belong to the caller and must outlive the options
 * that point to them. FormatOptionUsages reads the recorded default, so help does not change when
 * an option is set.
 */
#include "shell/option.h"

#include <algorithm>
#include <cstdio>

#include "util/integer.h"

namespace ork::shell {

// The target is kept as an untyped pointer, so type must match the variable it really points to.
Option::Option(std::string name, char shorthand, OptionType type, void* target, std::string usage)
    : name_(std::move(name)),
      shorthand_(shorthand),
      type_(type),
      target_(target),
      usage_(std::move(usage)) {}

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for negative values
  // below 0x20; they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Holds the four characters of an escape such as "\x1b" and the terminator.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Accepts just these spellings: "True" parses, while "tRUE", "yes" and an empty text are errors.
Result<bool> ParseBool(std::string_view s) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (s == t) return true;
  }
  for (auto f : kFalse) {
    if (s == f) return false;
  }
  return Error::New("strconv.ParseBool: parsing " + QuoteText(s) + ": invalid syntax");
}

Result<int64_t> ParseInt64(std::string_view s) {
  const ParsedInteger n = ReadInt64(s, {.plus = true, .base_prefixes = true});
  if (n) return n.value;
  return Error::New(
      "strconv.ParseInt: parsing " + QuoteText(s) +
      (n.problem == IntegerProblem::kRange ? ": value out of range" : ": invalid syntax"));
}

// The check runs before parsing, and parsing before the write, so a rejected value leaves the
// variable and both "given" marks as they were.
Error Option::Set(std::string_view value) {
  if (check_) {
    if (Error err = check_(value)) return err;
  }
  switch (type_) {
    case OptionType::kBool: {
      auto b = ParseBool(value);
      if (!b) return b.error();
      *bool_target() = *b;
      break;
    }
    case OptionType::kString:
      *string_target() = std::string(value);
      break;
    case OptionType::kStrings:
      // Repeated uses add up instead of replacing: "a" then "b" gives two entries, and "a,b" stays
      // one entry because commas are not split.
      strings_target()->emplace_back(value);
      break;
    case OptionType::kInt64: {
      auto i = ParseInt64(value);
      if (!i) return i.error();
      *int64_target() = *i;
      break;
    }
  }
  changed_ = true;
  if (given_) *given_ = true;
  return Error();
}

std::string Option::ValueText() const {
  switch (type_) {
    case OptionType::kBool:
      return *bool_target() ? "true" : "false";
    case OptionType::kString:
      return *string_target();
    case OptionType::kInt64:
      return std::to_string(*int64_target());
    case OptionType::kStrings: {
      std::string out;
      for (const std::string& v : *strings_target()) out += (out.empty() ? "" : ",") + v;
      return out;
    }
  }
  return "";
}

std::string_view Option::TypeName() const {
  switch (type_) {
    case OptionType::kBool:
      return "";
    case OptionType::kString:
      return "string";
    case OptionType::kInt64:
      return "int";
    case OptionType::kStrings:
      return "stringArray";
  }
  return "";
}

Option& OptionSet::Add(std::unique_ptr<Option> opt) {
  // Must follow the write of the default in the calling method, since it takes the text from the
  // target variable.
  opt->default_text_ = opt->ValueText();
  options_.push_back(std::move(opt));
  // The reference stays valid as more options are added, because the vector moves only the owning
  // pointers.
  return *options_.back();
}

Option& OptionSet::Bool(std::string name, char shorthand, bool* target, bool def,
                        std::string usage) {
  *target = def;
  return Add(std::make_unique<Option>(std::move(name), shorthand, OptionType::kBool, target,
                                      std::move(usage)));
}

Option& OptionSet::String(std::string name, char shorthand, std::string* target, std::string def,
                          std::string usage) {
  *target = std::move(def);
  return Add(std::make_unique<Option>(std::move(name), shorthand, OptionType::kString, target,
                                      std::move(usage)));
}

Option& OptionSet::Int64(std::string name, char shorthand, int64_t* target, int64_t def,
                         std::string usage) {
  *target = def;
  return Add(std::make_unique<Option>(std::move(name), shorthand, OptionType::kInt64, target,
                                      std::move(usage)));
}

Option& OptionSet::Strings(std::string name, char shorthand, std::vector<std::string>* target,
                           std::string usage) {
  // Anything the caller had put in the vector is dropped, so a list option starts empty.
  target->clear();
  return Add(std::make_unique<Option>(std::move(name), shorthand, OptionType::kStrings, target,
                                      std::move(usage)));
}

Option* OptionSet::Lookup(std::string_view name) const {
  for (const auto& o : options_) {
    if (o->name() == name) return o.get();
  }
  return nullptr;
}

Option* OptionSet::LookupShort(char c) const {
  // 0 marks an option without a short letter; without this test it would match the first such
  // option.
  if (c == 0) return nullptr;
  for (const auto& o : options_) {
    if (o->shorthand() == c) return o.get();
  }
  return nullptr;
}

// Takes the list by value, so sorting leaves the caller's order alone.
std::string FormatOptionUsages(std::vector<const Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->name() < b->name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Option* o : options) {
    // "  -e, " is six characters wide, as is the blank prefix, so the long names line up.
    std::string left = o->shorthand() ? std::string("  -") + o->shorthand() + ", --" + o->name()
                                      : "      --" + o->name();
    if (!o->TypeName().empty()) left += " " + std::string(o->TypeName());
    std::string right = o->usage();
    const std::string& def = o->default_text();
    // Defaults that say nothing are not printed: false, 0, and an empty text or list.
    bool zero =
        (o->type() == OptionType::kBool && def == "false") ||
        (o->type() != OptionType::kBool && o->type() != OptionType::kInt64 && def.empty()) ||
        (o->type() == OptionType::kInt64 && def == "0");
    if (!zero && !o->hide_default()) {
      right += o->type() == OptionType::kString ? " (default " + QuoteText(def) + ")"
                                                : " (default " + def + ")";
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  // Help texts start three columns past the widest left part: with widths 14 and 10, the padding
  // is 3 and 7, and both start after 17 characters.
  const std::string indent(width + 3, ' ');
  for (auto& [left, right] : lines) {
    out += left;
    out.append(width - left.size() + 3, ' ');
    for (char c : right) {
      out.push_back(c);
      // Moves the continuation of a multi-line help text under its first line.
      if (c == '\n') out += indent;
    }
    out += "\n";
  }
  return out;
}

}  // namespace ork::shell
