// The promote-only permission record: which records count as the bucket's
// own, and create versus update. A fake service serves records that the dev
// server never holds (other resources, other actions, no action).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/root.h"
#include "support/fake_transport.h"

namespace ork::cmd {

Result<bool> permissionExists(const std::string& environment, const std::string& bucket,
                              const std::string& action);
Error setPermission(const std::string& environment, const std::string& bucket, bool exists,
                    const std::string& action, const std::string& permission);

namespace {

using ::ork::testing::FakeTransport;

constexpr const char* kPermissions = "/api/v1/environments/env/buckets/b1/permissions/";

// The run's client over a fresh strict fake.
class PermissionTest : public ::testing::Test {
 protected:
  PermissionTest() { cli = std::make_shared<api::NimbaraCli>(::ork::testing::ClientOver(fake_)); }
  ~PermissionTest() override { cli.reset(); }

  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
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
    auto exists = permissionExists("env", "b1", "write");
    ASSERT_TRUE(exists) << exists.error().Text();
    EXPECT_EQ(*exists, c.exists) << c.records;
  }
}

TEST_F(PermissionTest, ExistingRecordIsUpdatedOtherwiseCreated) {
  for (bool exists : {false, true}) {
    fake_->On(exists ? "PUT" : "POST", kPermissions)
        .Json(200, R"({"resource":"bucket/b1","action":"write","permission":"deny"})")
        .Once();
    ASSERT_FALSE(setPermission("env", "b1", exists, "write", "deny"));
    const auto seen = fake_->Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().body, "{\"action\":\"write\",\"permission\":\"deny\"}\n") << exists;
  }
}

}  // namespace
}  // namespace ork::cmd
