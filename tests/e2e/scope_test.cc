// Which bucket and environment a command works on: option, ORK_ variable,
// configuration file, and the bucket's own environment.
#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

// Runs ork against a dev server and checks which bucket and environment a command ends up with.
// The shared bucket is made over HTTP in the server's second environment, so a command that
// wrongly falls back to the first one cannot pass. The tests then vary the option, the ORK_
// variables and the configuration file, and compare the exit status and the output texts. Where a
// command has to fail before sending a request, injected faults must stay without a hit.
const char kBucketMessage[] =
    "Error: required flag(s) 'bucket' not set. Use --bucket to provide bucket, or run 'config "
    "set bucket' to set current bucket first.\n";
const char kNoEntries[] = "No Entries found for current bucket.\n";

class ScopeTest : public ServiceTest {
 protected:
  // A bucket in the second environment, so that the default-looking first
  // environment would be wrong.
  const std::string& Bucket() {
    // The id outlives a single test, so the bucket is created on first use and then shared. A
    // failed creation leaves the id empty, and the next call tries again.
    static std::string id;
    if (id.empty()) id = CreateBucketHttp(server(), server().environment2(), "scoped");
    return id;
  }
  std::string Notice(const std::string& env) {
    return "No environment specified, using default environment '" + env +
           "'. Use --environment to provide environment, or run 'config set environment' to set "
           "current environment.\n";
  }
};

TEST_F(ScopeTest, ReleasesListWithoutBucketFailsBeforeAnyRequest) {
  server().AddFault(
      R"({"path_regex":"/api/v1/(buckets|environments)/.*","status":500,"count":1000})");
  RunResult r = RunOrk({"releases", "list"}, KeyEnv());
  RunOptions run;
  run.timeout = std::chrono::seconds(20);
  // The hit counter is read before ClearFaults drops the faults. Zero hits shows that the command
  // gave up before it asked for a bucket or an environment.
  std::string faults =
      RunProgram("/usr/bin/curl", {"-s", server().url() + "/_admin/faults"}, run).out;
  server().ClearFaults();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kBucketMessage);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(faults.find("\"hits\":0"), std::string::npos) << faults;
}

TEST_F(ScopeTest, EmptyConfiguredBucketCountsAsUnset) {
  WriteFile(ConfigPath(), "bucket: \"\"\nenvironment: " + server().environment2() + "\n");
  RunResult r = RunOrk({"entries", "list"}, KeyEnv({{"ORK_BUCKET", ""}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kBucketMessage);
}

TEST_F(ScopeTest, LoginIsCheckedBeforeTheBucket) {
  RunResult r = RunOrk({"badges", "list"}, ServiceEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No saved credentials found. Run 'auth login' to login to your account.\n");
}

TEST_F(ScopeTest, BucketAndEnvironmentFromEachSource) {
  const std::string env2 = server().environment2();
  const std::string b = Bucket();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string file;
  };
  // Where two sources compete, the losing one holds a random id. Picking it would name a bucket
  // the server does not know, so the plain empty listing proves which source won.
  const Case cases[] = {
      {"options", {"entries", "list", "-b", b, "--environment", env2}, {}, ""},
      {"variables", {"entries", "list"}, {{"ORK_BUCKET", b}, {"ORK_ENVIRONMENT", env2}}, ""},
      {"file", {"entries", "list"}, {}, "bucket: " + b + "\nenvironment: " + env2 + "\n"},
      {"option wins over variable",
       {"entries", "list", "--bucket", b},
       {{"ORK_BUCKET", RandomUuid()}, {"ORK_ENVIRONMENT", env2}},
       ""},
      {"variable wins over file",
       {"entries", "list"},
       {{"ORK_BUCKET", b}},
       "bucket: " + RandomUuid() + "\nenvironment: " + env2 + "\n"},
  };
  for (const Case& c : cases) {
    if (!c.file.empty()) WriteFile(ConfigPath(), c.file);
    RunResult r = RunOrk(c.args, KeyEnv(c.env));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, kNoEntries) << c.name;
    // A file left behind would feed its bucket and environment to the next case.
    std::remove(ConfigPath().c_str());
  }
}

TEST_F(ScopeTest, MissingEnvironmentIsTheBucketsOwnAndAnnounced) {
  RunResult r = RunOrk({"entries", "list", "-b", Bucket()}, KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  // The notice goes to stdout ahead of the listing, so scripts that read the output see it too.
  EXPECT_EQ(r.out, Notice(server().environment2()) + kNoEntries);

  // An explicit environment is used as given: the bucket is not in it.
  r = RunOrk({"releases", "list", "-b", Bucket(), "--environment", server().environment()},
             KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error! bucket not found\n");
}

TEST_F(ScopeTest, UnknownBucketWithoutEnvironmentFails) {
  RunResult r = RunOrk({"badges", "list", "-b", RandomUuid()}, KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error! bucket not found\n");
}

}  // namespace
}  // namespace ork::e2e
