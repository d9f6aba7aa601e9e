// Field tables of the records and the generic encoder, decoder, validator and
// printer that walk them. Each wire rule is written once, here.
#include "api/records.h"

#include <charconv>
#include <functional>
#include <memory>

#include "api/validation.h"

namespace ork::api {
namespace {

using Kind = JsonNode::Kind;

// How a field is written when absent or zero.
enum class Write { kAlways, kNullWhenAbsent, kOmitWhenAbsent, kOmitWhenZero };

// A pattern a text value must match: its text as shown in messages and a
// hand-written matcher (a regex engine recurses per character, so a long
// value would overflow the stack).
struct Pattern {
  // Shown in failure messages and never run as an expression, so a change to a matcher needs the
  // same change here by hand.
  const char* text;
  // A plain function pointer is enough because the matchers are lambdas without captures, which
  // convert to one.
  bool (*matches)(std::string_view);
};

// Compares against ASCII ranges instead of calling the C library's character functions, so the
// result doesn't depend on the locale.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Stands in for the "+" and the "^...$" of a character-class pattern: at least one character, and
// each of them accepted by `ok`. Iterating as unsigned char gives the bytes of a multi-byte UTF-8
// character values from 128 up, which the ASCII tests of the hex and name patterns refuse.
bool AllOf(std::string_view v, bool (*ok)(unsigned char)) {
  if (v.empty()) return false;
  for (unsigned char c : v) {
    if (!ok(c)) return false;
  }
  return true;
}

// Both cases are accepted and the length is free, so "abc" passes although it has an odd number of
// digits.
const Pattern kHexPattern{"^[a-fA-F0-9]+$", [](std::string_view v) {
                            return AllOf(v, [](unsigned char c) {
                              return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                            });
                          }};
// The second "-" inside the brackets is a literal hyphen, which the matcher tests for by itself:
// "rel_1-a" passes, "rel 1" doesn't.
const Pattern kNamePattern{"^[0-9a-zA-Z-_]+$", [](std::string_view v) {
                             return AllOf(v, [](unsigned char c) {
                               return IsDigit(c) || IsLetter(c) || c == '-' || c == '_';
                             });
                           }};
// "^\S.*$": a first character that is not white space, and no line break
// anywhere ("." matches neither CR nor LF).
const Pattern kNonBlankStartPattern{
    "^\\S.*$", [](std::string_view v) {
      // The empty value fails because \S needs a character; the test also has to come before v[0]
      // is read.
      if (v.empty()) return false;
      if (std::string_view(" \t\n\v\f\r").find(v[0]) != std::string_view::npos) {
        return false;
      }
      // A line break fails even as the last character: "ab\n" is refused, since the whole value
      // has to match.
      return v.find_first_of("\r\n") == std::string_view::npos;
    }};

// What Validate tests on a field (all optional).
struct Checks {
  // Only a value that can be absent, an optional or a JsonValue, can fail this. An empty string
  // held in a plain member counts as present.
  bool required = false;
  bool uuid = false;
  // A negative bound switches the test off. A minimum of 0 runs but can't fail, so {0, 50} limits
  // only the upper end.
  int min_len = -1, max_len = -1;  // in code points
  // Not owned. It points at one of the constants above, which live as long as the program.
  const Pattern* pattern = nullptr;
  // Empty means that any value is allowed.
  std::vector<std::string> one_of = {};
  bool not_negative = false;
  // Bounds the length of each element in code points, not the number of elements; negative means
  // no bound.
  int each_max_len = -1;  // list of text: bound on every element
};

// Names carried down the decoding calls for use in error messages. The pointers aren't owned: they
// come from the string literals the tables are built from.
struct DecodeCtx {
  const char* record;
  const char* field;
};

// For a number the literal is added to the kind, so the reader sees which value didn't fit. A
// releasenum of 1.5 in a Badge gives a message ending in "1.5 into field Badge.releasenum of type
// int64".
Error TypeError(const DecodeCtx& c, const JsonNode& n, const char* type) {
  std::string what = JsonKindName(n.kind);
  if (n.kind == Kind::kNumber) what += " " + n.text;
  return Error::New(std::string("json: cannot unmarshal ") + what + " into field " + c.record +
                    "." + c.field + " of type " + type);
}

// ---- Per value type: absence, zero, encode, decode, labelled print ----------

class Writer;
// Declared ahead of its definition because the value functions below call into the table of a
// nested record, while the table's fields in turn call the value functions.
template <class R>
struct Table;
// Has no general definition: each record supplies a specialisation through ORK_TABLE. A
// specialisation must appear before the first use that would instantiate it, so the table of a
// nested record belongs above the tables of the records that hold it.
template <class R>
const Table<R>& TableOf();

// These traits match the exact type only; a const or reference type would count as neither. The
// callers are templates taking `const T&`, so T is deduced without the const.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Separates "not there" from "there but empty". Plain strings, numbers, lists and records are
// never absent, so a `required` check can't fail on them.
template <class T>
bool IsAbsent(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return !v.has_value();
  } else {
    return false;
  }
}

// Decides what kOmitWhenZero leaves out and which plain members skip validation. A date-time
// counts as zero exactly at the Unix epoch. Types not listed fall back to absence, so an empty
// plain list isn't zero and is still written as [].
template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, ErrorCodes>) {
    return static_cast<int32_t>(v) == 0;
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return v.UnixNanos() == 0;
  } else {
    return IsAbsent(v);
  }
}

// Picks the writer by static type at compile time. Optionals and lists unwrap themselves and
// recurse, so an optional list of strings passes through three instantiations. A type matching no
// branch is taken for a record and needs a table.
template <class T>
void EncodeValue(std::string& out, const T& v, bool html) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendJsonString(out, v, html);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, ErrorCodes>) {
    out += std::to_string(static_cast<int32_t>(v));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    AppendJsonString(out, v.String(), html);
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    // An absent free-form value still has to produce something, as the caller may already have
    // written the member name or a comma before it.
    if (v.node()) {
      AppendJson(out, *v.node(), html);
    } else {
      out += "null";
    }
  } else if constexpr (IsOptional<T>::value) {
    // Reached with an absent value for fields written as null and for list elements; fields with
    // an omitting rule have already been dropped by MemberField::Encode.
    if (v) {
      EncodeValue(out, *v, html);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      // The comma goes before each element but the first, so an empty list gives [] and two
      // strings give ["a","b"].
      if (i) out.push_back(',');
      EncodeValue(out, v[i], html);
    }
    out.push_back(']');
  } else {
    // A nested record is written by its own table, under its own fields' writing rules, with the
    // same escaping flag.
    TableOf<T>().Encode(out, v, html);
  }
}

// Shared by the 64-bit numbers and the 32-bit error codes. The range is that of I, as from_chars
// reports a value that doesn't fit: 2147483648 decodes as int64 but is an error as int32.
template <class I>
Error DecodeInt(I& v, const JsonNode& n, const DecodeCtx& c, const char* type) {
  if (n.kind != Kind::kNumber) return TypeError(c, n, type);
  const char* b = n.text.data();
  const char* e = b + n.text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  // Parsing must also use up the whole literal. For "1.0" or "1e3" from_chars stops after the 1,
  // so p != e and the number is refused even though its value is whole.
  if (ec != std::errc() || p != e) return TypeError(c, n, type);
  // A default-constructed Error means success and tests false, which is what the `if (Error err =
  // ...)` lines rely on.
  return {};
}

template <class T>
Error DecodeValue(T& v, const JsonNode& n, const DecodeCtx& c) {
  // Handled before any kind check, so null is accepted for every type and resets the target: an
  // optional becomes absent, a number 0, a string empty. Inside a list, a null item becomes a
  // default element and isn't dropped.
  if (n.kind == Kind::kNull) {
    v = T{};
    return {};
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (n.kind != Kind::kString) return TypeError(c, n, "string");
    v = n.text;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (n.kind != Kind::kBool) return TypeError(c, n, "bool");
    v = n.boolean;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return DecodeInt(v, n, c, "int64");
  } else if constexpr (std::is_same_v<T, ErrorCodes>) {
    // Goes through a plain integer because from_chars can't fill an ErrorCodes. Only the int32
    // range is tested here: 99 decodes without error and is refused later by ErrorCodes::Validate.
    int32_t x = 0;
    if (Error err = DecodeInt(x, n, c, "int32")) return err;
    v = x;
  } else if constexpr (std::is_same_v<T, DateTime>) {
    if (n.kind != Kind::kString) return TypeError(c, n, "date-time");
    auto t = DateTime::Parse(n.text);
    // A string that isn't a date-time returns the parser's own error, without the record and field
    // names that TypeError adds for a wrong kind.
    if (!t) return t.error();
    v = *t;
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    // Takes any kind of node as it stands. An explicit null never gets here, as it was turned into
    // a default JsonValue above.
    v = JsonValue(n);
  } else if constexpr (IsOptional<T>::value) {
    // Decoded into a local first, so on failure the optional keeps its old value. The list branch
    // below builds its result aside for the same reason.
    typename T::value_type inner{};
    if (Error err = DecodeValue(inner, n, c)) return err;
    v = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (n.kind != Kind::kArray) return TypeError(c, n, "array");
    T out;
    out.reserve(n.items.size());
    for (const JsonNode& item : n.items) {
      out.emplace_back();
      if (Error err = DecodeValue(out.back(), item, c)) return err;
    }
    v = std::move(out);
  } else {
    // The context isn't passed on: errors inside a nested record carry that record's name. A bad
    // "add" within a release's "changes" is reported as Changecount.add if that member is a
    // Changecount.
    return TableOf<T>().Decode(v, n);
  }
  return {};
}

// Output for people and logs, not for reading back: strings are printed without quotes or escapes,
// so one containing a space can't be told from two values.
template <class T>
void PrintValue(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += v;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<T, ErrorCodes>) {
    out += std::to_string(static_cast<int32_t>(v));
  } else if constexpr (std::is_same_v<T, DateTime>) {
    out += v.String();
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    out += v.has_value() ? v.Dump() : "<nil>";
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      // An absent list prints the same as an empty one, although the JSON form keeps them apart as
      // null and [].
      out += IsVector<typename T::value_type>::value ? "[]" : "<nil>";
    } else {
      // A present optional holding a number, bool, string, date-time or list prints just like the
      // bare value. Other class types, such as records, get a leading "&" as a mark that they are
      // optional.
      if constexpr (!std::is_class_v<typename T::value_type> ||
                    std::is_same_v<typename T::value_type, std::string> ||
                    std::is_same_v<typename T::value_type, DateTime> ||
                    IsVector<typename T::value_type>::value) {
        PrintValue(out, *v);
      } else {
        out += '&';
        PrintValue(out, *v);
      }
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(' ');
      PrintValue(out, v[i]);
    }
    out.push_back(']');
  } else {
    // Runs back through the nested record's own table, as GoString is defined by ORK_RECORD_IMPL
    // as a call to Table::Print.
    out += v.GoString();
  }
}

// ---- Validation helpers ------------------------------------------------------

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  // In UTF-8 every byte after the first of a character has the form 10xxxxxx, so only bytes
  // outside that form are counted. "é" is the two bytes C3 A9 and counts as 1. The bytes aren't
  // checked for being valid UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Wants 32 hex digits in either case, with each of the four hyphens optional but allowed only
// after digit 8, 12, 16 or 20. `g` is the next hyphen position that may still be used. An empty
// value fails for want of digits.
bool IsUuid(std::string_view s) {
  size_t digits = 0;
  static constexpr size_t kGroupEnds[] = {8, 12, 16, 20};
  size_t g = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-') {
      // Refuses a hyphen in the wrong place, a doubled one and a fifth one. In "12345678--" the
      // first hyphen moves g to 1, and the second finds 8 digits where 12 are expected.
      if (g >= 4 || digits != kGroupEnds[g]) return false;
      ++g;
      continue;
    }
    // The cast is needed: passing a negative char to isxdigit is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    ++digits;
    while (g < 4 && digits > kGroupEnds[g]) ++g;  // hyphen left out
  }
  return digits == 32;
}

// The name appears both as the error's own field and at the front of the text: Fail("name", "is
// required") reads "name in body is required".
Error Fail(const std::string& name, std::string message) {
  return Error::Make<ValidationError>(name, "body", name + " in body " + std::move(message));
}

// Joins the values with spaces, in table order: {"allow", "deny"} becomes "[allow deny]".
std::string OneOfText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

// Checks of one text value.
Error CheckText(const std::string& name, const std::string& v, const Checks& c) {
  // The tests run in a fixed order and the first failure is returned, so a text value yields at
  // most one error. A badge name of 60 characters with spaces in it is reported for its length,
  // not for its pattern.
  if (c.uuid && !IsUuid(v)) return InvalidTypeError(name, "body", "uuid", v);
  if (c.min_len >= 0 && CodePoints(v) < static_cast<size_t>(c.min_len)) {
    return Fail(name, "should be at least " + std::to_string(c.min_len) + " chars long");
  }
  if (c.max_len >= 0 && CodePoints(v) > static_cast<size_t>(c.max_len)) {
    return Fail(name, "should be at most " + std::to_string(c.max_len) + " chars long");
  }
  if (c.pattern && !c.pattern->matches(v)) {
    return Fail(name, std::string("should match '") + c.pattern->text + "'");
  }
  if (!c.one_of.empty()) {
    bool found = false;
    // Compares the exact text, so "Allow" doesn't match "allow".
    for (const auto& o : c.one_of) found = found || o == v;
    if (!found) return Fail(name, "should be one of " + OneOfText(c.one_of));
  }
  return {};
}

// Sees only values that are present, with optionals already unwrapped by MemberField::Validate.
// Failures are appended to `errs` and not returned, so that the remaining fields are still
// checked.
template <class T>
void CheckValue(const std::string& name, const T& v, const Checks& c, const Formats& f,
                std::vector<Error>& errs) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (Error e = CheckText(name, v, c)) errs.push_back(e);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (c.not_negative && v < 0) errs.push_back(Fail(name, "should be greater than or equal to 0"));
  } else if constexpr (std::is_same_v<T, ErrorCodes>) {
    if (Error e = v.Validate(f)) errs.push_back(e);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    // Stops at the first bad element, so a list adds at most one error however many elements fail.
    for (size_t i = 0; i < v.size(); ++i) {
      if constexpr (std::is_same_v<E, std::string>) {
        if (c.each_max_len >= 0 && CodePoints(v[i]) > static_cast<size_t>(c.each_max_len)) {
          // The element's index, counted from 0, becomes part of the name: a third label of 251
          // characters is reported as "labels.2 in body should be at most 250 chars long".
          errs.push_back(
              Fail(name + "." + std::to_string(i),
                   "should be at most " + std::to_string(c.each_max_len) + " chars long"));
          return;
        }
      } else if constexpr (std::is_class_v<E> && !std::is_same_v<E, JsonValue>) {
        // Unlike text elements, a failing record is added as its own Validate returned it, without
        // its index in the list.
        if (Error e = v[i].Validate(f)) {
          errs.push_back(e);
          return;
        }
      }
    }
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, DateTime> ||
                       std::is_same_v<T, JsonValue>) {
    // A decoded date-time is always well formed; nothing to test otherwise.
  } else {
    // What is left is a nested record. Its failure list goes in as a single entry, so the errors
    // nest the way the records do.
    if (Error e = v.Validate(f)) errs.push_back(e);
  }
}

// ---- Field descriptors -------------------------------------------------------

template <class R>
struct FieldBase {
  // Label used by the printed form only; `json` below is the key for encoding, decoding and
  // validation messages.
  const char* go_name;
  const char* json;
  Write write;
  Checks checks;

  FieldBase(const char* g, const char* j, Write w, Checks c)
      : go_name(g), json(j), write(w), checks(std::move(c)) {}
  // Must be virtual, because Table owns its fields through pointers to this base and deletes them
  // that way.
  virtual ~FieldBase() = default;
  // `first` is shared by all fields of one record and is true until one of them has been written.
  virtual void Encode(std::string& out, const R& r, bool html, bool& first) const = 0;
  virtual Error Decode(R& r, const JsonNode& n, const char* record) const = 0;
  virtual void Validate(const R& r, const Formats& f, std::vector<Error>& errs) const = 0;
  virtual void Print(std::string& out, const R& r) const = 0;
};

// Knows the member's type T, which the base hides so that one table can hold fields of differing
// types. It stores a pointer to member and no record, so one table serves every instance of R.
template <class R, class T>
struct MemberField final : FieldBase<R> {
  T R::*member;
  MemberField(const char* g, const char* j, T R::*m, Write w, Checks c)
      : FieldBase<R>(g, j, w, std::move(c)), member(m) {}

  void Encode(std::string& out, const R& r, bool html, bool& first) const override {
    const T& v = r.*member;
    // Only the two omitting rules are told apart here. kAlways and kNull take the same path: an
    // absent optional comes out as null, and a zero value is written as it is.
    if (IsAbsent(v) &&
        (this->write == Write::kOmitWhenAbsent || this->write == Write::kOmitWhenZero)) {
      return;
    }
    // A present optional is never zero by IsZero, so under this rule an optional holding "" or 0
    // is still written, while a plain member with that value is left out.
    if (this->write == Write::kOmitWhenZero && IsZero(v)) return;
    // Comes after the early returns on purpose: an omitted field must leave `first` alone, or the
    // object would begin with a comma.
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, this->json, html);
    out.push_back(':');
    EncodeValue(out, v, html);
  }
  Error Decode(R& r, const JsonNode& n, const char* record) const override {
    return DecodeValue(r.*member, n, DecodeCtx{record, this->json});
  }
  void Validate(const R& r, const Formats& f, std::vector<Error>& errs) const override {
    const T& v = r.*member;
    const std::string name = this->json;
    // Returns at once, so a missing required field gives this one error and not a second one about
    // its format.
    if (this->checks.required && IsAbsent(v)) {
      errs.push_back(Fail(name, "is required"));
      return;
    }
    if (IsAbsent(v)) return;
    if constexpr (IsOptional<T>::value) {
      CheckValue(name, *v, this->checks, f, errs);
    } else {
      // A plain member has no absent state, so its zero value is taken as "not set" and passes
      // unchecked. A present optional has no such exemption: an empty string in one with a uuid
      // check is an error.
      if (IsZero(v)) return;
      CheckValue(name, v, this->checks, f, errs);
    }
  }
  // Ignores the writing rule, so fields the JSON leaves out are printed too.
  void Print(std::string& out, const R& r) const override {
    out += this->go_name;
    out.push_back(':');
    PrintValue(out, r.*member);
  }
};

template <class R>
struct Table {
  const char* name;
  // Owned here, and the order matters: it is the order of the members in the JSON and in the
  // printed form, and the order in which fields are decoded and checked.
  std::vector<std::unique_ptr<FieldBase<R>>> fields;

  void Encode(std::string& out, const R& r, bool html) const {
    out.push_back('{');
    bool first = true;
    for (const auto& f : fields) f->Encode(out, r, html, first);
    out.push_back('}');
  }
  Error Decode(R& r, const JsonNode& n) const {
    // Reached for a null at the top level, since DecodeValue deals with a nested one itself. The
    // record keeps what it held.
    if (n.kind == Kind::kNull) return {};
    if (n.kind != Kind::kObject) {
      return Error::New(std::string("json: cannot unmarshal ") + JsonKindName(n.kind) +
                        " into value of type " + name);
    }
    // Driven by the table and not by the input: members the table doesn't name are ignored, and a
    // member missing from the input leaves its field unchanged. The first error ends the loop with
    // the earlier fields already filled.
    for (const auto& f : fields) {
      if (const JsonNode* m = n.Find(f->json)) {
        if (Error err = f->Decode(r, *m, name)) return err;
      }
    }
    return {};
  }
  // Unlike Decode, goes on through all the fields and gathers their failures into one composite
  // error.
  Error Validate(const R& r, const Formats& fm) const {
    std::vector<Error> errs;
    for (const auto& f : fields) f->Validate(r, fm, errs);
    if (errs.empty()) return {};
    return Error::Make<CompositeError>("validation failure list", std::move(errs));
  }
  std::string Print(const R& r) const {
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out.push_back(' ');
      fields[i]->Print(out, r);
    }
    return out + "}";
  }
};

// Lets the table rows leave out the types: R and T are deduced from the pointer to member. The
// result is typed as the base, which is what the table stores.
template <class R, class T>
std::unique_ptr<FieldBase<R>> F(const char* go, const char* json, T R::*m, Write w, Checks c = {}) {
  return std::make_unique<MemberField<R, T>>(go, json, m, w, std::move(c));
}

template <class R, class... Fs>
Table<R> MakeTable(const char* name, Fs... fs) {
  // Starts empty and is filled by moving, because an initializer list would have to copy its
  // elements and a unique_ptr can't be copied.
  Table<R> t{name, {}};
  (t.fields.push_back(std::move(fs)), ...);
  return t;
}

constexpr Write kAlways = Write::kAlways;
constexpr Write kNull = Write::kNullWhenAbsent;
constexpr Write kOmitAbsent = Write::kOmitWhenAbsent;
constexpr Write kOmitZero = Write::kOmitWhenZero;

// Designated initializers must follow the order in which Checks declares its members, so keep that
// order when combining checks.
const Checks kUuid{.uuid = true};
// Together with the zero rule in MemberField::Validate, 0 passes and -1 fails.
const Checks kNotNeg{.not_negative = true};
const Checks kHex{.pattern = &kHexPattern};
const Checks kNonBlankStart{.pattern = &kNonBlankStartPattern};
// The plain kUuid accepts an absent value; this one reports it as "is required".
const Checks kRequiredUuid{.required = true, .uuid = true};
// Doesn't demand that a name is present; BadgeAssign spells out the same limits with `required`
// added.
const Checks kBadgeName{.min_len = 1, .max_len = 50, .pattern = &kNamePattern};
const Checks kLabels{.each_max_len = 250};

}  // namespace

// ---- The tables ----------------------------------------------------------------

#define ORK_TABLE(R, ...)                                        \
  template <>                                                    \
  const Table<R>& TableOf<R>() {                                 \
    static const Table<R> table = MakeTable<R>(#R, __VA_ARGS__); \
    return table;                                                \
  }

namespace {

// The record's type name is turned into the text used in decoding errors, so renaming a record
// changes those messages. As an example of the rules, an Httperror with zero code and reason and
// absent details encodes as {"details":null}.
ORK_TABLE(Httperror,  //
          F("Code", "code", &Httperror::Code, kOmitZero),
          F("Details", "details", &Httperror::Details, kNull),
          F("Reason", "reason", &Httperror::Reason, kOmitZero))

ORK_TABLE(User,  //
          F("ID", "id", &User::ID, kOmitZero), F("Name", "name", &User::Name, kOmitZero))

ORK_TABLE(Environment,  //
          F("ID", "id", &Environment::ID, kOmitZero, kUuid),
          F("IsDefault", "is_default", &Environment::IsDefault, kAlways),
          F("Name", "name", &Environment::Name, kOmitAbsent),
          F("ProjectID", "project_id", &Environment::ProjectID, kOmitZero, kUuid))

ORK_TABLE(BucketAttributes,  //
          F("PromoteOnly", "promote_only", &BucketAttributes::PromoteOnly, kOmitAbsent))

ORK_TABLE(BucketPermissions,  //
          F("BucketPromote", "bucket_promote", &BucketPermissions::BucketPromote, kOmitAbsent),
          F("BucketRead", "bucket_read", &BucketPermissions::BucketRead, kOmitAbsent),
          F("BucketRelease", "bucket_release", &BucketPermissions::BucketRelease, kOmitAbsent),
          F("BucketWrite", "bucket_write", &BucketPermissions::BucketWrite, kOmitAbsent))

ORK_TABLE(Changecount,  //
          F("Add", "add", &Changecount::Add, kAlways, kNotNeg),
          F("Delete", "delete", &Changecount::Delete, kAlways, kNotNeg),
          F("LastModified", "last_modified", &Changecount::LastModified, kOmitAbsent),
          F("LastModifiedBy", "last_modified_by", &Changecount::LastModifiedBy, kOmitAbsent),
          F("LastModifiedByName", "last_modified_by_name", &Changecount::LastModifiedByName,
            kOmitAbsent),
          F("Loading", "loading", &Changecount::Loading, kAlways),
          F("Unchanged", "unchanged", &Changecount::Unchanged, kAlways, kNotNeg),
          F("Update", "update", &Changecount::Update, kAlways, kNotNeg))

ORK_TABLE(Badge,  //
          F("Created", "created", &Badge::Created, kOmitAbsent),
          F("CreatedBy", "created_by", &Badge::CreatedBy, kOmitAbsent),
          F("CreatedByName", "created_by_name", &Badge::CreatedByName, kOmitAbsent),
          F("Name", "name", &Badge::Name, kOmitAbsent, kBadgeName),
          F("Releaseid", "releaseid", &Badge::Releaseid, kOmitAbsent, kUuid),
          F("Releasenum", "releasenum", &Badge::Releasenum, kOmitZero))

ORK_TABLE(BadgeAssign,  //
          F("Name", "name", &BadgeAssign::Name, kNull,
            Checks{.required = true, .min_len = 1, .max_len = 50, .pattern = &kNamePattern}),
          F("Releaseid", "releaseid", &BadgeAssign::Releaseid, kOmitZero, kUuid),
          F("Releasenum", "releasenum", &BadgeAssign::Releasenum, kOmitZero))

ORK_TABLE(Release,  //
          F("Badges", "badges", &Release::Badges, kNull),
          F("Changes", "changes", &Release::Changes, kOmitAbsent),
          F("ContentHash", "content_hash", &Release::ContentHash, kOmitAbsent),
          F("ContentSize", "content_size", &Release::ContentSize, kOmitAbsent),
          F("Created", "created", &Release::Created, kOmitAbsent),
          F("CreatedBy", "created_by", &Release::CreatedBy, kOmitAbsent),
          F("CreatedByName", "created_by_name", &Release::CreatedByName, kOmitAbsent),
          F("EntriesLink", "entries_link", &Release::EntriesLink, kOmitZero),
          F("Metadata", "metadata", &Release::Metadata, kOmitAbsent),
          F("Notes", "notes", &Release::Notes, kOmitAbsent),
          F("PromotedFromBucket", "promoted_from_bucket", &Release::PromotedFromBucket, kOmitAbsent,
            kUuid),
          F("PromotedFromRelease", "promoted_from_release", &Release::PromotedFromRelease,
            kOmitAbsent, kUuid),
          F("Releaseid", "releaseid", &Release::Releaseid, kOmitZero, kUuid),
          F("Releasenum", "releasenum", &Release::Releasenum, kOmitZero))

ORK_TABLE(Bucket,  //
          F("Attributes", "attributes", &Bucket::Attributes, kOmitAbsent),
          F("Changes", "changes", &Bucket::Changes, kOmitAbsent),
          F("Created", "created", &Bucket::Created, kOmitAbsent),
          F("Description", "description", &Bucket::Description, kOmitAbsent),
          F("EnvironmentID", "environment_id", &Bucket::EnvironmentID, kOmitAbsent, kUuid),
          F("EnvironmentName", "environment_name", &Bucket::EnvironmentName, kOmitAbsent),
          F("ID", "id", &Bucket::ID, kOmitZero, kUuid),
          F("LastRelease", "last_release", &Bucket::LastRelease, kOmitAbsent),
          F("Name", "name", &Bucket::Name, kOmitAbsent, Checks{.min_len = 0, .max_len = 50}),
          F("Permissions", "permissions", &Bucket::Permissions, kOmitAbsent),
          F("Private", "private", &Bucket::Private, kAlways),
          F("Projectguid", "projectguid", &Bucket::Projectguid, kOmitZero, kUuid))

ORK_TABLE(BucketCreate,  //
          F("Description", "description", &BucketCreate::Description, kOmitAbsent),
          F("Name", "name", &BucketCreate::Name, kNull,
            Checks{
                .required = true, .min_len = 1, .max_len = 50, .pattern = &kNonBlankStartPattern}),
          F("Private", "private", &BucketCreate::Private, kAlways),
          F("Projectguid", "projectguid", &BucketCreate::Projectguid, kNull, kRequiredUuid))

ORK_TABLE(Permission,  //
          F("Action", "action", &Permission::Action, kOmitAbsent),
          F("Permission", "permission", &Permission::Permission, kOmitAbsent),
          F("Resource", "resource", &Permission::Resource, kOmitAbsent))

ORK_TABLE(PermissionCreate,  //
          F("Action", "action", &PermissionCreate::Action, kNull,
            Checks{.required = true, .one_of = {"write"}}),
          F("Permission", "permission", &PermissionCreate::Permission, kNull,
            Checks{.required = true, .one_of = {"allow", "deny"}}))

ORK_TABLE(PermissionUpdate,  //
          F("Action", "action", &PermissionUpdate::Action, kNull,
            Checks{.required = true, .one_of = {"write"}}),
          F("Permission", "permission", &PermissionUpdate::Permission, kNull,
            Checks{.required = true, .one_of = {"allow", "deny"}}))

ORK_TABLE(Entry,  //
          F("Complete", "complete", &Entry::Complete, kAlways),
          F("ContentHash", "content_hash", &Entry::ContentHash, kOmitAbsent, kHex),
          F("ContentLink", "content_link", &Entry::ContentLink, kOmitZero),
          F("ContentSize", "content_size", &Entry::ContentSize, kOmitAbsent, kNotNeg),
          F("ContentType", "content_type", &Entry::ContentType, kOmitAbsent),
          F("CurrentVersionid", "current_versionid", &Entry::CurrentVersionid, kOmitZero, kUuid),
          F("Entryid", "entryid", &Entry::Entryid, kOmitZero, kUuid),
          F("Labels", "labels", &Entry::Labels, kNull, kLabels),
          F("LastModified", "last_modified", &Entry::LastModified, kOmitAbsent),
          F("LastModifiedBy", "last_modified_by", &Entry::LastModifiedBy, kOmitAbsent),
          F("LastModifiedByName", "last_modified_by_name", &Entry::LastModifiedByName, kOmitAbsent),
          F("Link", "link", &Entry::Link, kOmitZero),
          F("Metadata", "metadata", &Entry::Metadata, kOmitAbsent),
          F("Path", "path", &Entry::Path, kOmitAbsent,
            Checks{.min_len = 0, .max_len = 65535, .pattern = &kNonBlankStartPattern}),
          F("SignedURL", "signed_url", &Entry::SignedURL, kOmitAbsent),
          F("UpdatedAt", "updated_at", &Entry::UpdatedAt, kOmitAbsent))

#define ORK_ENTRY_WRITE_FIELDS(R)                                              \
  F("ContentHash", "content_hash", &R::ContentHash, kOmitAbsent, kHex),        \
      F("ContentSize", "content_size", &R::ContentSize, kOmitAbsent, kNotNeg), \
      F("ContentType", "content_type", &R::ContentType, kOmitAbsent),          \
      F("Labels", "labels", &R::Labels, kNull, kLabels),                       \
      F("Metadata", "metadata", &R::Metadata, kOmitAbsent),                    \
      F("SignedURL", "signed_url", &R::SignedURL, kAlways)
ORK_TABLE(EntryCreateByPath, ORK_ENTRY_WRITE_FIELDS(EntryCreateByPath))
ORK_TABLE(EntryUpdate, ORK_ENTRY_WRITE_FIELDS(EntryUpdate))

ORK_TABLE(ReleaseentryCreate,  //
          F("Entryid", "entryid", &ReleaseentryCreate::Entryid, kNull, kRequiredUuid),
          F("Versionid", "versionid", &ReleaseentryCreate::Versionid, kNull, kRequiredUuid))

ORK_TABLE(ReleaseCreate,  //
          F("Entries", "entries", &ReleaseCreate::Entries, kNull),
          F("Metadata", "metadata", &ReleaseCreate::Metadata, kOmitAbsent),
          F("Notes", "notes", &ReleaseCreate::Notes, kOmitAbsent),
          F("Snapshot", "snapshot", &ReleaseCreate::Snapshot, kOmitAbsent))

ORK_TABLE(ReleaseUpdate, F("Notes", "notes", &ReleaseUpdate::Notes, kOmitAbsent))

ORK_TABLE(Releaseentry,  //
          F("ChangeState", "change_state", &Releaseentry::ChangeState, kOmitAbsent,
            Checks{.one_of = {"Unchanged", "Add", "Delete", "Update"}}),
          F("Complete", "complete", &Releaseentry::Complete, kAlways),
          F("ContentHash", "content_hash", &Releaseentry::ContentHash, kOmitAbsent, kHex),
          F("ContentLink", "content_link", &Releaseentry::ContentLink, kOmitZero),
          F("ContentSize", "content_size", &Releaseentry::ContentSize, kOmitAbsent),
          F("ContentType", "content_type", &Releaseentry::ContentType, kOmitAbsent),
          F("Entryid", "entryid", &Releaseentry::Entryid, kOmitZero, kUuid),
          F("Labels", "labels", &Releaseentry::Labels, kNull),
          F("LastModified", "last_modified", &Releaseentry::LastModified, kOmitAbsent),
          F("LastModifiedBy", "last_modified_by", &Releaseentry::LastModifiedBy, kOmitAbsent),
          F("LastModifiedByName", "last_modified_by_name", &Releaseentry::LastModifiedByName,
            kOmitAbsent),
          F("Link", "link", &Releaseentry::Link, kOmitZero),
          F("Metadata", "metadata", &Releaseentry::Metadata, kOmitAbsent),
          F("Path", "path", &Releaseentry::Path, kOmitAbsent, kNonBlankStart),
          F("UpdatedAt", "updated_at", &Releaseentry::UpdatedAt, kOmitAbsent),
          F("Versionid", "versionid", &Releaseentry::Versionid, kOmitZero, kUuid))

ORK_TABLE(Promotebucket,  //
          F("FromRelease", "from_release", &Promotebucket::FromRelease, kNull, kRequiredUuid),
          F("Notes", "notes", &Promotebucket::Notes, kOmitAbsent),
          F("ToBucket", "to_bucket", &Promotebucket::ToBucket, kNull, kRequiredUuid),
          F("ToEnvironment", "to_environment", &Promotebucket::ToEnvironment, kOmitZero, kUuid))

ORK_TABLE(PromoteBucketResponse,  //
          F("PromotionID", "promotion_id", &PromoteBucketResponse::PromotionID, kAlways, kUuid))

ORK_TABLE(Promotion,  //
          F("Error", "error", &Promotion::Error, kOmitAbsent),
          F("FromBucketID", "from_bucket_id", &Promotion::FromBucketID, kAlways, kUuid),
          F("FromBucketName", "from_bucket_name", &Promotion::FromBucketName, kAlways),
          F("FromEnvironmentID", "from_environment_id", &Promotion::FromEnvironmentID, kAlways,
            kUuid),
          F("FromEnvironmentName", "from_environment_name", &Promotion::FromEnvironmentName,
            kAlways),
          F("FromReleaseID", "from_release_id", &Promotion::FromReleaseID, kAlways, kUuid),
          F("FromReleaseNumber", "from_release_number", &Promotion::FromReleaseNumber, kAlways),
          F("PromotionID", "promotion_id", &Promotion::PromotionID, kAlways, kUuid),
          F("PromotionStatus", "promotion_status", &Promotion::PromotionStatus, kNull,
            Checks{.one_of = {"NotFound", "Complete", "InProgress", "Failed"}}),
          F("ToBucketID", "to_bucket_id", &Promotion::ToBucketID, kAlways, kUuid),
          F("ToBucketName", "to_bucket_name", &Promotion::ToBucketName, kAlways),
          F("ToEnvironmentID", "to_environment_id", &Promotion::ToEnvironmentID, kAlways, kUuid),
          F("ToEnvironmentName", "to_environment_name", &Promotion::ToEnvironmentName, kAlways),
          F("ToReleaseID", "to_release_id", &Promotion::ToReleaseID, kNull, kUuid))

// Removes NUL bytes at both ends of a binary payload.
std::string_view TrimNul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  // The view still points into the caller's buffer, which must outlive it. NUL bytes between other
  // characters stay, and a payload of nothing but NULs becomes empty.
  return s;
}

}  // namespace

// Built on the first call and shared from then on; the reference stays valid until the program
// ends.
const Formats& DefaultFormats() {
  static const Formats formats;
  return formats;
}

// The range is tested here and not when decoding. The error always names the field "code",
// whatever the member holding the value is called.
ork::Error ErrorCodes::Validate(const Formats&) const {
  if (v_ >= 0 && v_ <= 12) return {};
  return Error::Make<ValidationError>(
      "code", "body", "code in body should be one of [0 1 2 3 4 5 6 7 8 9 10 11 12]");
}
// Has nothing to test, so it reports success for every value.
ork::Error ErrorCodes::ContextValidate(const Context&, const Formats&) const { return {}; }

// UnmarshalBinary decodes into a new record and assigns only on success, for two reasons: a
// failure midway leaves the target untouched, and fields missing from the input end up at their
// defaults instead of keeping old values. DecodeJSON works on the record directly and gives
// neither guarantee. A payload of just null yields a default record.
#define ORK_RECORD_IMPL(R)                                                                     \
  ork::Error R::Validate(const Formats& f) const {                                             \
    return TableOf<struct R>().Validate(*this, f);                                             \
  }                                                                                            \
  ork::Error R::ContextValidate(const Context&, const Formats&) const { return {}; }           \
  std::string R::MarshalBinary() const { return MarshalJSON(true); }                           \
  std::string R::MarshalJSON(bool html) const {                                                \
    std::string out;                                                                           \
    TableOf<struct R>().Encode(out, *this, html);                                              \
    return out;                                                                                \
  }                                                                                            \
  ork::Error R::DecodeJSON(const JsonNode& n) { return TableOf<struct R>().Decode(*this, n); } \
  ork::Error R::UnmarshalBinary(std::string_view data) {                                       \
    auto node = ParseJson(TrimNul(data));                                                      \
    if (!node) return node.error();                                                            \
    struct R fresh;                                                                            \
    if (ork::Error err = fresh.DecodeJSON(*node)) return err;                                  \
    *this = std::move(fresh);                                                                  \
    return {};                                                                                 \
  }                                                                                            \
  std::string R::GoString() const { return TableOf<struct R>().Print(*this); }

// The macro writes `struct R` and `ork::Error` in full because members can hide those names inside
// a class: Permission has a member called Permission, and Promotion one called Error. The uses
// stand outside the unnamed namespace, since a member function has to be defined in a namespace
// that encloses its class. A new record needs its ORK_TABLE as well as a line here.
ORK_RECORD_IMPL(Httperror)
ORK_RECORD_IMPL(User)
ORK_RECORD_IMPL(Environment)
ORK_RECORD_IMPL(BucketAttributes)
ORK_RECORD_IMPL(BucketPermissions)
ORK_RECORD_IMPL(Changecount)
ORK_RECORD_IMPL(Badge)
ORK_RECORD_IMPL(BadgeAssign)
ORK_RECORD_IMPL(Release)
ORK_RECORD_IMPL(Bucket)
ORK_RECORD_IMPL(BucketCreate)
ORK_RECORD_IMPL(Permission)
ORK_RECORD_IMPL(PermissionCreate)
ORK_RECORD_IMPL(PermissionUpdate)
ORK_RECORD_IMPL(Entry)
ORK_RECORD_IMPL(EntryCreateByPath)
ORK_RECORD_IMPL(EntryUpdate)
ORK_RECORD_IMPL(ReleaseentryCreate)
ORK_RECORD_IMPL(ReleaseCreate)
ORK_RECORD_IMPL(ReleaseUpdate)
ORK_RECORD_IMPL(Releaseentry)
ORK_RECORD_IMPL(Promotebucket)
ORK_RECORD_IMPL(PromoteBucketResponse)
ORK_RECORD_IMPL(Promotion)

}  // namespace ork::api
