#include "shell/option.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace ork::shell {

Option::Option(std::string name, char shorthand, OptionType type, void* target, std::string usage)
    : name_(std::move(name)),
      shorthand_(shorthand),
      type_(type),
      target_(target),
      usage_(std::move(usage)) {}

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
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
  auto syntax = [&] {
    return Error::New("strconv.ParseInt: parsing " + QuoteText(s) + ": invalid syntax");
  };
  auto range = [&] {
    return Error::New("strconv.ParseInt: parsing " + QuoteText(s) + ": value out of range");
  };
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return syntax();
  // Base prefixes as Go's base 0: 0x, 0o, 0b, and a leading 0 for octal.
  unsigned base = 10;
  if (d.size() >= 2 && d[0] == '0') {
    char p = static_cast<char>(d[1] | 0x20);
    if (p == 'x')
      base = 16, d.remove_prefix(2);
    else if (p == 'o')
      base = 8, d.remove_prefix(2);
    else if (p == 'b')
      base = 2, d.remove_prefix(2);
    else
      base = 8, d.remove_prefix(1);
    if (d.empty()) return syntax();
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool overflow = false;
  for (char ch : d) {
    unsigned digit;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z')
      digit = (ch | 0x20) - 'a' + 10;
    else
      return syntax();
    if (digit >= base) return syntax();
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      overflow = true;
      v = std::numeric_limits<uint64_t>::max();
    } else if (!overflow) {
      v = v * base + digit;
    }
  }
  if (overflow || v > limit) return range();
  if (neg)
    return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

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
  opt->default_text_ = opt->ValueText();
  options_.push_back(std::move(opt));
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
  if (c == 0) return nullptr;
  for (const auto& o : options_) {
    if (o->shorthand() == c) return o.get();
  }
  return nullptr;
}

std::string FormatOptionUsages(std::vector<const Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->name() < b->name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Option* o : options) {
    std::string left = o->shorthand() ? std::string("  -") + o->shorthand() + ", --" + o->name()
                                      : "      --" + o->name();
    if (!o->TypeName().empty()) left += " " + std::string(o->TypeName());
    std::string right = o->usage();
    const std::string& def = o->default_text();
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
  const std::string indent(width + 3, ' ');
  for (auto& [left, right] : lines) {
    out += left;
    out.append(width - left.size() + 3, ' ');
    for (char c : right) {
      out.push_back(c);
      if (c == '\n') out += indent;
    }
    out += "\n";
  }
  return out;
}

}  // namespace ork::shell
