#include "config/yaml_file.h"

#include <libfyaml.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "util/string_fold.h"
#include "util/utf8.h"

namespace ork::config {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain scalars that stand for null: a setting holding one is empty.
bool IsNullWord(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Past this much text made for the values of one file (aliases can repeat
// a value many times over), the file is not one of settings.
constexpr size_t kMaxValueText = size_t{16} << 20;

// ---- Writing a scalar ----

// Characters a plain scalar may hold in block and flow context alike
// without any YAML reader taking them for syntax.
bool PlainCharacter(char32_t c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '_' || c == '/' || c == '.') return true;
  if (first) return c >= 0xA0 && c != 0xFEFF && c != 0x2028 && c != 0x2029 && c < 0xFFFE;
  if (c == '-' || c == '@' || c == '+' || c == ' ') return true;
  return c >= 0xA0 && c != 0xFEFF && c != 0x2028 && c != 0x2029 && c != 0xFFFE && c != 0xFFFF;
}

bool PlainCharacters(std::string_view s) {
  // "..." at the start of a line (a key's) would end the document.
  if (s.empty() || s.back() == ' ' || s.starts_with("...")) return false;
  bool first = true;
  while (!s.empty()) {
    const Utf8Char c = DecodeUtf8(s);
    if (!c.valid || !PlainCharacter(c.code_point, first)) return false;
    first = false;
    s.remove_prefix(c.length);
  }
  return true;
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Digits with YAML 1.1's "_" separators, at least one digit.
bool DecimalDigits(std::string_view s) {
  bool digit = false;
  for (char c : s) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c != '_') {
      return false;
    }
  }
  return digit;
}

// True when a YAML 1.1 or 1.2 reader resolves the plain scalar `s` to
// something other than text: null, a boolean, a number (with YAML 1.1's
// bases and separators), a date or infinity and NaN.
bool ResolvesToNonText(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "~",   "null", "Null", "NULL", "y",    "Y",     "yes",   "Yes",   "YES", "n",  "N",  "no",
      "No",  "NO",   "true", "True", "TRUE", "false", "False", "FALSE", "on",  "On", "ON", "off",
      "Off", "OFF",  ".inf", ".Inf", ".INF", ".nan",  ".NaN",  ".NAN",  "<<",  "="};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  std::string_view t = s;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  if (t.size() > 2 && t[0] == '0') {
    const std::string_view rest = t.substr(2);
    auto hex = [](char c) {
      return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
    };
    auto oct = [](char c) { return (c >= '0' && c <= '7') || c == '_'; };
    auto bin = [](char c) { return c == '0' || c == '1' || c == '_'; };
    if ((t[1] == 'x' && AllOf(rest, hex)) || (t[1] == 'o' && AllOf(rest, oct)) ||
        (t[1] == 'b' && AllOf(rest, bin))) {
      return true;
    }
  }
  // A decimal number: digits, an optional fraction, an optional exponent.
  const size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = t.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      exponent.remove_prefix(1);
    }
    if (!DecimalDigits(exponent)) mantissa = {};
  }
  const size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) {
    if (DecimalDigits(mantissa)) return true;
  } else {
    const std::string_view whole = mantissa.substr(0, dot), fraction = mantissa.substr(dot + 1);
    if ((whole.empty() || DecimalDigits(whole)) && (fraction.empty() || DecimalDigits(fraction)) &&
        (DecimalDigits(whole) || DecimalDigits(fraction))) {
      return true;
    }
  }
  // A YAML 1.1 date or time stamp starts "YYYY-M".
  return s.size() >= 6 && AllOf(s.substr(0, 4), IsDigit) && s[4] == '-' && IsDigit(s[5]);
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  while (!s.empty()) {
    const Utf8Char u = DecodeUtf8(s);
    if (!u.valid) {  // not reached: values are checked to be UTF-8
      out += "\\uFFFD";
      s.remove_prefix(1);
      continue;
    }
    const char32_t c = u.code_point;
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case 0:
        escape = "\\0";
        break;
      case 0x07:
        escape = "\\a";
        break;
      case 0x08:
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case 0x0B:
        escape = "\\v";
        break;
      case 0x0C:
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      case 0x1B:
        escape = "\\e";
        break;
      case 0x85:
        escape = "\\N";
        break;
      case 0x2028:
        escape = "\\L";
        break;
      case 0x2029:
        escape = "\\P";
        break;
      default:
        break;
    }
    if (escape) {
      out += escape;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // Not printable in YAML: C0, DEL and C1.
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(0, u.length));
    }
    s.remove_prefix(u.length);
  }
  out += '"';
  return out;
}

// ---- Reading ----

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

// One node read from the events: its text (a scalar's value, or a
// collection's one-line flow form) and how far into the input it reaches.
struct Node {
  std::string text;
  bool collection = false;
  bool plain = false;  // a plain scalar (its text may read as a number or null)
  size_t end = 0;      // 0: no position (an empty scalar)
};

class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    dcfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    diag_.reset(fy_diag_create(&dcfg));
    if (diag_) fy_diag_set_collect_errors(diag_.get(), true);
    fy_parse_cfg cfg{};
    cfg.flags =
        static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
    cfg.diag = diag_.get();
    parser_.reset(fy_parser_create(&cfg));
    if (parser_) fy_parser_set_string(parser_.get(), text.data(), text.size());
  }

  /// The next event, or null at the end or on an error.
  fy_event* Next() {
    Free();
    if (!parser_) return nullptr;
    event_ = fy_parser_parse(parser_.get());
    return event_;
  }
  ~EventReader() {
    Free();
    // libfyaml 0.7.12 can free its indentation stack twice when it is
    // destroyed after some errors ("? b:<tab>:::  <CR>k:" crashes it), so
    // a parser that failed is left to the end of the process: one per
    // broken file read, which is then moved aside.
    if (parser_ && fy_parser_get_stream_error(parser_.get())) (void)parser_.release();
  }

  /// Why reading stopped early ("" when it did not).
  std::string Problem() const {
    if (!parser_) return "the YAML parser could not be made";
    if (!fy_parser_get_stream_error(parser_.get())) return "";
    void* iter = nullptr;
    if (diag_) {
      if (fy_diag_error* err = fy_diag_errors_iterate(diag_.get(), &iter)) {
        return "line " + std::to_string(err->line + 1) + ", column " +
               std::to_string(err->column + 1) + ": " + (err->msg ? err->msg : "invalid YAML");
      }
    }
    return "invalid YAML";
  }

 private:
  void Free() {
    if (event_) fy_parser_event_free(parser_.get(), event_);
    event_ = nullptr;
  }

  std::unique_ptr<fy_diag, DiagDeleter> diag_;
  std::unique_ptr<fy_parser, ParserDeleter> parser_;
  fy_event* event_ = nullptr;
};

std::string_view TokenText(fy_token* t) {
  size_t len = 0;
  const char* s = t ? fy_token_get_text(t, &len) : nullptr;
  return s ? std::string_view(s, len) : std::string_view();
}

bool Quoted(fy_event* e) {
  const fy_node_style style = fy_event_get_node_style(e);
  return style == FYNS_SINGLE_QUOTED || style == FYNS_DOUBLE_QUOTED;
}

// Where an event's text ends, past a closing quote; 0 for none.
size_t EventEnd(fy_event* e) {
  const fy_mark* m = fy_event_end_mark(e);
  if (!m) return 0;
  return m->input_pos + (e->type == FYET_SCALAR && Quoted(e) ? 1 : 0);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a single-quoted scalar from its text between the quotes:
// "''" is one quote; a line break with the blanks around it is one space,
// and each further one a line feed. (libfyaml 0.7.12 gets runs of "''"
// wrong: text cut short and bytes of no character.)
std::string SingleQuoted(std::string_view raw) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t brk = raw.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.push_back(raw.substr(start));
      break;
    }
    lines.push_back(raw.substr(start, brk - start));
    start = brk + (raw.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }
  std::string out;
  size_t breaks = 0;  // line breaks since the last text
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i > 0) {
      while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    }
    if (i + 1 < lines.size()) {
      while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    }
    if (i > 0) {
      ++breaks;
      if (line.empty() && i + 1 < lines.size()) continue;  // an empty line
      out += breaks == 1 ? std::string(" ") : std::string(breaks - 1, '\n');
      breaks = 0;
    }
    for (size_t j = 0; j < line.size(); ++j) {
      out += line[j];
      if (line[j] == '\'' && j + 1 < line.size() && line[j + 1] == '\'') ++j;
    }
  }
  return out;
}

// A scalar's value, from libfyaml except for single-quoted ones.
std::string ScalarText(fy_event* e, std::string_view input) {
  if (fy_event_get_node_style(e) == FYNS_SINGLE_QUOTED) {
    const fy_mark* from = fy_event_start_mark(e);
    const fy_mark* to = fy_event_end_mark(e);
    if (from && to && from->input_pos <= to->input_pos && to->input_pos <= input.size()) {
      return SingleQuoted(input.substr(from->input_pos, to->input_pos - from->input_pos));
    }
  }
  return std::string(TokenText(e->scalar.value));
}

class DocumentReader {
 public:
  DocumentReader(EventReader& events, std::string_view input) : events_(events), input_(input) {}

  // Reads the node that `e` starts, through its last event.
  Result<Node> ReadNode(fy_event* e) {
    Node n;
    fy_token* anchor = nullptr;
    switch (e->type) {
      case FYET_SCALAR: {
        anchor = e->scalar.anchor;
        n.text = ScalarText(e, input_);
        n.plain = fy_event_get_node_style(e) == FYNS_PLAIN;
        n.end = EventEnd(e);
        break;
      }
      case FYET_ALIAS: {
        auto it = anchors_.find(std::string(TokenText(e->alias.anchor)));
        if (it == anchors_.end()) return Error::New("an alias names no anchor");
        n = it->second;
        n.end = EventEnd(e);
        break;
      }
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        const bool mapping = e->type == FYET_MAPPING_START;
        anchor = mapping ? e->mapping_start.anchor : e->sequence_start.anchor;
        std::string anchor_name(TokenText(anchor));
        n.collection = true;
        n.end = EventEnd(e);
        n.text = mapping ? "{" : "[";
        for (size_t i = 0;; ++i) {
          fy_event* item = events_.Next();
          if (!item) return Error::New(Problem());
          if (item->type == FYET_MAPPING_END || item->type == FYET_SEQUENCE_END) {
            // A flow collection ends at its bracket; a block one where the
            // next token starts, perhaps lines of comments later (an empty
            // mark there).
            const fy_mark* from = fy_event_start_mark(item);
            const fy_mark* to = fy_event_end_mark(item);
            if (from && to && to->input_pos > from->input_pos)
              n.end = std::max(n.end, to->input_pos);
            break;
          }
          if (i > 0) n.text += mapping && i % 2 ? ": " : ", ";
          auto child = ReadNode(item);
          if (!child) return child.error();
          n.text += FlowText(*child);
          n.end = std::max(n.end, child->end);
          if (Error err = Made(n.text.size())) return err;
        }
        n.text += mapping ? "}" : "]";
        if (!anchor_name.empty()) anchors_[anchor_name] = n;
        return n;
      }
      default:
        return Error::New("unexpected YAML event");
    }
    if (anchor) anchors_[std::string(TokenText(anchor))] = n;
    if (Error err = Made(n.text.size())) return err;
    return n;
  }

  std::string Problem() const {
    std::string p = events_.Problem();
    return p.empty() ? "the YAML ends early" : p;
  }

 private:
  // A node inside a collection's one-line form.
  // Plain text stays plain (so numbers and booleans stay what they are)
  // where it holds nothing the flow form would take for syntax.
  static std::string FlowText(const Node& n) {
    if (n.collection) return n.text;
    if (n.plain && n.text.empty()) return "null";
    if (n.plain && (PlainCharacters(n.text) ||
                    (ResolvesToNonText(n.text) &&
                     n.text.find_first_of(",[]{}#&*!|>'\"%@` :\t\n") == std::string::npos))) {
      return n.text;
    }
    return YamlScalar(n.text);
  }

  // Counts text made for values; too much is an error, not a hang.
  Error Made(size_t bytes) {
    made_ += bytes;
    if (made_ > kMaxValueText) return Error::New("the values are too large");
    return Error();
  }

  EventReader& events_;
  std::string_view input_;
  std::map<std::string, Node> anchors_;
  size_t made_ = 0;
};

// Past the ":" that follows a key at `pos` (blanks between), or `pos`.
size_t PastColon(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i < text.size() && text[i] == ':' ? i + 1 : pos;
}

}  // namespace

std::string YamlScalar(std::string_view value) {
  if (PlainCharacters(value) && !ResolvesToNonText(value)) return std::string(value);
  return DoubleQuoted(value);
}

Result<SettingsFile> ReadSettingsFile(std::string_view text) {
  EventReader events(text);
  DocumentReader reader(events, text);
  SettingsFile file;
  int documents = 0;
  for (fy_event* e = events.Next(); e; e = events.Next()) {
    if (e->type == FYET_DOCUMENT_START) {
      ++documents;
      continue;
    }
    if (e->type == FYET_STREAM_START || e->type == FYET_STREAM_END ||
        e->type == FYET_DOCUMENT_END) {
      continue;
    }
    // A node at the top of a document.
    if (documents > 1) {
      auto later = reader.ReadNode(e);  // read (and checked) only
      if (!later) return later.error();
      continue;
    }
    if (e->type == FYET_SCALAR && fy_event_get_node_style(e) == FYNS_PLAIN &&
        IsNullWord(TokenText(e->scalar.value))) {
      continue;  // an empty document
    }
    if (e->type != FYET_MAPPING_START) {
      return Error::New("the file does not hold a mapping of settings");
    }
    file.block_mapping = fy_event_get_node_style(e) == FYNS_BLOCK;
    for (;;) {
      fy_event* k = events.Next();
      if (!k) return Error::New(reader.Problem());
      if (k->type == FYET_MAPPING_END) break;
      if (k->type != FYET_SCALAR) {
        // A mapping or list as a key names no setting: it stays as written.
        auto key = reader.ReadNode(k);
        if (!key) return key.error();
        fy_event* v = events.Next();
        if (!v) return Error::New(reader.Problem());
        auto value = reader.ReadNode(v);
        if (!value) return value.error();
        TopLevelPair pair;
        pair.text_key = false;
        pair.value_end = std::max(key->end, value->end);
        file.pairs.push_back(std::move(pair));
        continue;
      }
      TopLevelPair pair;
      pair.key = ScalarText(k, text);
      const fy_mark* start = fy_event_start_mark(k);
      const bool quoted = Quoted(k);
      if (start) {
        pair.key_begin = start->input_pos - (quoted && start->input_pos > 0 ? 1 : 0);
        pair.line_column = static_cast<size_t>(start->column) - (quoted ? 1 : 0);
      }
      pair.key_end = EventEnd(k);
      if (!start || pair.key_end == 0) file.block_mapping = false;  // an empty key
      fy_event* v = events.Next();
      if (!v) return Error::New(reader.Problem());
      auto value = reader.ReadNode(v);
      if (!value) return value.error();
      pair.value_end = value->end ? value->end : PastColon(text, pair.key_end);
      if (pair.value_end < pair.key_end) file.block_mapping = false;  // no place to change
      SettingValue setting;
      setting.collection = value->collection;
      if (!(value->plain && IsNullWord(value->text))) setting.text = value->text;
      file.settings[AsciiLower(pair.key)] = std::move(setting);
      file.pairs.push_back(std::move(pair));
    }
  }
  if (std::string problem = events.Problem(); !problem.empty()) return Error::New(problem);
  if (file.pairs.empty()) file.block_mapping = false;
  return file;
}

std::string ChangeKeys(std::string_view text, const SettingsFile& file,
                       const std::map<std::string, std::string>& changes) {
  struct Edit {
    size_t begin, end;
    std::string with;
  };
  // New lines end as the file's lines do.
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<Edit> edits;
  std::map<std::string, bool> found;
  for (const TopLevelPair& p : file.pairs) {
    if (!p.text_key) continue;
    auto it = changes.find(AsciiLower(p.key));
    if (it == changes.end()) continue;
    found[it->first] = true;
    std::string with = std::string(text.substr(p.key_begin, p.key_end - p.key_begin)) + ": " +
                       YamlScalar(it->second);
    // A block scalar takes in the line breaks after it.
    if (p.value_end > p.key_begin && text[p.value_end - 1] == '\n') with += eol;
    edits.push_back({p.key_begin, p.value_end, std::move(with)});
  }
  std::string added;
  size_t column = 0;
  for (const TopLevelPair& p : file.pairs) {
    if (p.text_key) {
      column = p.line_column;
      break;
    }
  }
  const std::string indent(column, ' ');
  for (const auto& [key, value] : changes) {
    if (!found.count(key)) {
      added += indent + YamlScalar(key) + ": " + YamlScalar(value);
      added += eol;
    }
  }
  std::string out(text);
  if (!added.empty() && !file.pairs.empty()) {
    size_t at = file.pairs.back().value_end;
    for (const TopLevelPair& p : file.pairs) at = std::max(at, p.value_end);
    if (at == 0 || text[at - 1] != '\n') {
      const size_t line_end = text.find('\n', at);
      if (line_end == std::string_view::npos) {
        at = text.size();
        added = std::string(eol) + added;
      } else {
        at = line_end + 1;
      }
    }
    edits.push_back({at, at, std::move(added)});
  }
  // From the last edit back, so that earlier positions stay true.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  for (const Edit& e : edits) out.replace(e.begin, e.end - e.begin, e.with);
  return out;
}

std::string FreshSettingsFile(const Settings& settings) {
  if (settings.empty()) return "{}\n";
  std::string out;
  for (const auto& [key, value] : settings) {
    out += YamlScalar(key) + ": " + (value.collection ? value.text : YamlScalar(value.text)) + "\n";
  }
  return out;
}

}  // namespace ork::config
