// `buckets` commands end to end against the dev server.
#include <algorithm>

#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

// Fixture for the bucket commands, run against the one server its suite shares. Buckets made by
// one test are still there for the next, so the tests use different names, and none of them
// creates anything in `environment2()`, which two tests expect to be empty.
class BucketsTest : public ServiceTest {
 protected:
  // `emplace` leaves an existing entry alone, so an ORK_ENVIRONMENT passed in `extra` wins over
  // the server's main environment.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("ORK_ENVIRONMENT", server().environment());
    return KeyEnv(std::move(extra));
  }
  // `ork buckets create`; returns the new id parsed from its output.
  std::string Create(const std::string& name) {
    RunResult r = RunOrk({"buckets", "create", server().project(), name}, Env());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prefix = "Created bucket: " + name + " (";
    // `rfind` with position 0 can match at the very start and nowhere else, which makes this a
    // starts-with test.
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    // The expectations above do not end the function, so output too short to hold the closing `)`
    // and newline has to leave here. Otherwise the subtraction below could wrap around, or the
    // start could lie past the end and make `substr` throw.
    if (r.out.size() < prefix.size() + 2) return "";
    // Drops the prefix in front and `)` plus newline behind. For the name "nodesc" the prefix has
    // 24 characters, so an output of 62 characters yields the 36 of the id.
    return r.out.substr(prefix.size(), r.out.size() - prefix.size() - 2);
  }
};

TEST_F(BucketsTest, EmptyEnvironmentPrintsNotFound) {
  // Takes `KeyEnv()` rather than `Env()`, so the option is what names the environment and no
  // variable competes with it.
  RunResult r = RunOrk(
      {"buckets", "list", server().project(), "--environment", server().environment2()}, KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No buckets found for given project and environment.\n");
}

TEST_F(BucketsTest, CreateInfoAndDelete) {
  RunResult r =
      RunOrk({"buckets", "create", server().project(), "assets", "-d", "Static files", "--private"},
             Env());
  ASSERT_EQ(r.status, 0) << r.err;
  // An id is a UUID in its 36-character text form. If there is no `(`, `npos + 1` wraps to 0 and
  // the slice starts at the beginning, which the comparison of the whole line below then rejects.
  const std::string id = r.out.substr(r.out.find('(') + 1, 36);
  ASSERT_EQ(r.out, "Created bucket: assets (" + id + ")\n");

  r = RunOrk({"buckets", "info", id}, Env());
  EXPECT_EQ(r.status, 0) << r.err;
  // Compares the complete text, so a changed label, order or blank line fails here too. The
  // description and the private flag come from the options of the create run.
  EXPECT_EQ(r.out, "\nBucket Info:\n  Id: " + id + "\n  Name: assets\n  Project: " +
                       server().project() + "\n  Environment ID: " + server().environment() +
                       "\n  Description: Static files\n  Promote Only: false\n  Private: true\n\n");

  // Declined in interactive use: nothing is deleted, the command succeeds.
  r = RunOrk({"buckets", "delete", id, "-i"}, Env(), "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Are you sure you want to delete bucket (" + id + ")"), std::string::npos)
      << r.out;
  // "canceled." and its newline are 10 characters. The size is tested first because `size() - 10`
  // would wrap on shorter output and make `substr` throw.
  EXPECT_TRUE(r.out.size() >= 10 && r.out.substr(r.out.size() - 10) == "canceled.\n") << r.out;
  EXPECT_EQ(RunOrk({"buckets", "info", id}, Env()).status, 0) << "bucket still there";

  // Standard output is a pipe: no question, deleted at once.
  r = RunOrk({"buckets", "delete", id}, Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The bucket was successfully deleted.\n");
  r = RunOrk({"buckets", "info", id}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error! bucket not found\n");
}

TEST_F(BucketsTest, CreateWithoutDescriptionSendsEmptyOne) {
  std::string id = Create("nodesc");
  // Asks the service itself, because the point is the stored value: the field must be present and
  // empty, not left out.
  std::string json = ApiCall(server(), "GET", "/buckets/" + id + "/");
  EXPECT_NE(json.find("\"description\":\"\""), std::string::npos) << json;
}

TEST_F(BucketsTest, DuplicateNameAndUnknownProject) {
  // The returned id is not needed, but the checks inside `Create` make sure that the first bucket
  // exists before the second attempt.
  Create("twice");
  RunResult r = RunOrk({"buckets", "create", server().project(), "twice"}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "A bucket with this name already exists!\n");
  EXPECT_EQ(r.out, "");

  // A freshly drawn UUID has the right form but belongs to no project, so both commands must
  // report the project as missing.
  const std::string unknown = RandomUuid();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"buckets", "create", unknown, "x"},
        std::vector<std::string>{"buckets", "list", unknown}}) {
    r = RunOrk(args, Env());
    // `args[1]` is the subcommand, which tells the two runs apart in a failure message.
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, "Error! project not found\n") << args[1];
  }
}

TEST_F(BucketsTest, TooFewArgumentsShowUsage) {
  // The name is missing: of the two arguments that `create` needs, the project is the one given.
  RunResult r = RunOrk({"buckets", "create", server().project()}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("requires at least 2 arg(s), only received 1"), std::string::npos) << r.err;
}

TEST_F(BucketsTest, EnvironmentFromOptionVariableOrFileElseLowerCaseMessage) {
  // Shared by the three failing runs below. They have to come before the configuration file is
  // written, since that file would supply the environment they must lack.
  const std::string expected =
      "error: required flag(s) 'environment' not set. Use --environment to provide environment, "
      "or run 'config set environment' to set current environment first\n";
  RunResult r = RunOrk({"buckets", "list", server().project()}, KeyEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);

  // An empty variable counts as not set.
  r = RunOrk({"buckets", "list", server().project()}, KeyEnv({{"ORK_ENVIRONMENT", ""}}));
  EXPECT_EQ(r.err, expected);

  // The environment is checked before the login: no key gives the same message.
  r = RunOrk({"buckets", "list", server().project()}, ServiceEnv());
  EXPECT_EQ(r.err, expected);

  // With neither the option nor the variable, the file is the remaining source. Naming the empty
  // second environment gives a fixed output to compare with.
  WriteFile(ConfigPath(), "environment: " + server().environment2() + "\n");
  r = RunOrk({"buckets", "list", server().project()}, KeyEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No buckets found for given project and environment.\n");
}

TEST_F(BucketsTest, PromoteOnlyCreatedThenUpdated) {
  const std::string id = Create("guarded");
  // Permissions are read straight from the service, so the test sees the stored record and not
  // just what the command prints.
  const std::string permissions = BucketPath(server().environment(), id) + "/permissions/";

  RunResult r = RunOrk({"buckets", "permissions", "set", id}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("required flag(s) \"promote_only\" not set"), std::string::npos) << r.err;

  // Declined: no change.
  r = RunOrk({"buckets", "permissions", "set", id, "-p", "-i"}, Env(), "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("Are you sure you want to update permission on bucket (" + id + ") to (true)"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("canceled."), std::string::npos);
  // An empty list means that the declined run did not even create a record, which leaves the
  // create case open for the loop below.
  EXPECT_EQ(ApiCall(server(), "GET", permissions), "[]");

  // First run creates the record, the second updates it (a second create
  // would be refused by the service).
  for (int i = 0; i < 2; ++i) {
    r = RunOrk({"buckets", "permissions", "set", id, "--promote_only"}, Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Successfully updated promote_only to: true\n");
  }
  // Promote-only is stored as a denied write on the bucket. The exact match also shows that two
  // runs left a single record.
  EXPECT_EQ(ApiCall(server(), "GET", permissions),
            R"([{"action":"write","permission":"deny","resource":"bucket/)" + id + R"("}])");
  r = RunOrk({"buckets", "info", id}, Env());
  EXPECT_NE(r.out.find("  Promote Only: true\n"), std::string::npos) << r.out;

  r = RunOrk({"buckets", "permissions", "set", id, "--promote_only=false"}, Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully updated promote_only to: false\n");
  // Switching it off keeps the record and turns its permission to "allow"; the list does not
  // become empty again.
  EXPECT_EQ(ApiCall(server(), "GET", permissions),
            R"([{"action":"write","permission":"allow","resource":"bucket/)" + id + R"("}])");
}

// A suite of its own (own server) so that its environment holds exactly the
// buckets it made.
class BucketsListTest : public BucketsTest {};

TEST_F(BucketsListTest, MoreThanOnePagePrintsHeaderOnceAndEveryBucketInOrder) {
  std::vector<std::pair<std::string, std::string>> made;  // name, id
  for (int i = 0; i < 30; ++i) {
    char name[16];
    // Two digits with a leading zero, b00 to b29, make the order of creation and the order by name
    // the same.
    std::snprintf(name, sizeof name, "b%02d", i);
    made.emplace_back(name, CreateBucketHttp(server(), server().environment(), name));
  }
  RunResult r = RunOrk({"buckets", "list", server().project()}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = "Buckets for project (" + server().project() + ") in environment (" +
                         server().environment() + "): \n";
  // Builds the whole listing from the ids noted at creation, so a repeated header, a lost or
  // doubled bucket, or a wrong order at a page boundary breaks the comparison.
  for (const auto& [name, id] : made) expected += " - " + name + " (" + id + ")\n";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace ork::e2e
