// The promote-only permission verb, run with an options record and a
// context over a fake service, without a command line: which records count
// as the bucket's own, and create versus update. The fake serves records
// that the dev server never holds (other resources, other actions, no
// action).
#include "cmd/buckets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_transport.h"

namespace ork::cmd {
namespace {

using ::ork::testing::FakeTransport;

constexpr const char* kPermissions = "/api/v1/environments/env/buckets/b1/permissions/";

// A context over a fresh strict fake, not interactive, printing to a string.
class PermissionTest : public ::testing::Test {
 protected:
  PermissionTest() {
    ctx_.cli = std::make_shared<api::NimbaraCli>(::ork::testing::ClientOver(fake_));
    ctx_.environmentID = "env";
    ctx_.out = out_;
  }
  Error SetPromoteOnly(bool promote_only) {
    PermissionsSetOptions options;
    options.promote_only = promote_only;
    return bucketsCommandUpdatePermission(ctx_, options, {"b1"});
  }

  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  std::shared_ptr<StringWriter> out_ = std::make_shared<StringWriter>();
  RunContext ctx_;
};

TEST_F(PermissionTest, OnlyTheBucketsOwnWriteRecordCounts) {
  const std::string others = R"({"resource":"bucket/other","action":"write","permission":"deny"},)"
                             R"({"resource":"bucket/b1","action":"read","permission":"deny"},)"
                             R"({"resource":"bucket/b1","permission":"deny"},)"
                             R"({"action":"write","permission":"deny"},)"
                             R"({"resource":"bucket/b1/x","action":"write","permission":"deny"},)"
                             R"({"resource":"bucket/b1","action":"Write","permission":"deny"})";
  const std::string own = R"({"resource":"bucket/b1","action":"write","permission":"deny"})";
  struct Case {
    std::string records;
    bool exists;
  };
  for (const Case& c : {Case{"[]", false}, Case{"[" + others + "]", false},
                        Case{"[" + others + "," + own + "]", true}}) {
    fake_->On("GET", kPermissions).Json(200, c.records).Once();
    // Only the bucket's own write record is updated; otherwise one is made.
    fake_->On(c.exists ? "PUT" : "POST", kPermissions).Json(200, own).Once();
    Error err = SetPromoteOnly(true);
    ASSERT_FALSE(err) << err.Text();
  }
  EXPECT_EQ(out_->str(),
            "Successfully updated promote_only to: true\n"
            "Successfully updated promote_only to: true\n"
            "Successfully updated promote_only to: true\n");
}

TEST_F(PermissionTest, PromoteOnlyDeniesWritesAndBackAllows) {
  for (bool promote_only : {true, false}) {
    fake_->On("GET", kPermissions)
        .Json(200, R"([{"resource":"bucket/b1","action":"write","permission":"allow"}])")
        .Once();
    fake_->On("PUT", kPermissions)
        .Json(200, R"({"resource":"bucket/b1","action":"write","permission":"deny"})")
        .Once();
    ASSERT_FALSE(SetPromoteOnly(promote_only));
    const auto seen = fake_->Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().body, std::string("{\"action\":\"write\",\"permission\":\"") +
                                    (promote_only ? "deny" : "allow") + "\"}\n");
  }
}

}  // namespace
}  // namespace ork::cmd
