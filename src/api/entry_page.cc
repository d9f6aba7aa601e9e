#include "api/entry_page.h"

#include <charconv>
#include <string>

#include "api/date_time.h"
#include "util/utf8.h"

namespace ork::api {
namespace {

// Deeper values (in metadata or fields the listing does not name) are left
// to the record decoder, which allows far more.
constexpr int kMaxDepth = 32;

// A reader over the page's text that answers false, and leaves the page to
// the record decoder, at the first thing it does not take for certain.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<std::vector<EntryFacts>> Page() {
    // A byte order mark at the start is one of those things. Whatever
    // follows the list is ignored, as the record decoder does.
    SkipSpace();
    std::vector<EntryFacts> out;
    const bool read = Array([&] {
      out.emplace_back();
      return Entry(out.back());
    });
    if (!read) return std::nullopt;
    return out;
  }

 private:
  // One entry record; members assigned in order, so a later one of the
  // same name wins, as in the record decoder (which sees only the last).
  // A null entry is left to the record decoder too.
  bool Entry(EntryFacts& e) {
    return Object([&](std::string_view name) { return Member(name, e); });
  }

  // "[" item ("," item)* "]" or "[]", with white space between; `item`
  // reads one value.
  template <class Item>
  bool Array(Item&& item) {
    if (!Take('[')) return false;
    SkipSpace();
    if (Take(']')) return true;
    for (;;) {
      SkipSpace();
      if (!item()) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  // "{" name ":" value ("," ...)* "}" or "{}"; `member` reads the value of
  // the member it is given the name of.
  template <class Member>
  bool Object(Member&& member) {
    if (!Take('{')) return false;
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      SkipSpace();
      std::string_view name;
      if (!String(name)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      if (!member(name)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  // One member of an entry: the fields of the entry record must hold a
  // value of their kind (or null, which leaves the field at its zero);
  // any other member may hold any value.
  bool Member(std::string_view name, EntryFacts& e) {
    if (name == "path") return OptionalText(e.path);
    if (name == "entryid") return Text(e.entryid);
    if (name == "current_versionid") return Text(e.current_versionid);
    if (name == "content_hash") return OptionalText(e.content_hash);
    if (name == "content_size") return OptionalInt(e.content_size);
    if (name == "complete") return Bool(e.complete);
    if (name == "content_type") return OptionalText(e.content_type);
    if (name == "content_link" || name == "last_modified_by" || name == "last_modified_by_name" ||
        name == "link" || name == "signed_url") {
      std::string_view ignored;
      return Text(ignored);
    }
    if (name == "last_modified" || name == "updated_at") return Time();
    if (name == "labels") return Labels();
    return Value(0);  // metadata, and members the record does not name
  }

  bool Null() {
    if (s_.substr(i_, 4) != "null") return false;
    i_ += 4;
    return true;
  }
  bool Text(std::string_view& v) {
    if (Null()) {
      v = {};
      return true;
    }
    return String(v);
  }
  bool OptionalText(std::optional<std::string_view>& v) {
    if (Null()) {
      v.reset();
      return true;
    }
    std::string_view t;
    if (!String(t)) return false;
    v = t;
    return true;
  }
  bool Bool(bool& v) {
    if (Null()) {
      v = false;
      return true;
    }
    if (s_.substr(i_, 4) == "true") {
      i_ += 4;
      v = true;
      return true;
    }
    if (s_.substr(i_, 5) == "false") {
      i_ += 5;
      v = false;
      return true;
    }
    return false;
  }
  // A whole number that fits 64 bits signed: the record decoder refuses a
  // fraction, an exponent and anything larger.
  bool OptionalInt(std::optional<int64_t>& v) {
    if (Null()) {
      v.reset();
      return true;
    }
    const size_t start = i_;
    bool integral = false;
    if (!Number(integral) || !integral) return false;
    int64_t n = 0;
    const char* b = s_.data() + start;
    const char* end = s_.data() + i_;
    auto [p, ec] = std::from_chars(b, end, n);
    if (ec != std::errc() || p != end) return false;
    v = n;
    return true;
  }
  bool Time() {
    if (Null()) return true;
    std::string_view t;
    return String(t) && static_cast<bool>(DateTime::Parse(t));
  }
  bool Labels() {
    if (Null()) return true;
    return Array([this] {
      std::string_view label;
      return Text(label);
    });
  }

  // Any JSON value, checked as the record decoder's parser checks it.
  bool Value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return depth < kMaxDepth &&
               Object([this, depth](std::string_view) { return Value(depth + 1); });
      case '[':
        return depth < kMaxDepth && Array([this, depth] { return Value(depth + 1); });
      case '"': {
        std::string_view ignored;
        return String(ignored);
      }
      case 't':
      case 'f': {
        bool ignored = false;
        return Bool(ignored);
      }
      case 'n':
        return Null();
      default: {
        // Any number of the grammar: the record decoder keeps its text
        // as it stands, however far past a double's range.
        bool integral = false;
        return Number(integral);
      }
    }
  }

  // A string without escapes (one with any is left to the record decoder),
  // of well-formed UTF-8 and no control character; its text as it stands.
  bool String(std::string_view& v) {
    if (!Take('"')) return false;
    const size_t start = i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        v = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++i_;
        continue;
      }
      const Utf8Char u = DecodeUtf8(s_.substr(i_));
      if (!u.valid) return false;
      i_ += u.length;
    }
    return false;
  }

  // The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(bool& integral) {
    integral = true;
    Take('-');
    if (Take('0')) {
      // no more digits may follow a leading zero
    } else if (Digit()) {
      while (Digit()) {
      }
    } else {
      return false;
    }
    if (Take('.')) {
      integral = false;
      if (!Digit()) return false;
      while (Digit()) {
      }
    }
    if (Take('e') || Take('E')) {
      integral = false;
      if (!Take('+')) Take('-');
      if (!Digit()) return false;
      while (Digit()) {
      }
    }
    // A number runs up to the next character that cannot continue it; a
    // digit here would be "01", which is not JSON.
    return i_ >= s_.size() || !(s_[i_] >= '0' && s_[i_] <= '9');
  }
  bool Digit() {
    if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      ++i_;
      return true;
    }
    return false;
  }

  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void SkipSpace() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<EntryFacts>> ReadEntryFacts(std::string_view text) {
  return Reader(text).Page();
}

}  // namespace ork::api
