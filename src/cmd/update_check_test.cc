// The update check against an in-process version list on 127.0.0.1, with a
// private configuration folder.
#include "cmd/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "api/http.h"
#include "api/test_server.h"
#include "config/registry.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/log.h"

namespace ork::cmd {
namespace {

namespace fs = std::filesystem;
using api::testing::Reply;
using api::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the update check end to end: the fixture points the process-wide registry at a temporary
// folder, collects log lines in log_ and answers version requests from a local server. A test
// scripts a reply, sets or clears the stored time, calls the check, then looks at the result, the
// requests received, the log or the text of config.yaml. A check stores its time before it asks,
// so a test that runs several must clear that time in between, or the later ones return false
// without a request. Times are whole seconds since 1970, as in the file.
int64_t NowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default() is a single static Registry, so overrides and the file path left by an earlier
    // test in this process would otherwise still apply here.
    config::Default().Reset();
    config::LoadConfig(folder_);
    // Installed after the load, so that log_ starts without any lines the load itself may write.
    SetLogSink([this](std::string_view line) { log_ += std::string(line) + "\n"; });
  }
  void TearDown() override {
    // The shared transport keeps the connection alive; let the server stop now.
    api::DefaultHttpTransport()->CloseIdleConnections();
    // The sink holds a pointer to this fixture; it has to go before log_ is destroyed, or a later
    // log line would write into a dead string.
    SetLogSink(nullptr);
    config::Default().Reset();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void Serve(const std::string& json) { server_.SetScript(Reply(200, json, "application/json")); }
  // Stores a time as another run would have left it in the file.
  void StoreInFile(const std::string& value) {
    // Set writes to the path that LoadConfig chose, so a folder must be loaded at this point. It
    // also keeps the value as an override, which outranks both the environment and the file; the
    // Reset and reload that follow drop the override, and the value then comes from the file
    // alone.
    config::Set("last_update_check", value);
    config::Default().Reset();
    config::LoadConfig(folder_);
  }
  std::string FileText() const { return dir_.Read("config.yaml"); }
  int64_t StoredTime() const { return getLastUpdateCheckTime().time_since_epoch().count(); }

  ::ork::testing::TempFolder dir_{"update-check"};
  // Initialised from dir_, which therefore has to be declared above it.
  const std::string folder_ = dir_.path();
  ::ork::testing::ScopedEnv no_stored_check_{"ORK_LAST_UPDATE_CHECK", std::nullopt};
  ::ork::testing::ScopedEnv no_switch_{"ORK_NO_UPDATE_CHECK", std::nullopt};
  ::ork::testing::ScopedEnv not_in_ci_{"CI", std::nullopt};  // CI runners set it
  std::string log_;
  TestServer server_;
};

TEST_F(UpdateCheckTest, WithinTheHourNoRequestAndNoWrite) {
  // The list offers a much newer version on purpose: the false expected below can then only come
  // from the hour not being over.
  Serve(R"({"linux":[{"version":"9.0.0"}]})");
  // 30 * 60 is 1800 seconds, half of the 3600 that must pass before the next request.
  StoreInFile(std::to_string(NowSeconds() - 30 * 60));
  std::string before = FileText();
  auto r = updateAvailable(base(), "linux", "0.11.15");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(server_.Requests().empty());
  // The whole text is compared, so even a rewrite of the stored time with the current one would
  // fail the test.
  EXPECT_EQ(FileText(), before);
}

TEST_F(UpdateCheckTest, MissingEmptyOrJunkTimeChecksAtOnceAndStoresNow) {
  for (const char* stored : std::initializer_list<const char*>{"", "abc", "12x", "1.5",
                                                               "99999999999999999999", nullptr}) {
    SCOPED_TRACE(stored ? stored : "(missing)");
    server_.Clear();
    Serve(R"({"linux":[{"version":"9.0.0"}]})");
    config::Default().Reset();
    fs::remove(folder_ + "/config.yaml");
    if (stored) StoreInFile(stored);
    config::Default().Reset();
    config::LoadConfig(folder_);
    // Taken before the call and compared after it: the stored time must lie between the two
    // readings, both ends included, since the clock may not reach the next second in between.
    int64_t before = NowSeconds();
    auto r = updateAvailable(base(), "linux", "0.11.15");
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_GE(StoredTime(), before);
    EXPECT_LE(StoredTime(), NowSeconds());
    // The pattern includes the opening quote: the digits have to stand in the file as a quoted
    // YAML string, not as a bare number.
    EXPECT_THAT(FileText(), HasSubstr("last_update_check: \"" + std::to_string(StoredTime())));
  }
}

// ORK_LAST_UPDATE_CHECK counts as the stored time whether or not the file
// has the key: a recent one holds the check off on a fresh HOME too, and a
// stale one lets it run.
TEST_F(UpdateCheckTest, TheVariableCountsWithOrWithoutTheKeyInTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> in_file;  // absent: a fresh HOME
    int64_t age;                         // of the variable's time, in seconds
    bool asks;
  };
  // An age of 60 seconds is inside the hour and holds the check off; 7200 is two hours and lets it
  // run.
  for (const Case& c : std::initializer_list<Case>{
           {"fresh, recent", std::nullopt, 60, false},
           {"fresh, stale", std::nullopt, 7200, true},
           {"key empty, recent", "", 60, false},
           {"file old, variable recent", std::to_string(NowSeconds() - 7200), 60, false}}) {
    SCOPED_TRACE(c.name);
    server_.Clear();
    Serve(R"({"linux":[]})");
    config::Default().Reset();
    fs::remove(folder_ + "/config.yaml");
    if (c.in_file) StoreInFile(*c.in_file);
    config::Default().Reset();
    config::LoadConfig(folder_);
    ::ork::testing::ScopedEnv stored{"ORK_LAST_UPDATE_CHECK", std::to_string(NowSeconds() - c.age)};
    // Read after the reload, which creates the file when it is gone, so that only a write by the
    // check itself can make a difference.
    std::string before = FileText();
    ASSERT_TRUE(updateAvailable(base(), "linux", "0.11.15").ok());
    EXPECT_EQ(server_.Requests().size(), c.asks ? 1u : 0u);
    if (!c.asks) {
      EXPECT_EQ(FileText(), before);
    }
  }
}

TEST_F(UpdateCheckTest, StoredTimeForms) {
  // The whole text must be a decimal number with at most one sign. INT64_MAX is still accepted,
  // one more gives 0, and so do blanks, hexadecimal and exponent forms; 0 stands for 1970, which
  // makes the next check due.
  const std::pair<const char*, int64_t> cases[] = {
      {"1700000000", 1700000000},
      {"+1700000000", 1700000000},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},  // out of range: never checked
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 5", 0},
      {"5 ", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"12abc", 0},
      {"++5", 0},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // The override is looked up first, so each text replaces the one before it, and an empty one
    // counts as a value instead of falling through to the file.
    config::Set("last_update_check", text);
    EXPECT_EQ(StoredTime(), want);
  }
}

TEST_F(UpdateCheckTest, AnHourOldTimeChecksAgain) {
  Serve(R"({"linux":[]})");
  // Exactly at the limit: the age is 3600 seconds or slightly more when the check reads the clock,
  // so this pins that a full hour is already enough.
  StoreInFile(std::to_string(NowSeconds() - 3600));
  ASSERT_TRUE(updateAvailable(base(), "linux", "0.11.15").ok());
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(UpdateCheckTest, RequestIsAnUnauthenticatedGetOfTheVersionList) {
  // An empty object is a valid answer without any lists, so the call succeeds and only the request
  // is under test.
  Serve(R"({})");
  ASSERT_TRUE(updateAvailable(base(), "linux", "0.11.15").ok());
  ASSERT_EQ(server_.Requests().size(), 1u);
  auto req = server_.Last();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/v1/cli/");
  EXPECT_FALSE(req.HasHeader("Authorization"));
  EXPECT_THAT(req.Header("User-Agent"), StartsWith("curl/"));
}

TEST_F(UpdateCheckTest, BadStatusStoresTheTimeAnyway) {
  server_.SetScript(Reply(500, "oops", "text/plain"));
  int64_t before = NowSeconds();
  auto r = updateAvailable(base(), "linux", "0.11.15");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "bad response from CLI update check (500 Internal Server Error)");
  EXPECT_GE(StoredTime(), before);

  // Within the hour the failed check is not repeated.
  auto again = updateAvailable(base(), "linux", "0.11.15");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(UpdateCheckTest, LatestIsTheLastListedAndComparedBySemVer) {
  struct Case {
    const char* list;
    const char* version;
    bool update;
  };
  const Case cases[] = {
      // The last element is the latest, whatever the order.
      {R"([{"version":"0.11.14"},{"version":"0.12.0"},{"version":"0.11.0"}])", "0.11.15", false},
      {R"([{"version":"0.11.0"},{"version":"0.11.16"}])", "0.11.15", true},
      {R"([{"version":"0.12.0"},{"version":"0.11.15"}])", "0.11.15", false},
      // Pre-releases are lower than the release.
      {R"([{"version":"0.11.15"}])", "0.11.15-beta", true},
      {R"([{"version":"0.11.15-rc.1"}])", "0.11.15", false},
      {R"([{"version":"1.0.0-alpha.10"}])", "1.0.0-alpha.2", true},
      {R"([{"version":"1.0.0-alpha"}])", "1.0.0-alpha.1", false},
      // Numbers compare as numbers; build metadata is ignored.
      {R"([{"version":"0.10.0"}])", "0.9.0", true},
      {R"([{"version":"0.11.15+build.7"}])", "0.11.15", false},
      // The development fallback.
      {R"([{"version":"0.0.1"}])", "0.0.1-local", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " vs " + c.version);
    // The 99.0.0 under "osx" is bait: if the wrong list were read, every case that expects false
    // would turn true.
    Serve(std::string(R"({"linux":)") + c.list + R"(,"osx":[{"version":"99.0.0"}]})");
    // An empty time reads as 1970; without this the time stored by the previous case would hold
    // off the request and the result would be false.
    config::Set("last_update_check", "");
    auto r = updateAvailable(base(), "linux", c.version);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, c.update);
  }
}

TEST_F(UpdateCheckTest, PlatformsMapToTheirLists) {
  // Only the version is given for the first two lists, which shows that the other fields of a
  // build may be absent.
  Serve(R"({"linux":[{"version":"1.0.0"}],"osx":[{"version":"2.0.0"}],
            "windows":[{"version":"3.0.0","filename":"ork.exe","size":12,"created":"x","link":"y"}]})");
  for (auto [platform, latest] :
       {std::pair{"linux", "1.0.0"}, std::pair{"darwin", "2.0.0"}, std::pair{"windows", "3.0.0"}}) {
    // This call ignores the stored time, so it can be repeated here without clearing anything.
    auto list = getLatestCliVersions(base(), platform);
    ASSERT_TRUE(list.ok()) << list.error().Text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->back().Version, latest);
  }
  auto windows = getLatestCliVersions(base(), "windows");
  EXPECT_EQ(windows->back().size, 12);
  EXPECT_EQ(windows->back().filename, "ork.exe");

  // A platform name outside the known three is an error, whereas a known one whose list is missing
  // yields an empty result.
  auto other = getLatestCliVersions(base(), "plan9");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(), "No CLI versions found for platform 'plan9'");
}

TEST_F(UpdateCheckTest, MissingOrEmptyPlatformListIsNoUpdate) {
  for (const char* body : {R"({"osx":[{"version":"9.0.0"}]})", R"({"linux":[]})",
                           R"({"linux":null})", R"({})", "null"}) {
    SCOPED_TRACE(body);
    Serve(body);
    config::Set("last_update_check", "");
    auto r = updateAvailable(base(), "linux", "0.11.15");
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_FALSE(*r);
  }
}

TEST_F(UpdateCheckTest, UndecodableResponsesFail) {
  // "1.0" lacks the patch number and "v1.0.0" has a prefix, so neither is a semantic version; the
  // others have a wrong JSON shape or type.
  for (const char* body :
       {"not json", R"({"linux":[{"version":"1.0"}]})", R"({"linux":[{"version":"v1.0.0"}]})",
        R"({"linux":[{"version":7}]})", R"({"linux":{"version":"1.0.0"}})",
        R"({"linux":[{"version":"1.0.0","size":"big"}]})", R"([1,2])",
        // Every list is read, not only the platform's own.
        R"({"linux":[{"version":"1.0.0"}],"osx":[{"version":"x"}]})"}) {
    SCOPED_TRACE(body);
    Serve(body);
    // Needed for the failure to show: within the hour the call would succeed with false and never
    // look at the body.
    config::Set("last_update_check", "");
    auto r = updateAvailable(base(), "linux", "0.11.15");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), StartsWith("failed to parse version CLI version response! "));
  }
}

TEST_F(UpdateCheckTest, UnparsableOwnVersionFails) {
  Serve(R"({"linux":[{"version":"1.0.0"}]})");
  EXPECT_FALSE(updateAvailable(base(), "linux", "not-a-version").ok());
}

TEST_F(UpdateCheckTest, NoticeOnUpdateFailuresOnlyWhenVerbose) {
  Serve(R"({"linux":[{"version":"99.0.0"}]})");
  // Verbose is off here, yet the notice must appear: the flag only governs failures.
  CheckUpdate(base(), "linux", "0.11.15", false);
  EXPECT_THAT(log_, StartsWith("An update of the Cloud Nimbara CLI is available. Please visit "));
  EXPECT_THAT(log_, ::testing::EndsWith(" to get the latest version.\n"));

  for (bool verbose : {false, true}) {
    log_.clear();
    server_.SetScript(Reply(404, R"({"code":5})", "application/json"));
    config::Set("last_update_check", "");
    CheckUpdate(base(), "linux", "0.11.15", verbose);
    // The exact match also shows that the body of the error reply does not reach the log.
    EXPECT_EQ(log_, verbose ? "bad response from CLI update check (404 Not Found)\n" : "");
  }

  // A server that is gone: the transport's error, promptly.
  log_.clear();
  config::Set("last_update_check", "");
  CheckUpdate("http://127.0.0.1:1", "linux", "0.11.15", true);
  EXPECT_THAT(log_, HasSubstr("127.0.0.1:1"));
}

// ORK_NO_UPDATE_CHECK with any value but "" and "0", or CI with any value but
// "", "false" and "0", skips the check whole: no request, no notice, no time
// stored.
TEST_F(UpdateCheckTest, TheSwitchAndCiSkipTheCheck) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    bool skipped;
  };
  // Values are compared as exact text, so "00", a single blank and "FALSE" all count as set. The
  // two variables differ on "false": it leaves the check on for CI but turns it off for
  // ORK_NO_UPDATE_CHECK.
  for (const Case& c : std::initializer_list<Case>{{"ORK_NO_UPDATE_CHECK", std::nullopt, false},
                                                   {"ORK_NO_UPDATE_CHECK", "", false},
                                                   {"ORK_NO_UPDATE_CHECK", "0", false},
                                                   {"ORK_NO_UPDATE_CHECK", "1", true},
                                                   {"ORK_NO_UPDATE_CHECK", "true", true},
                                                   {"ORK_NO_UPDATE_CHECK", "false", true},
                                                   {"ORK_NO_UPDATE_CHECK", "00", true},
                                                   {"ORK_NO_UPDATE_CHECK", " ", true},
                                                   {"CI", "", false},
                                                   {"CI", "false", false},
                                                   {"CI", "0", false},
                                                   {"CI", "true", true},
                                                   {"CI", "1", true},
                                                   {"CI", "woodpecker", true},
                                                   {"CI", "FALSE", true}}) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
    ::ork::testing::ScopedEnv value{c.variable, c.value};
    server_.Clear();
    Serve(R"({"linux":[{"version":"99.0.0"}]})");
    log_.clear();
    // Each case starts from a newly created file without the key; a time stored by an earlier case
    // would suppress the request even where the variable does not.
    config::Default().Reset();
    fs::remove(folder_ + "/config.yaml");
    config::LoadConfig(folder_);
    EXPECT_EQ(UpdateCheckDisabled(), c.skipped);
    CheckUpdate(base(), "linux", "0.11.15", true);
    EXPECT_EQ(server_.Requests().size(), c.skipped ? 0u : 1u);
    // When the check runs, 99.0.0 against 0.11.15 produces the notice, so an empty log means that
    // it was skipped.
    EXPECT_EQ(log_.empty(), c.skipped) << log_;
    // The key enters the file only when a check stores its time, so its absence proves that
    // nothing was written.
    EXPECT_EQ(FileText().find("last_update_check") == std::string::npos, c.skipped) << FileText();
  }
}

}  // namespace
}  // namespace ork::cmd
