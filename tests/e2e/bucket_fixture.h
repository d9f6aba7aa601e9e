// Fixture for the tests that work inside one bucket: every test gets a
// fresh bucket of its own (named after the test) on the suite's dev server,
// no faults left over from an earlier test, and an environment that points
// ork at that bucket.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {

class BucketTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    server().ClearFaults();
    bucket_ = CreateBucketHttp(server(), server().environment(),
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  /// The key, the dev server, and the bucket and its environment.
  std::map<std::string, std::string> Env() {
    return KeyEnv({{"ORK_BUCKET", bucket_}, {"ORK_ENVIRONMENT", server().environment()}});
  }
  RunResult Ork(const std::vector<std::string>& args) { return RunOrk(args, Env()); }
  /// The entry at `path` as the service holds it (its JSON), read around ork.
  std::string Remote(const std::string& path) {
    return ApiCall(server(), "GET",
                   BucketPath(server().environment(), bucket_) + "/entry_by_path/?path=" + path);
  }

  std::string bucket_;
};

}  // namespace ork::e2e
