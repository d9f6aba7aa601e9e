/*
 * Pins down how the API records are written to JSON, read back, validated and printed, along with
 * the date and raw JSON value types they are built on. Most tests run a table of named cases
 * through one loop, and the case name or input is streamed into the failure message so a broken
 * row can be found. Expected JSON is compared as exact text, so key order, number spelling and
 * escaping are all part of the contract. Later groups feed very deep documents and extreme numbers
 * to the parser, first directly and then through a record.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "api/format_json.h"
#include "api/validation.h"

namespace ork::api {
namespace {

// The parse result is dereferenced unchecked, so the text passed in must be valid JSON.
JsonValue J(const char* text) { return *JsonValue::Parse(text); }

TEST(RecordsTest, WritingRules) {
  // The output is already a string in each row, so the marshalling runs while the table is built
  // and the loop only compares.
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  BucketCreate bc;
  BucketCreate bc2;
  bc2.Name = "b";
  bc2.Description = "";
  bc2.Private = true;
  // Left untouched to contrast with the next record: a list that was never set is written as null,
  // while one set to an empty vector is written as [].
  EntryUpdate eu_nolabels;
  EntryUpdate eu_empty;
  eu_empty.Labels = std::vector<std::string>{};
  EntryUpdate eu_meta;
  eu_meta.Labels = std::vector<std::string>{"a<b"};
  // The keys are deliberately out of order at both levels and 1.50 has a trailing zero. The writer
  // must sort to a, z and b, y, yet leave the number's spelling alone.
  eu_meta.Metadata = J(R"({"z":1,"a":{"y":[1.50,null],"b":"&"}})");
  // A zero that was set is still written as "content_size":0, while the two updates above, which
  // never set it, omit the member. Presence decides here, not the value.
  eu_meta.ContentSize = 0;
  BadgeAssign ba;
  ba.Name = "latest";
  Promotebucket pb;
  pb.Notes = "n";
  Release rel;
  rel.Badges = std::vector<Badge>{Badge{}};
  rel.Releasenum = 3;
  Httperror he;
  Changecount cc;
  Promotion pr;
  const Case cases[] = {
      {"absent required become null, private always", bc.MarshalJson(false),
       R"({"name":null,"private":false,"projectguid":null})"},
      {"present empty text is written", bc2.MarshalJson(false),
       R"({"description":"","name":"b","private":true,"projectguid":null})"},
      {"absent list is null", eu_nolabels.MarshalJson(false),
       R"({"labels":null,"signed_url":false})"},
      {"empty list is []", eu_empty.MarshalJson(false), R"({"labels":[],"signed_url":false})"},
      {"free-form sorted, numbers kept, no html escaping", eu_meta.MarshalJson(false),
       R"({"content_size":0,"labels":["a<b"],"metadata":{"a":{"b":"&","y":[1.50,null]},"z":1},"signed_url":false})"},
      {"html escaping in MarshalBinary", eu_meta.MarshalBinary(),
       R"({"content_size":0,"labels":["a\u003cb"],"metadata":{"a":{"b":"\u0026","y":[1.50,null]},"z":1},"signed_url":false})"},
      {"zero omitted", ba.MarshalJson(false), R"({"name":"latest"})"},
      {"omitted when zero vs null when absent", pb.MarshalJson(false),
       R"({"from_release":null,"notes":"n","to_bucket":null})"},
      {"nested list of records", rel.MarshalJson(false), R"({"badges":[{}],"releasenum":3})"},
      {"empty error body", he.MarshalJson(false), R"({"details":null})"},
      {"always-written counters", cc.MarshalJson(false),
       R"({"add":0,"delete":0,"loading":false,"unchanged":0,"update":0})"},
      {"promotion", pr.MarshalJson(false),
       R"({"from_bucket_id":"","from_bucket_name":"","from_environment_id":"","from_environment_name":"","from_release_id":"","from_release_number":0,"promotion_id":"","promotion_status":null,"to_bucket_id":"","to_bucket_name":"","to_environment_id":"","to_environment_name":"","to_release_id":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(RecordsTest, RoundTripKeepsEveryField) {
  // The text is already in the writer's own form: keys sorted, times with three fraction digits
  // and a colon in the offset. That is what allows a byte-for-byte comparison after the round
  // trip. The 30-digit number fits neither a 64-bit integer nor a double exactly, so it survives
  // only if its text is kept.
  const std::string text =
      R"({"attributes":{"promote_only":true},"changes":{"add":1,"delete":2,"last_modified":"2022-07-19T15:23:10.000Z","loading":true,"unchanged":3,"update":4},"created":"2022-07-19T15:23:10.123+02:00","description":"d","environment_id":"e","environment_name":"en","id":"i","last_release":{"badges":[{"name":"x","releasenum":1}],"metadata":{"n":123456789012345678901234567890,"v":1.10},"releasenum":7},"name":"n","permissions":{"bucket_read":false},"private":true,"projectguid":"p"})";
  Bucket b;
  // An Error converts to true when something failed, so ASSERT_FALSE means the decode succeeded.
  ASSERT_FALSE(b.UnmarshalBinary(text));
  EXPECT_EQ(b.MarshalJson(false), text);
  ASSERT_TRUE(b.LastRelease);
  EXPECT_EQ(b.LastRelease->Metadata.Dump(), R"({"n":123456789012345678901234567890,"v":1.10})");
  // The offset is kept in seconds, so +02:00 gives 2 * 3600 = 7200.
  EXPECT_EQ(b.Created->OffsetSeconds(), 7200);
}

TEST(RecordsTest, ReadingRules) {
  Release r;
  // NUL bytes around the document must be ignored. The length is passed explicitly because a plain
  // C string would end at the first byte; subtracting 1 drops only the implicit terminator and
  // keeps the written trailing NUL. The unknown member is skipped, and a null member reads as
  // absent.
  static const char kPadded[] = "\0\0{\"badges\":null,\"unknown\":[1],\"notes\":null}\0";
  ASSERT_FALSE(r.UnmarshalBinary(std::string_view(kPadded, sizeof kPadded - 1)));
  EXPECT_FALSE(r.Badges.has_value());
  EXPECT_FALSE(r.Notes.has_value());
  Release r2;
  ASSERT_FALSE(r2.UnmarshalBinary("{}"));
  EXPECT_FALSE(r2.Badges.has_value());

  // A wrong member type fails the whole decode and leaves the record alone.
  Release keep;
  // The 9 is a marker: if a failed decode wrote even part of its result into the record, or reset
  // it, the check in the loop would notice.
  keep.Releasenum = 9;
  // Covers a wrong type, a fraction for an integer, an unreadable date, a top level that is not an
  // object, empty input and text after a complete document. The last one has a valid "notes"
  // before the trailing word, so the end of input must be checked too.
  for (const char* bad : {R"({"releasenum":"3"})", R"({"releasenum":1.5})", R"({"notes":3})",
                          R"({"created":"yesterday"})", R"({"badges":{}})", R"([1])", "",
                          R"({"notes":"x"} trailing)"}) {
    Error err = keep.UnmarshalBinary(bad);
    EXPECT_TRUE(err) << bad;
    EXPECT_EQ(keep.Releasenum, 9) << bad;
  }
  // The message must name the offending member, so that a caller can tell which part of a large
  // document was wrong.
  EXPECT_NE(keep.UnmarshalBinary(R"({"releasenum":"3"})").Text().find("releasenum"),
            std::string::npos);
}

TEST(RecordsTest, DateTimeForms) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  };
  // Output has exactly three fraction digits, cut rather than rounded: .999999999 becomes .999,
  // and .1 is padded to .100. A missing zone is read as UTC and a missing seconds part as zero.
  // Acceptance depends on the combination: +0200 without a colon passes after six fraction digits
  // but not after two, and a blank instead of T passes only with seconds and no zone. Impossible
  // dates such as 30 February are refused, not rolled over.
  const Case cases[] = {
      {"2022-07-19T15:23:10.123456Z", "2022-07-19T15:23:10.123Z"},
      {"2022-07-19T15:23:10.123456+0200", "2022-07-19T15:23:10.123+02:00"},
      {"2022-07-19T15:23:10.123-05:30", "2022-07-19T15:23:10.123-05:30"},
      {"2022-07-19T15:23:10.123-0530", "2022-07-19T15:23:10.123-05:30"},
      {"2022-07-19T15:23:10Z", "2022-07-19T15:23:10.000Z"},
      {"2022-07-19T15:23:10.1+01:00", "2022-07-19T15:23:10.100+01:00"},
      {"2022-07-19T15:23:10.123456789Z", "2022-07-19T15:23:10.123Z"},
      {"2022-07-19T15:23:10", "2022-07-19T15:23:10.000Z"},
      {"2022-07-19T15:23Z", "2022-07-19T15:23:00.000Z"},
      {"2022-07-19T15:23", "2022-07-19T15:23:00.000Z"},
      {"2022-07-19 15:23:10", "2022-07-19T15:23:10.000Z"},
      {"", "1970-01-01T00:00:00.000Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      // The whole RFC 3339 range, far outside 64-bit nanoseconds.
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59.000-23:59"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145Z"},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854Z"},
      {"2022-07-19T15:23:10.12+0200", nullptr},
      {"2022-02-30T15:23:10Z", nullptr},
      {"2022-07-19 15:23", nullptr},
      {"2022-07-19 15:23:10Z", nullptr},
      {"2022-07-19T25:23:10Z", nullptr},
      {"19.07.2022", nullptr},
  };
  for (const auto& c : cases) {
    auto t = DateTime::Parse(c.in);
    if (!c.out) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->String(), c.out) << c.in;
  }
  // Same instant in two zones compares equal; written and read back equal.
  EXPECT_EQ(*DateTime::Parse("2022-07-19T17:23:10+02:00"),
            *DateTime::Parse("2022-07-19T15:23:10Z"));
  // A whole second is used because the written form stops at milliseconds; finer digits would be
  // cut and the record read back would no longer equal the first.
  Badge b;
  b.Created = *DateTime::Parse("2022-07-19T15:23:10Z");
  Badge back;
  ASSERT_FALSE(back.UnmarshalBinary(b.MarshalBinary()));
  EXPECT_EQ(back, b);
  EXPECT_EQ(b.MarshalJson(), R"({"created":"2022-07-19T15:23:10.000Z"})");

  // Far instants keep their seconds; the clock and nanosecond forms saturate.
  auto zero = *DateTime::Parse("0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Unix(), -62135596800);
  // Signed 64-bit nanoseconds reach only about 292 years either side of 1970, so year 1 clamps to
  // the smallest value instead of wrapping round to a wrong date.
  EXPECT_EQ(zero.UnixNanos(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(zero.TimePoint(), std::chrono::system_clock::time_point::min());
  auto last = *DateTime::Parse("9999-12-31T23:59:59Z");
  EXPECT_EQ(last.Unix(), 253402300799);
  EXPECT_EQ(last.UnixNanos(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(last.TimePoint(), std::chrono::system_clock::time_point::max());
  EXPECT_FALSE(zero == last);
  auto near = *DateTime::Parse("1969-12-31T23:59:59.5Z");
  // Seconds round down and the nanoseconds are counted forward from there. Half a second before
  // the epoch is therefore -1 s plus 500,000,000 ns, and -1,000,000,000 + 500,000,000 gives the
  // -500,000,000 expected below.
  EXPECT_EQ(near.Unix(), -1);
  EXPECT_EQ(near.Nanos(), 500000000);
  EXPECT_EQ(near.UnixNanos(), -500000000);
  // Both conversions must undo themselves for an instant before 1970, where rounding toward zero
  // would give a different second.
  EXPECT_EQ(DateTime(near.UnixNanos()), near);
  EXPECT_EQ(DateTime::FromTimePoint(near.TimePoint()), near);
  Badge far;
  // Uses the saturating instant from above: the text form must be built from the seconds, because
  // the clamped nanosecond value would print a date in 1677.
  far.Created = zero;
  Badge far_back;
  ASSERT_FALSE(far_back.UnmarshalBinary(far.MarshalBinary()));
  EXPECT_EQ(far_back.Created->String(), "0001-01-01T00:00:00.000Z");
}

TEST(RecordsTest, Validate) {
  // Flattens a validation result into the names of the failed fields, in the order reported, with
  // an empty list for no error. A nested record's failure shows up as "<composite>" and is not
  // descended into, so tests can tell the two levels apart.
  auto names = [](const Error& err) {
    std::vector<std::string> out;
    if (!err) return out;
    const auto* comp = dynamic_cast<const CompositeError*>(err.Value());
    EXPECT_TRUE(comp);
    EXPECT_EQ(comp->Message(), "validation failure list");
    for (const auto& e : comp->Errors()) {
      if (auto* v = dynamic_cast<const ValidationError*>(e.Value())) {
        out.push_back(v->Name());
      } else {
        out.push_back("<composite>");
      }
    }
    return out;
  };
  using V = std::vector<std::string>;
  Changecount neg;
  neg.Add = -1;
  EXPECT_EQ(names(neg.Validate()), V{"add"});
  Release rel;
  // The invalid counters are nested in a release to check that validation goes down into member
  // records and wraps what it finds.
  rel.Changes = neg;
  Error rel_err = rel.Validate();
  EXPECT_EQ(names(rel_err), V{"<composite>"});
  const auto* outer = dynamic_cast<const CompositeError*>(rel_err.Value());
  EXPECT_EQ(outer->Errors()[0].Text(), neg.Validate().Text());
  // The header line appears twice because the outer and the inner list each print their own before
  // their entries.
  EXPECT_EQ(rel_err.Text(),
            "validation failure list:\nvalidation failure list:\nadd in body should be greater "
            "than or equal to 0");

  Httperror h13;
  h13.Code = 13;
  EXPECT_EQ(names(h13.Validate()), V{"code"});
  // A default error record has code 0 and must pass, so the code check does not reject an unset
  // value even though 13 is refused.
  EXPECT_FALSE(Httperror{}.Validate());

  Badge blank;
  blank.Name = "a b";
  EXPECT_EQ(names(blank.Validate()), V{"name"});
  Badge good;
  good.Name = "Release_1-x";
  EXPECT_FALSE(good.Validate());
  Badge too_long;
  // One character past the limit of 50.
  too_long.Name = std::string(51, 'a');
  EXPECT_EQ(names(too_long.Validate()), V{"name"});

  Entry e;
  // Two labels are too long, but only the first is reported, by its zero-based index: the check of
  // a list stops at the first bad element.
  e.Labels = V{"ok", std::string(251, 'x'), std::string(300, 'y')};
  EXPECT_EQ(names(e.Validate()), V{"labels.1"});
  std::string two_byte;
  // Each character takes two bytes, so the label is 250 characters but 500 bytes. It passes only
  // if length is counted in code points.
  for (int i = 0; i < 250; ++i) two_byte += "\xC3\xA9";  // é
  e.Labels = V{two_byte};
  EXPECT_FALSE(e.Validate());
  e.Entryid = "not-a-uuid";
  e.ContentHash = "xyz";
  // The entry id was set first, yet content_hash comes first in the result: the order follows the
  // checks, not the assignments. The extra parentheses keep the comma inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(names(e.Validate()), (V{"content_hash", "entryid"}));
  EXPECT_NE(e.Validate().Text().find("entryid in body must be of type uuid: \"not-a-uuid\""),
            std::string::npos);
  // A UUID may also be written without hyphens and in mixed case: these are 32 hex digits.
  e.Entryid = "0123456789ABCDEF0123456789abcdef";
  e.ContentHash = "abc";
  EXPECT_FALSE(e.Validate());

  EXPECT_EQ(names(BucketCreate{}.Validate()), (V{"name", "projectguid"}));
  // Only the action is at fault here. The expected text has a single entry, which also shows that
  // "allow" is an accepted permission.
  PermissionCreate pc;
  pc.Action = "read";
  pc.Permission = "allow";
  EXPECT_EQ(pc.Validate().Text(),
            "validation failure list:\naction in body should be one of [write]");
}

// The pattern checks, hand-written: the same verdicts as the patterns they
// name, and long values are no danger to the stack.
TEST(RecordsTest, PatternChecks) {
  struct Case {
    const char* name;
    std::string path;   // Entry.Path: "^\\S.*$", at most 65535 code points
    std::string hash;   // Entry.ContentHash: "^[a-fA-F0-9]+$"
    std::string badge;  // Badge.Name: "^[0-9a-zA-Z-_]+$", 1 to 50
    std::vector<std::string> want;
  };
  using V = std::vector<std::string>;
  // The wanted names list the entry's failures before the badge's, matching the order in which the
  // loop validates them. Vertical tab and \x01 are allowed inside a path, but a line feed or
  // carriage return is not, since the dot in the pattern does not match them. The long row that
  // fails does so on its last character, so the check has to go through the whole value.
  const Case cases[] = {
      {"all good", "dir/a b.txt", "09afAF", "Release_1-x", V{}},
      {"leading blank, non-hex, dot", " a", "abg", "a.b", V{"content_hash", "path", "name"}},
      {"tab, vertical tab, form feed lead", "\tx", "0", "x", V{"path"}},
      {"line break inside", "a\nb", "0", "x", V{"path"}},
      {"carriage return inside", "a\rb", "0", "x", V{"path"}},
      {"other controls and UTF-8 pass", "a\vb\x01\xC3\xA9", "0", "x", V{}},
      {"non-ASCII letters are not name characters", "a", "0", "\xC3\xA9", V{"name"}},
      {"30,000 characters", std::string(30000, 'a'), std::string(30000, 'f'), "x", V{}},
      {"30,000 characters, last one off", std::string(29999, 'a') + "\n",
       std::string(29999, 'f') + "g", "x", V{"content_hash", "path"}},
  };
  for (const auto& c : cases) {
    Entry e;
    e.Path = c.path;
    e.ContentHash = c.hash;
    Badge b;
    b.Name = c.badge;
    V got;
    for (const Error& err : {e.Validate(), b.Validate()}) {
      if (!err) continue;
      for (const Error& one : err.As<CompositeError>()->Errors()) {
        got.push_back(one.As<ValidationError>()->Name());
        // Makes sure the field failed on its pattern and not on some other rule, such as its
        // length.
        EXPECT_NE(one.Text().find("should match '"), std::string::npos) << c.name << one.Text();
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  Entry e;
  e.Path = " x";
  // The doubled backslash is C++ escaping only; the message itself shows the pattern with one.
  EXPECT_EQ(e.Validate().Text(), "validation failure list:\npath in body should match '^\\S.*$'");
}

TEST(RecordsTest, GoStringAndFormatJsonString) {
  // An absent list prints as [], so unlike the JSON form this text does not separate absent from
  // empty.
  EXPECT_EQ(Httperror{}.GoString(), "{Code:0 Details:[] Reason:}");
  Httperror h;
  h.Code = 5;
  h.Details = std::vector<std::string>{"a", "b"};
  h.Reason = "not found";
  EXPECT_EQ(h.GoString(), "{Code:5 Details:[a b] Reason:not found}");

  // An empty value formats as no text at all, not as "null"; the absent optional record further
  // down behaves the same way.
  EXPECT_EQ(FormatJsonString(JsonValue()), "");
  EXPECT_EQ(FormatJsonString(J(R"({"b":1,"a":"x<y"})")), R"({"a":"x\u003cy","b":1})");
  EXPECT_EQ(FormatJsonString(J(R"({"v": 1.10, "n": 123456789012345678901234567890})")),
            R"({"n":123456789012345678901234567890,"v":1.10})");
  // Built by hand to get a tree with a repeated key and unsorted members. Members b=1, a=2, b=3
  // must come out sorted with the last b winning, giving {"a":2,"b":3}.
  JsonNode hand;
  hand.kind = JsonNode::Kind::kObject;
  for (auto [k, v] : {std::pair{"b", "1"}, {"a", "2"}, {"b", "3"}}) {
    JsonNode n;
    n.kind = JsonNode::Kind::kNumber;
    n.text = v;
    hand.members.emplace_back(k, n);
  }
  EXPECT_EQ(FormatJsonString(JsonValue(hand)), R"({"a":2,"b":3})");
  std::optional<User> none;
  EXPECT_EQ(FormatJsonString(none), "");
  User u;
  u.Name = "a&b";
  EXPECT_EQ(FormatJsonString(u), R"({"name":"a\u0026b"})");
}

}  // namespace
}  // namespace ork::api

namespace ork::api {
namespace {

// Repeats the opening text, then the inner text, then the closing text: Nested(2, "[", "]", "1")
// gives [[1]].
std::string Nested(size_t depth, const char* open, const char* close, const char* inner) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Every reader of a parsed tree recurses; a deep document must be refused
// where it is read, never overflow the stack later.
TEST(JsonDepthTest, NestingIsCapped) {
  // Built from the constant so the test follows a change of the limit. It must outlive the table
  // below, whose rows hold its c_str().
  const std::string too_deep =
      "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // nullptr: accepted
  };
  // The limit itself is accepted and one more level is refused, for arrays and objects alike. The
  // million open brackets are never closed, yet the expected error is about depth, so the cap has
  // to act during the descent and not after the end of the text is reached.
  const Case cases[] = {
      {"arrays at the limit", Nested(kMaxJsonDepth, "[", "]", "1"), nullptr},
      {"objects at the limit", Nested(kMaxJsonDepth, "{\"a\":", "}", "1"), nullptr},
      {"arrays one past", Nested(kMaxJsonDepth + 1, "[", "]", ""), too_deep.c_str()},
      {"objects one past", Nested(kMaxJsonDepth + 1, "{\"a\":", "}", "null"), too_deep.c_str()},
      {"a million arrays, unterminated", std::string(1000000, '['), too_deep.c_str()},
      {"mixed, deep", Nested(300000, "{\"m\":[", "]}", "0"), too_deep.c_str()},
  };
  for (const auto& c : cases) {
    auto v = JsonValue::Parse(c.text);
    if (!c.want) {
      ASSERT_TRUE(v) << c.name << ": " << v.error().Text();
      EXPECT_EQ(v->Dump(), c.text) << c.name;  // writing walks the whole tree
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_EQ(v.error().Text(), c.want) << c.name;
    }
  }
  // A record with deep free-form metadata, as a service might send it.
  Entry e;
  // "entryid" is well formed and comes before the deep part, yet it must still be empty
  // afterwards: the record takes over nothing from a document that fails.
  Error err =
      e.UnmarshalBinary("{\"entryid\":\"x\",\"metadata\":" + std::string(200000, '[') + "}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), too_deep);
  EXPECT_EQ(e.Entryid, "");
}

}  // namespace
}  // namespace ork::api

namespace ork::api {
namespace {

// A number keeps the text it arrived as, whatever a double would make of
// it, in a free-form value and in a record's metadata alike; the numbers
// around one past a double's range keep theirs, and a document that is no
// JSON is still refused with the message of the text that was sent.
TEST(JsonNumberTest, EveryNumberKeepsItsText) {
  // Each text must come back unchanged, so the objects here have their keys in sorted order
  // already. Strings that look like numbers, one of them after an escaped quote, check that
  // nothing inside quotes is treated as a number.
  const char* const kept[] = {
      "1.5e+9999",
      "-1.5E+9999",
      "1e-9999",
      "-0",
      "-0.0",
      "-0e0",
      "0",
      "1.10",
      "12345678901234567890",
      "-9223372036854775809",
      "1e309",
      "[-0,1.5e+9999,2,\"1e9999\",\"-0\",3.25]",
      R"({"a":{"b":-0},"c":[1e400,{"d":-0.0}],"s":"x\"1e999"})",
  };
  for (const char* text : kept) {
    auto v = JsonValue::Parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().Text();
    EXPECT_EQ(v->Dump(), text);
  }
  // A 400-digit integer is beyond the range of a double, which ends near 1.8e308. Two in one array
  // check that each gets its own text back, the second with its .5.
  const std::string digits(400, '9');
  auto many = JsonValue::Parse("[" + digits + "," + digits + ".5]");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->Dump(), "[" + digits + "," + digits + ".5]");

  Entry e;
  ASSERT_FALSE(
      e.UnmarshalBinary(R"({"entryid":"x","metadata":{"n":1.5e+9999,"z":-0},"content_size":-0})"));
  EXPECT_EQ(e.Metadata.Dump(), R"({"n":1.5e+9999,"z":-0})");
  // The typed field reads -0 as the integer 0, while the same spelling inside the metadata keeps
  // its sign.
  EXPECT_EQ(e.ContentSize, 0);
  EXPECT_NE(e.MarshalBinary().find(R"("metadata":{"n":1.5e+9999,"z":-0})"), std::string::npos)
      << e.MarshalBinary();

  // Where the two texts differ, the second has the large number replaced by 0 and padded with
  // blanks to the same length, so any position in the message stays the same: 1.5e+9999 is nine
  // characters, as is 0 with eight blanks. Rows with two equal texts only check that the input is
  // refused with a repeatable message.
  const std::pair<const char*, const char*> refused[] = {
      {"[1.5e+9999,]", "[0        ,]"},
      {"[1e400 2]", "[0     2]"},
      {"{\"n\":-0.}", "{\"n\":-0.}"},
      {"[01]", "[01]"},
      {"[1e400", "[0    "},
  };
  for (const auto& [text, same_as] : refused) {
    auto v = JsonValue::Parse(text);
    auto w = JsonValue::Parse(same_as);
    ASSERT_FALSE(v) << text;
    ASSERT_FALSE(w) << same_as;
    EXPECT_EQ(v.error().Text(), w.error().Text()) << text;
  }
}

}  // namespace
}  // namespace ork::api
