#include "api/entry_page.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "api/entry_page_testing.h"

namespace ork::api {
namespace {

// One entry as the service writes it, with `extra` members appended.
std::string EntryText(const std::string& path, const std::string& extra = "") {
  // Both arguments are pasted in as they stand: `path` must already be valid inside a JSON string,
  // and a non-empty `extra` must begin with its own comma.
  return R"({"complete":true,"content_hash":"3c0846827602c6ded4e27f9e9bf19978",)"
         R"("content_link":"http://h/c","content_size":863,"content_type":"text/plain",)"
         R"("current_versionid":"79a660b3-bea1-45c1-9392-111a786fcd1e",)"
         R"("entryid":"354d65e0-5c22-4e83-9886-6f3c53297d8f","labels":null,)"
         R"("last_modified":"2026-12-16T01:57:25.983Z","last_modified_by":"u",)"
         R"("last_modified_by_name":"developer","link":"http://h/e","path":")" +
         path + R"(","updated_at":"2026-12-16T01:57:25.983Z")" + extra + "}";
}

TEST(EntryPageTest, ReadsWhatTheServiceWrites) {
  // The page is kept in a named variable because the facts are views into its text and would
  // dangle after a temporary. The line break between the entries exercises white space, and "ü"
  // the multi-byte branch of the string reader.
  const std::string page = "[" + EntryText("a/b.txt") + ",\n " + EntryText("ü/c") + "]";
  const auto facts = ReadEntryFacts(page);
  // Stops the test here on failure, since the lines below dereference the result and index into
  // it.
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->size(), 2u);
  const EntryFacts& e = (*facts)[0];
  EXPECT_EQ(e.path, "a/b.txt");
  EXPECT_EQ(e.entryid, "354d65e0-5c22-4e83-9886-6f3c53297d8f");
  EXPECT_EQ(e.current_versionid, "79a660b3-bea1-45c1-9392-111a786fcd1e");
  EXPECT_EQ(e.content_hash, "3c0846827602c6ded4e27f9e9bf19978");
  EXPECT_EQ(e.content_size, 863);
  EXPECT_TRUE(e.complete);
  EXPECT_EQ((*facts)[1].path, "ü/c");
  EXPECT_EQ(testing::EntryPageDisagreement(page), "");
}

// Each case: a page, whether the fast reader takes it (otherwise the record
// decoder reads it, or refuses it), and in every case the two agree.
TEST(EntryPageTest, TakesOnlyWhatTheRecordDecoderReadsTheSame) {
  const struct {
    std::string page;
    bool taken;
  } cases[] = {
      {"[]", true},
      {" \t\r\n[ ]", true},
      {"[{}]", true},
      {"[{}] trailing text is ignored", true},
      {"[{}]]", true},
      {R"([{"path":null,"entryid":null,"current_versionid":null,"content_hash":null,)"
       R"("content_size":null,"complete":null,"labels":null,"last_modified":null,)"
       R"("metadata":null,"link":null}])",
       true},
      {R"([{"path":"a","path":"b"}])", true},  // the later one wins
      {R"([{"content_size":-0}])", true},
      {R"([{"content_size":9223372036854775807}])", true},
      {R"([{"content_size":-9223372036854775808}])", true},
      {R"([{"content_size":-5}])", true},  // read; refusing it is the validation's job
      {R"([{"labels":["a",null,"b"]}])", true},
      {R"([{"metadata":{"a":[1,2.5e-3,true,false,null,{"b":"c"}]},"other":[[]]}])", true},
      {R"([{"complete":false,"complete":true}])", true},
      {R"([{"content_hash":"ABC"}])", true},  // kept as sent: it will never match
      // Numbers past a double's range, in metadata or members the record
      // does not name, are kept as text by both:
      {R"([{"metadata":{"big":1.5e+9999,"neg":-1e400}}])", true},
      {R"([{"x":-1e400,"y":1e-400,"z":-0}])", true},
      {"[{\"metadata\":" + std::string(400, '9') + "}]", true},
      // Left to the record decoder, which reads them:
      {R"([{"path":"a\"b"}])", false},
      {R"([{"path":"\u00fc"}])", false},
      {R"([{"p\u0061th":"a"}])", false},
      {"[null]", false},
      {"null", false},
      {"\xEF\xBB\xBF[]", false},
      {R"([{"metadata":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}])",
       false},
      {R"([{"complete":1,"complete":true}])", false},
      // Refused by the record decoder; left to it, so the error is its own:
      {R"([{"content_size":1.0}])", false},
      {R"([{"content_size":1e3}])", false},
      {R"([{"content_size":1e400}])", false},
      {R"([{"content_size":9223372036854775808}])", false},
      {R"([{"content_size":"5"}])", false},
      {R"([{"content_size":01}])", false},
      {R"([{"complete":"true"}])", false},
      {R"([{"complete":tru}])", false},
      {R"([{"path":5}])", false},
      {R"([{"entryid":{}}])", false},
      {R"([{"labels":"a"}])", false},
      {R"([{"labels":[1]}])", false},
      {R"([{"last_modified":"yesterday"}])", false},
      {R"([{"updated_at":5}])", false},
      {R"([{"path":"a"},])", false},
      {R"([{"path":"a",}])", false},
      {R"([{"path":"a"})", false},
      {R"([{"path" "a"}])", false},
      {"[{\"path\":\"a\x01\"}]", false},
      {"[{\"path\":\"\xC3\"}]", false},
      {"[{\"path\":\"\xED\xA0\x80\"}]", false},
      {R"([{"metadata":[1,]}])", false},
      {R"([{"metadata":-}])", false},
      {R"([{"metadata":.5}])", false},
      {R"([{"metadata":nul}])", false},
      {"[1]", false},
      {"{}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(ReadEntryFacts(c.page).has_value(), c.taken);
    EXPECT_EQ(testing::EntryPageDisagreement(c.page), "");
  }
}

// Pages made of the pieces the cases above are made of, shuffled: the two
// readers agree on every one (bounded, seeded).
TEST(EntryPageTest, AgreesWithTheRecordDecoderOnGeneratedPages) {
  const char* const names[] = {
      "path",     "entryid", "current_versionid", "content_hash", "content_size",
      "complete", "labels",  "last_modified",     "metadata",     "link",
      "x"};
  const char* const values[] = {"null",
                                "true",
                                "false",
                                "0",
                                "-0",
                                "12",
                                "1.5",
                                "1e2",
                                "\"\"",
                                "\"a/b\"",
                                "\"ü\"",
                                "\"a\\\"b\"",
                                "[]",
                                "[\"l\"]",
                                "[null]",
                                "[1]",
                                "{}",
                                "{\"k\":[1]}",
                                "\"2026-12-16T01:57:25.983Z\"",
                                "\"2026-12-16\"",
                                "9223372036854775808",
                                "1.5e+9999",
                                "-0.0"};
  std::mt19937 rng(20261216);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  size_t taken = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string page = "[";
    const size_t entries = pick(4);
    for (size_t e = 0; e < entries; ++e) {
      if (e) page += ",";
      page += "{";
      const size_t members = pick(6);
      for (size_t m = 0; m < members; ++m) {
        if (m) page += pick(20) ? "," : "";  // now and then a missing comma
        page += "\"" + std::string(names[pick(std::size(names))]) + "\":";
        page += values[pick(std::size(values))];
      }
      page += "}";
    }
    page += pick(30) ? "]" : "";
    SCOPED_TRACE(page);
    ASSERT_EQ(testing::EntryPageDisagreement(page), "");
    taken += ReadEntryFacts(page).has_value();
  }
  EXPECT_GT(taken, 100u);  // the generator does reach the fast reader's pages
}

}  // namespace
}  // namespace ork::api
