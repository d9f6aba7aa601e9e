// The dev-server fixture itself: it starts, answers, and injects faults.
#include "devserver_fixture.h"

namespace ork::e2e {
namespace {

TEST_F(ServiceTest, ServerStartsAndAnswersUnauthenticatedAsUnauthorized) {
  // Stops here without a process and port, since the URLs below need both.
  ASSERT_TRUE(server().ok());
  RunOptions run;
  run.timeout = std::chrono::seconds(20);
  RunResult r = RunProgram(
      "/usr/bin/curl",
      {"-s", "-o", "/dev/null", "-w", "%{http_code}", server().url() + "/api/v1/users/me/"}, run);
  EXPECT_EQ(r.out, "401");
  // The request still carries no key, so 503 in place of 401 shows the fault overrides the normal
  // answer.
  server().AddFault(R"({"method":"GET","path":"/api/v1/users/me/","status":503})");
  r = RunProgram(
      "/usr/bin/curl",
      {"-s", "-o", "/dev/null", "-w", "%{http_code}", server().url() + "/api/v1/users/me/"}, run);
  EXPECT_EQ(r.out, "503");
  // The suite shares this server; a leftover fault could reach later tests.
  server().ClearFaults();
}

}  // namespace
}  // namespace ork::e2e
