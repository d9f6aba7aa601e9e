// The promote-only permission record: which records count as the bucket's
// own, and create versus update. A scripted transport serves records that
// the dev server never holds (other resources, other actions, no action).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "api/operations.h"
#include "cmd/root.h"

namespace ork::cmd {

Result<bool> permissionExists(const std::string& environment, const std::string& bucket,
                              const std::string& action);
Error setPermission(const std::string& environment, const std::string& bucket, bool exists,
                    const std::string& action, const std::string& permission);

namespace {

class ScriptedPermissions final : public api::ClientTransport {
 public:
  explicit ScriptedPermissions(std::vector<api::Permission> records)
      : records_(std::move(records)) {}

  Result<std::shared_ptr<const api::ApiResponse>> Submit(const api::ClientOperation& op) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen.push_back(op.id);
    auto response = api::MakeResponse(op.id, 200);
    if (!response) return Error::New("no typed response");
    if (auto* list = dynamic_cast<api::GetAllByBucketEnvOK*>(response.get())) {
      list->Payload = records_;
    }
    return std::shared_ptr<const api::ApiResponse>(response);
  }
  std::vector<api::OpId> seen;

 private:
  std::mutex mu_;
  std::vector<api::Permission> records_;
};

api::Permission Record(std::optional<std::string> resource, std::optional<std::string> action) {
  api::Permission p;
  p.Resource = std::move(resource);
  p.Action = std::move(action);
  p.Permission = "deny";
  return p;
}

TEST(PermissionTest, OnlyTheBucketsOwnWriteRecordCounts) {
  const std::vector<api::Permission> others = {
      Record("bucket/other", "write"),   Record("bucket/b1", "read"),
      Record("bucket/b1", std::nullopt), Record(std::nullopt, "write"),
      Record("bucket/b1/x", "write"),    Record("bucket/b1", "Write"),
  };
  struct Case {
    std::vector<api::Permission> records;
    bool exists;
  };
  std::vector<api::Permission> withOwn = others;
  withOwn.push_back(Record("bucket/b1", "write"));
  for (const Case& c : {Case{{}, false}, Case{others, false}, Case{withOwn, true}}) {
    cli = std::make_shared<api::NimbaraCli>(
        api::New(std::make_shared<ScriptedPermissions>(c.records)));
    auto exists = permissionExists("env", "b1", "write");
    ASSERT_TRUE(exists) << exists.error().Text();
    EXPECT_EQ(*exists, c.exists) << c.records.size();
  }
  cli.reset();
}

TEST(PermissionTest, ExistingRecordIsUpdatedOtherwiseCreated) {
  for (bool exists : {false, true}) {
    auto transport = std::make_shared<ScriptedPermissions>(std::vector<api::Permission>{});
    cli = std::make_shared<api::NimbaraCli>(api::New(transport));
    ASSERT_FALSE(setPermission("env", "b1", exists, "write", "deny"));
    EXPECT_EQ(transport->seen,
              std::vector<api::OpId>{exists ? api::OpId::UpdatePermissionByBucketEnv
                                            : api::OpId::CreatePermissionByBucketEnv});
  }
  cli.reset();
}

}  // namespace
}  // namespace ork::cmd
