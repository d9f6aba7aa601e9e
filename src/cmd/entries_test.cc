// The small `entries` verbs run with an options record and a context over a
// fake service, without a command line: what `update` sends for options
// given empty and options not given, and what a dry run sends at all.
#include "cmd/entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_transport.h"

namespace ork::cmd {
namespace {

using ::ork::testing::FakeTransport;

constexpr const char* kByPath = "/api/v1/environments/env/buckets/b1/entry_by_path/";
constexpr const char* kEntry = "/api/v1/environments/env/buckets/b1/entries/e1/";
constexpr const char* kFound = R"({"entryid":"e1","path":"a.txt","current_versionid":"v1"})";

// A context over a fresh strict fake, printing to a string.
class EntriesVerbTest : public ::testing::Test {
 protected:
  EntriesVerbTest() {
    ctx_.cli = std::make_shared<api::NimbaraCli>(::ork::testing::ClientOver(fake_));
    ctx_.environmentID = "env";
    ctx_.bucketId = "b1";
    ctx_.out = out_;
  }

  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  std::shared_ptr<StringWriter> out_ = std::make_shared<StringWriter>();
  RunContext ctx_;
};

// Only what was given is sent: labels given empty clear the entry's labels
// ([]), labels not given leave them (null).
TEST_F(EntriesVerbTest, UpdateSendsWhatWasGiven) {
  struct Case {
    const char* name;
    EntriesUpdateOptions options;
    std::string body;   // the update's body without its line end; empty: nothing is sent
    std::string error;  // the start of the error, when nothing is sent
  };
  const std::string nothing = "Nothing to update. Provide --labels or --metadata with update.";
  const Case cases[] = {
      {"nothing given", {"x", false, "{}", false, "", false}, "", nothing},
      {"labels",
       {" a, b", true, "{}", false, "", false},
       R"({"labels":["a","b"],"signed_url":false})",
       ""},
      {"labels given empty",
       {"", true, "", false, "", false},
       R"({"labels":[],"signed_url":false})",
       ""},
      {"metadata",
       {"x", false, R"({"k":1})", true, "", false},
       R"({"labels":null,"metadata":{"k":1},"signed_url":false})",
       ""},
      {"metadata given empty",
       {"", false, "", true, "", false},
       R"({"labels":null,"metadata":"null","signed_url":false})",
       ""},
      {"bad metadata", {"", true, "{", true, "", false}, "", "Error parsing metadata: "},
      // The type alone is something to update; labels stay as they are.
      {"content type",
       {"", false, "", false, "text/css; charset=utf-8", true},
       R"({"content_type":"text/css; charset=utf-8","labels":null,"signed_url":false})",
       ""},
      {"content type that is no media type",
       {"", false, "", false, "css", true},
       "",
       "Error! \"css\" is not a media type"},
      {"content type that would end a header",
       {"", false, "", false, "text/css\r\nX: y", true},
       "",
       "Error! \"text/css\\x0d\\x0aX: y\" is not a media type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = fake_->Requests().size();
    if (!c.body.empty()) {
      fake_->On("GET", kByPath).Json(200, kFound).Once();
      fake_->On("PUT", kEntry).Json(200, kFound).Once();
    }
    Error err = entriesCommandUpdate(ctx_, c.options, {"a.txt"});
    const auto seen = fake_->Requests();
    if (c.body.empty()) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().substr(0, c.error.size()), c.error);
      EXPECT_EQ(seen.size(), before);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().body, c.body + "\n");
  }
}

// A dry run looks the entry up and changes nothing.
TEST_F(EntriesVerbTest, DryRunsSendOnlyTheLookup) {
  ctx_.dry_run = true;
  fake_->On("GET", kByPath).Json(200, kFound);
  EntriesUpdateOptions labels;
  labels.labels_given = true;
  ASSERT_FALSE(entriesCommandUpdate(ctx_, labels, {"a.txt"}));
  ASSERT_FALSE(entriesCommandDelete(ctx_, NoOptions(), {"a.txt"}));
  const auto seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(out_->str(), "Would Update Entry: a.txt\nWould Delete Entry: a.txt\n");
}

}  // namespace
}  // namespace ork::cmd
