// `config set environment` and `config set bucket` against a real
// ork-devserver: what is checked, what is written and in which cases nothing is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "devserver_fixture.h"

namespace ork::e2e {
namespace {

using ::testing::HasSubstr;

// Each test writes a configuration file with WriteConfig, runs ork once or more, and compares what
// Config() then returns. WriteConfig puts quotes round every value while Line() expects a
// non-empty value bare, so a match on such a line also proves that the command rewrote it, not
// that the starting text survived.
class ConfigSetTest : public ServiceTest {
 protected:
  // Creates a bucket through the service's interface; returns its id.
  std::string CreateBucket(const std::string& environment, const std::string& name) {
    // The id is cut out of the reply with a regular expression, taking the first "id" that has a
    // text value. The name goes into the JSON body as it is, so it must hold no quote or
    // backslash. If no id is found the test is marked failed and gets an empty id, but it runs on.
    RunOptions run;
    run.timeout = std::chrono::seconds(20);
    RunResult r =
        RunProgram("/usr/bin/curl",
                   {"-s", "-u", ":" + server().apikey(), "-X", "POST", "-H",
                    "Content-Type: application/json", "-d", R"({"name":")" + name + R"("})",
                    server().url() + "/api/v1/projects/" + server().project() + "/environments/" +
                        environment + "/buckets/"},
                   run);
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex(R"re("id":"([^"]+)")re"))) {
      ADD_FAILURE() << "bucket not created: " << r.out << r.err;
      return "";
    }
    return m[1];
  }
  // A configuration file with a fresh update-check time, so that no run of
  // the test changes it except through the command under test.
  void WriteConfig(const std::string& bucket, const std::string& environment,
                   const std::string& project) {
    // An old or missing check time could let ork rewrite the file by itself, and the tests that
    // compare the whole file before and after would then fail for the wrong reason.
    WriteFile(ConfigPath(), "bucket: \"" + bucket + "\"\nenvironment: \"" + environment +
                                "\"\nlast_update_check: \"" + std::to_string(std::time(nullptr)) +
                                "\"\nproject: \"" + project + "\"\n");
  }
  std::string Config() const { return ReadFile(ConfigPath()); }
  std::string Line(const std::string& key, const std::string& value) const {
    // An empty value is expected as a pair of quotes: Line("bucket", "") gives bucket: "" and
    // Line("bucket", "x") gives bucket: x.
    return key + ": " + (value.empty() ? "\"\"" : value) + "\n";
  }
};

// Starts from empty values, so both lines found afterwards must come from this command.
TEST_F(ConfigSetTest, EnvironmentWithProjectBecomesCurrent) {
  WriteConfig("", "", "");
  RunResult r = RunOrk(
      {"config", "set", "environment", server().environment(), "--project", server().project()},
      KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully switched to environment " + server().environment() +
                       ".\n  Currently active project: " + server().project() + ".\n");
  EXPECT_THAT(Config(), HasSubstr(Line("environment", server().environment())));
  EXPECT_THAT(Config(), HasSubstr(Line("project", server().project())));
}

TEST_F(ConfigSetTest, EnvironmentNeedsTheProjectOption) {
  // A current project in the configuration does not count.
  WriteConfig("", server().environment(), server().project());
  // The whole file is compared, so a partial write or a changed check time would show too, not
  // just a new environment.
  const std::string before = Config();
  RunResult r = RunOrk({"config", "set", "environment", server().environment2()}, KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: required flag(s) 'project' not set. Use --project to provide project\n");
  EXPECT_EQ(Config(), before);
}

// Every case must end with status 1, an exact error and an untouched file. Each one breaks a
// single argument or leaves out the key, so the message shows which check stopped the command.
TEST_F(ConfigSetTest, IdentifiersAreCheckedLocally) {
  WriteConfig("", "", "");
  const std::string before = Config();
  // The environment variables are part of the case because one of them has to run without a key.
  struct Case {
    std::string environment, project;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::string p = server().project();
  const std::string e = server().environment();
  // The malformed ids are built from the real one, so only the form is wrong. The first is cut to
  // 35 characters, one short of a UUID. The last keeps all 36 but moves the first hyphen one place
  // to the left: 12345678-9abc becomes 1234567-89abc, which a check of length alone would let
  // through.
  const Case cases[] = {
      {e, "abc", KeyEnv(),
       R"({"code":1,"details":["invalid project abc"],"reason":"Invalid argument"})"},
      {"abc", p, KeyEnv(),
       R"({"code":1,"details":["invalid environment_id abc"],"reason":"Invalid argument"})"},
      // The login check comes before the environment's form.
      {"abc", p, ServiceEnv(),
       "No saved credentials found. Run 'auth login' to login to your account."},
      {e.substr(0, 35), p, KeyEnv(),
       R"({"code":1,"details":["invalid environment_id )" + e.substr(0, 35) +
           R"("],"reason":"Invalid argument"})"},
      // An unclosed brace, a letter that is not hexadecimal, a hyphen out of place.
      {"{" + e, p, KeyEnv(),
       R"({"code":1,"details":["invalid environment_id {)" + e +
           R"("],"reason":"Invalid argument"})"},
      {"g" + e.substr(1), p, KeyEnv(),
       R"({"code":1,"details":["invalid environment_id g)" + e.substr(1) +
           R"("],"reason":"Invalid argument"})"},
      {e.substr(0, 7) + "-" + e.substr(7, 1) + e.substr(9), p, KeyEnv(),
       R"({"code":1,"details":["invalid environment_id )" + e.substr(0, 7) + "-" + e.substr(7, 1) +
           e.substr(9) + R"("],"reason":"Invalid argument"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + " / " + c.project);
    RunResult r =
        RunOrk({"config", "set", "environment", c.environment, "--project", c.project}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(Config(), before);
  }
}

// The accepted forms are braces, the urn:uuid: prefix, 32 digits without hyphens, and capital
// letters. The exit status is left unchecked because the service may still refuse a form that ork
// lets through.
TEST_F(ConfigSetTest, EveryUuidFormIsAccepted) {
  std::string e = server().environment();
  std::string upper = e;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string plain;
  for (char ch : e) {
    if (ch != '-') plain += ch;
  }
  for (const std::string& form : {"{" + e + "}", "urn:uuid:" + e, plain, upper}) {
    SCOPED_TRACE(form);
    // Written anew for each form, since a successful run stores an environment and the next form
    // would then start from a different file.
    WriteConfig("", "", "");
    RunResult r =
        RunOrk({"config", "set", "environment", form, "--project", server().project()}, KeyEnv());
    // The form passes the local check; the service judges the text itself.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("invalid environment_id")));
  }
}

// The bucket exists only in the first environment. After the switch to the second, keeping it
// would leave a configuration whose bucket and environment do not belong together.
TEST_F(ConfigSetTest, BucketOfAnotherEnvironmentIsDropped) {
  const std::string bucket = CreateBucket(server().environment(), "drop-me");
  WriteConfig(bucket, server().environment(), server().project());
  RunResult r = RunOrk(
      {"config", "set", "environment", server().environment2(), "--project", server().project()},
      KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Config(), HasSubstr(Line("bucket", "")));
  EXPECT_THAT(Config(), HasSubstr(Line("environment", server().environment2())));
}

TEST_F(ConfigSetTest, BucketOfTheNewEnvironmentStays) {
  // The bucket is made in the environment being switched to, while the configuration still names
  // the other one. This odd start is what lets the lookup in the new environment find it.
  const std::string bucket = CreateBucket(server().environment2(), "keep-me");
  WriteConfig(bucket, server().environment(), server().project());
  RunResult r = RunOrk(
      {"config", "set", "environment", server().environment2(), "--project", server().project()},
      KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Config(), HasSubstr("bucket: \"" + bucket + "\"\n"));  // its line as it was
  EXPECT_THAT(Config(), HasSubstr(Line("environment", server().environment2())));
}

// A refused lookup does not tell whether the bucket belongs to the new environment, so the command
// must stop with the old file intact, neither dropping the bucket nor switching. The fault matches
// this one bucket's path under any environment.
TEST_F(ConfigSetTest, OtherBucketLookupFailureWritesNothing) {
  const std::string bucket = CreateBucket(server().environment(), "forbidden-lookup");
  WriteConfig(bucket, server().environment(), server().project());
  const std::string before = Config();
  server().AddFault(R"({"method":"GET","path":"/api/v1/environments/*/buckets/)" + bucket +
                    R"(/","status":403,"content_type":"application/json",)"
                    R"("body":"{\"code\":4,\"details\":[\"no\"],\"reason\":\"Forbidden\"}"})");
  RunResult r = RunOrk(
      {"config", "set", "environment", server().environment2(), "--project", server().project()},
      KeyEnv());
  // The server is shared by the whole suite and this fixture has no SetUp that clears faults, so
  // one left here could break a later test.
  server().ClearFaults();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The lookup's own error, not a translated message.
  EXPECT_THAT(r.err, HasSubstr("403"));
  EXPECT_THAT(r.err, HasSubstr("no"));
  EXPECT_EQ(Config(), before);
}

// With an empty bucket in the file there is nothing to look up, so the switch must succeed even
// though GET requests below the environments path are answered with 403.
TEST_F(ConfigSetTest, NoCurrentBucketMeansNoLookup) {
  WriteConfig("", "", "");
  // Any bucket lookup would fail.
  server().AddFault(
      R"({"method":"GET","path_regex":"/api/v1/environments/.*","status":403,"count":10})");
  RunResult r = RunOrk(
      {"config", "set", "environment", server().environment(), "--project", server().project()},
      KeyEnv());
  // The fault is set for 10 uses and this test expects none, so it would stay active for later
  // tests.
  server().ClearFaults();
  EXPECT_EQ(r.status, 0) << r.err;
}

// The id is well formed and so passes the local check; the failure has to come from the service,
// and the file must stay as it was.
TEST_F(ConfigSetTest, UnknownEnvironmentFailsWithTheTranslatedError) {
  WriteConfig("", "", "");
  const std::string before = Config();
  RunResult r = RunOrk({"config", "set", "environment", "00000000-0000-4000-8000-000000000000",
                        "--project", server().project()},
                       KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error"));
  EXPECT_EQ(Config(), before);
}

// Only the bucket and its environment are given, yet the project must appear in both the output
// and the file, so the command has to find it out itself. The bucket's name in the last output
// line also comes from the service.
TEST_F(ConfigSetTest, BucketWritesItsOwnEnvironmentAndProject) {
  const std::string bucket = CreateBucket(server().environment2(), "select-me");
  WriteConfig("", "", "");
  RunResult r = RunOrk(
      {"config", "set", "bucket", bucket, "--environment", server().environment2()}, KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully switched to bucket " + bucket +
                       ".\n  Currently active project: " + server().project() +
                       ".\n  Currently active environment: " + server().environment2() +
                       ".\n  Currently active bucket: " + bucket + " (select-me).\n");
  EXPECT_THAT(Config(), HasSubstr(Line("bucket", bucket)));
  EXPECT_THAT(Config(), HasSubstr(Line("environment", server().environment2())));
  EXPECT_THAT(Config(), HasSubstr(Line("project", server().project())));
}

// The project starts empty here, so its line shows that the command fills it in even when the
// environment came from the file.
TEST_F(ConfigSetTest, BucketTakesTheEnvironmentFromTheConfiguration) {
  const std::string bucket = CreateBucket(server().environment(), "from-config");
  WriteConfig("", server().environment(), "");
  RunResult r = RunOrk({"config", "set", "bucket", bucket}, KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Config(), HasSubstr(Line("bucket", bucket)));
  EXPECT_THAT(Config(), HasSubstr(Line("project", server().project())));
}

// Three things are wrong at once: no environment, no key, and a bucket id that is not a UUID. The
// exact message shows which is reported first.
TEST_F(ConfigSetTest, BucketWithoutAnyEnvironmentFailsBeforeTheLogin) {
  WriteConfig("", "", "");
  const std::string before = Config();
  // No key either: the environment is checked first.
  RunResult r = RunOrk({"config", "set", "bucket", "b"}, ServiceEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: required flag(s) 'environment' not set. Use --environment to provide "
            "environment, or run 'config set environment' to set current environment first\n");
  EXPECT_EQ(Config(), before);
}

// The environment and key are good and the id is well formed, so only the bucket's absence can
// stop the command. The current selection must survive the failure.
TEST_F(ConfigSetTest, UnknownBucketWritesNothing) {
  WriteConfig("", server().environment(), server().project());
  const std::string before = Config();
  RunResult r =
      RunOrk({"config", "set", "bucket", "00000000-0000-4000-8000-000000000000"}, KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Config(), before);
}

}  // namespace
}  // namespace ork::e2e
