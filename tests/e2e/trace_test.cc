// ORK_DEBUG=api[,headers]: the trace of a login, a sync and a download
// against the real dev server, read for every exchange it must name and
// for every secret it must not show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "bucket_fixture.h"
#include "util/base64.h"

namespace ork::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class TraceTest : public BucketTest {
 protected:
  // The saved key lives in the private Secret Service when the run has one
  // (scripts/with-keyring), else in the file keyring of the test's HOME.
  std::map<std::string, std::string> LoginEnv(std::map<std::string, std::string> extra) {
    const char* flag = std::getenv("ORK_TEST_SECRET_SERVICE");
    if (flag && std::string(flag) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      extra["ORK_KEYRING_BACKEND"] = "secret-service";
    }
    extra["ORK_BUCKET"] = bucket_;
    extra["ORK_ENVIRONMENT"] = server().environment();
    return ServiceEnv(std::move(extra));
  }
  // Fails the test when `trace` holds anything secret of this run.
  void ExpectNoSecret(const std::string& trace) {
    const std::string key = server().apikey();
    for (const std::string& secret : {key, Base64(":" + key), std::string("e2e test passphrase"),
                                      std::string("expires="), std::string("signature=")}) {
      EXPECT_THAT(trace, Not(HasSubstr(secret))) << trace;
    }
    // A signed upload address shows its path, never its query.
    static const std::regex kUpload(R"(/upload/[^ ?]*(\?[^ ]*)?)");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), kUpload);
         it != std::sregex_iterator(); ++it) {
      EXPECT_EQ((*it)[1].str(), "?REDACTED") << it->str();
    }
  }
};

TEST_F(TraceTest, LoginSyncAndDownloadShowEveryExchangeAndNoSecret) {
  const std::string root = home() + "/site";
  mkdir(root.c_str(), 0755);
  WriteFile(root + "/a.txt", std::string(700, 'a'));
  WriteFile(root + "/b.bin", std::string(5000, 'b'));
  const std::string host = "http://" + server().host();

  for (const char* mode : {"api", "api,headers"}) {
    SCOPED_TRACE(mode);
    const auto env = LoginEnv({{"ORK_DEBUG", mode}});
    const bool headers = std::string(mode) == "api,headers";
    WriteFile(root + "/a.txt", std::string(700, headers ? 'h' : 'a'));  // a change to upload

    RunResult login = RunOrk({"auth", "login", "--with-token"}, env, server().apikey() + "\n");
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "Login successful.\n");  // standard output as without the trace
    EXPECT_THAT(login.err, HasSubstr("api: GET " + host + "/api/v1/users/me/ -> 200 ("));
    if (headers) {
      EXPECT_THAT(login.err, HasSubstr("\napi:   > Authorization: REDACTED\n"));
    }
    ExpectNoSecret(login.err);

    RunResult sync = RunOrk({"entries", "sync", root}, env);
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("Complete! Bytes uploaded: "));
    EXPECT_THAT(sync.err, HasSubstr("api: GET " + host + "/api/v1/environments/"));
    EXPECT_THAT(sync.err, HasSubstr("/entries/?per_page=25 -> 200 ("));       // the listing
    EXPECT_THAT(sync.err, HasSubstr("/entry_by_path/?path=a.txt -> 200 ("));  // create, poll
    EXPECT_THAT(sync.err, HasSubstr("api: PUT http://"));
    EXPECT_THAT(sync.err, HasSubstr("?REDACTED -> 200 ("));
    EXPECT_THAT(sync.err, HasSubstr(" ms, 700 bytes sent, "));  // the upload's body
    ExpectNoSecret(sync.err);

    const std::string target = home() + "/copy-" + (headers ? "h" : "a");
    RunResult download = RunOrk({"entries", "download", "b.bin", "-o", target}, env);
    ASSERT_EQ(download.status, 0) << download.err;
    EXPECT_EQ(download.out, "");
    EXPECT_THAT(download.err, HasSubstr(" bytes sent, 5000 bytes received)"));  // the content
    ExpectNoSecret(download.err);
    EXPECT_EQ(ReadFile(target), std::string(5000, 'b'));

    // Every line is the trace's: nothing else reached standard error.
    std::istringstream lines(login.err + sync.err + download.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind("api: ", 0) == 0 || (headers && line.rfind("api:   ", 0) == 0), true)
          << line;
    }
  }
}

// The words people reach for first turn the trace on; a word it does not
// know is named once, however many exchanges follow.
TEST_F(TraceTest, SwitchWordsAndUnknownWords) {
  const std::string warning = "ORK_DEBUG: unknown word \"sql\" (known: api, headers, all)\n";
  struct Case {
    const char* value;
    bool traced;
    bool headers;
    bool warned;
  };
  for (const Case& c : std::initializer_list<Case>{{"1", true, false, false},
                                                   {"all", true, true, false},
                                                   {"off", false, false, false},
                                                   {"sql,api", true, false, true},
                                                   {"sql", false, false, true}}) {
    SCOPED_TRACE(c.value);
    RunResult r = RunOrk({"auth", "login", server().apikey()}, LoginEnv({{"ORK_DEBUG", c.value}}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("api: GET ") != std::string::npos, c.traced) << r.err;
    EXPECT_EQ(r.err.find("api:   > Authorization: REDACTED") != std::string::npos, c.headers);
    ExpectNoSecret(r.err);
    size_t first = r.err.find(warning);
    EXPECT_EQ(first != std::string::npos, c.warned) << r.err;
    if (c.warned) {
      EXPECT_EQ(first, 0u) << "before any trace line";
      EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << "once";
    }
    if (!c.traced && !c.warned) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(TraceTest, TheUpdateCheckIsTracedToo) {
  // A fresh HOME checks for updates; the version list is out of reach here.
  RunResult r = RunOrk({"auth", "logout"}, LoginEnv({{"ORK_DEBUG", "api"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logout successful.\n");
  EXPECT_THAT(r.err, ::testing::MatchesRegex("api: GET https://[^ ]*/api/v1/cli/ -> failed: .*\n"));
}

TEST_F(TraceTest, NothingWithoutTheVariableOrWithOffWords) {
  for (const char* value : {"", "0", "false", "no", "off"}) {
    SCOPED_TRACE(value);
    std::map<std::string, std::string> env = Env();
    if (*value) env["ORK_DEBUG"] = value;
    RunResult r = RunOrk({"entries", "list"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace ork::e2e
