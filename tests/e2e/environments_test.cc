// `environments list` end to end against the dev server.
#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

// The tests compare the printed text with ids taken from the running dev server. KeyEnv supplies a
// login and ServiceEnv does not, which keeps credential failures apart from project failures.
class EnvironmentsTest : public ServiceTest {};

TEST_F(EnvironmentsTest, ListsTheProjectsEnvironments) {
  RunResult r = RunOrk({"environments", "list", "--project", server().project()}, KeyEnv());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 environment(s) for current project (" + server().project() + "): \n" +
                       " - development (" + server().environment() + ")\n" + " - production (" +
                       server().environment2() + ")\n");
}

TEST_F(EnvironmentsTest, ProjectComesFromTheOptionOnly) {
  const std::string expected =
      "error: required flag(s) 'project' not set. Use --project to provide project\n";
  // The config file and, in the second round, ORK_PROJECT name a valid project, so the error shows
  // that both are ignored.
  WriteFile(ConfigPath(), "project: " + server().project() + "\n");
  for (const auto& env : {KeyEnv(), KeyEnv({{"ORK_PROJECT", server().project()}})}) {
    RunResult r = RunOrk({"environments", "list"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(EnvironmentsTest, UnknownProjectFails) {
  // A random id matches no project; the wording of the error is left open.
  RunResult r = RunOrk({"environments", "list", "--project", RandomUuid()}, KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

TEST_F(EnvironmentsTest, WithoutLoginFailsAfterTheProjectCheck) {
  // The project is given, so the run gets past that check and stops at the missing credentials.
  RunResult r = RunOrk({"environments", "list", "--project", server().project()}, ServiceEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No saved credentials found. Run 'auth login' to login to your account.\n");
}

}  // namespace
}  // namespace ork::e2e
