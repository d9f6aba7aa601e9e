// The promote verb, run with an options record and a context over a fake
// service, without a command line: what the start request carries, and
// which requests the promotion's time limit governs. The dev server cannot
// show a request's time limit.
#include "cmd/promote.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_transport.h"

namespace ork::cmd {
namespace {

using ::ork::testing::FakeTransport;

constexpr const char* kEnv = "0e000000-0000-4000-8000-000000000001";
constexpr const char* kSource = "0b000000-0000-4000-8000-000000000002";
constexpr const char* kTarget = "0b000000-0000-4000-8000-000000000003";
constexpr const char* kRelease = "0c000000-0000-4000-8000-000000000004";
constexpr const char* kPromoted = "0c000000-0000-4000-8000-000000000005";
constexpr const char* kPromotion = "0d000000-0000-4000-8000-000000000006";

std::string BucketPath(const std::string& bucket) {
  return std::string("/api/v1/environments/") + kEnv + "/buckets/" + bucket;
}

TEST(PromoteTest, TimeoutLimitsTheListingOfThePromotedReleasesEntries) {
  auto fake = std::make_shared<FakeTransport>();
  auto out = std::make_shared<StringWriter>();
  RunContext ctx;
  ctx.cli = std::make_shared<api::NimbaraCli>(::ork::testing::ClientOver(fake));
  ctx.environmentID = kEnv;
  ctx.bucketId = kSource;
  ctx.out = out;

  const std::string promoted = BucketPath(kTarget) + "/releases/" + kPromoted + "/";
  fake->On("POST", BucketPath(kSource) + "/promoteasync/")
      .Json(200, std::string(R"({"promotion_id":")") + kPromotion + "\"}");
  fake->On("GET", BucketPath(kSource) + "/promote/" + kPromotion + "/")
      .Json(200, std::string(R"({"promotion_status":"Complete","to_environment_id":")") + kEnv +
                     R"(","to_bucket_id":")" + kTarget + R"(","to_release_id":")" + kPromoted +
                     "\"}");
  fake->On("GET", promoted)
      .Json(200, std::string(R"({"releaseid":")") + kPromoted + R"(","releasenum":2})");
  fake->On("GET", promoted + "entries/")
      .Reply(200, R"([{"path":"a.txt","versionid":"v1"}])",
             {{"Content-Type", "application/json"}, {"Content-Range", "items 0-1/1"}});

  ReleasesPromoteOptions options;
  options.target_bucket = kTarget;
  options.timeout = 7;
  Error err = releasesCommandPromote(ctx, options, {kRelease});
  ASSERT_FALSE(err) << err.Text();

  const auto seen = fake->Requests();
  ASSERT_EQ(seen.size(), 4u);
  // No notes unless given; the context's environment when no target one is.
  EXPECT_EQ(seen[0].body, std::string(R"({"from_release":")") + kRelease + R"(","to_bucket":")" +
                              kTarget + R"(","to_environment":")" + kEnv + "\"}\n");
  // The time limit of following the promotion limits the entry listing too;
  // the other requests keep the usual one.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].timeout, std::chrono::seconds(30)) << seen[i].url;
  }
  EXPECT_EQ(seen[3].timeout, std::chrono::seconds(7)) << seen[3].url;
  const std::string text = out->str();
  EXPECT_EQ(text.rfind(std::string("Promotion ID: ") + kPromotion + "\n\rPromotion finished.", 0),
            0u)
      << text;
  EXPECT_NE(text.find("  Entries:\n  - a.txt  (version: v1)\n\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ork::cmd
