// Where the retry mode comes from (--retry-mode, ORK_RETRY_MODE, the
// configuration file's retry_mode), what a bad value says, and that the
// file's key is read but never written by other writes.
#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

class RetryModeTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Each test starts with no faults, so the only 503 a run can meet is one the test queued
    // itself.
    server().ClearFaults();
  }
  // One 503 on the bucket list, then answers again.
  void FailOnce() {
    // With a count of 1 the exit status tells the modes apart: a run that doesn't retry ends on
    // the 503, one that does gets the real list on its second request.
    server().AddFault(R"({"method":"GET","path":"*/buckets/","status":503,"count":1,)"
                      R"("body":"{\"code\":7,\"details\":[\"busy\"],\"reason\":\"x\"}"})");
  }
  // These are arguments without the program name, so callers can put global options such as
  // --retry-mode or -q in front.
  std::vector<std::string> ListBuckets() {
    return {"buckets", "list", server().project(), "--environment", server().environment()};
  }
};

TEST_F(RetryModeTest, BadValuesAreRefusedWithWhereTheyCameFrom) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string file;
    std::string err;
  };
  // The capital S in "Standard" is deliberate: values are matched case-sensitively.
  const Case cases[] = {
      {"option",
       {"--retry-mode", "sometimes", "config", "show"},
       {},
       "",
       "invalid argument \"sometimes\" for \"--retry-mode\" flag: want off or standard"},
      {"variable",
       {"config", "show"},
       {{"ORK_RETRY_MODE", "Standard"}},
       "",
       "Error! ORK_RETRY_MODE: want off or standard\n"},
      {"file",
       {"config", "show"},
       {},
       "retry_mode: always\n",
       "Error! retry_mode in the configuration file: want off or standard\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) WriteFile(ConfigPath(), c.file);
    RunResult r = RunOrk(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    // Matched as a substring, so other text on stderr doesn't fail the case.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Otherwise the file would carry over into the next case; where none was written, the failed
    // remove is ignored.
    std::remove(ConfigPath().c_str());
  }
}

TEST_F(RetryModeTest, EachSourceTurnsRetriesOnAndOffWins) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string file;
    bool retried;
  };
  // The last two cases give two sources opposite values, so the result shows which one wins:
  // variable "off" over file "standard" must end with status 1 and no retry.
  const Case cases[] = {
      {"default", {}, {}, "", false},
      {"option", {"--retry-mode", "standard"}, {}, "", true},
      {"variable", {}, {{"ORK_RETRY_MODE", "standard"}}, "", true},
      {"file", {}, {}, "retry_mode: standard\n", true},
      {"option over variable",
       {"--retry-mode", "off"},
       {{"ORK_RETRY_MODE", "standard"}},
       "",
       false},
      {"variable over file", {}, {{"ORK_RETRY_MODE", "off"}}, "retry_mode: standard\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) WriteFile(ConfigPath(), c.file);
    FailOnce();
    std::vector<std::string> args = c.args;
    for (const auto& a : ListBuckets()) args.push_back(a);
    auto env = KeyEnv(c.env);
    env["ORK_TEST_RETRY_WAIT_SCALE"] = "0.01";
    RunResult r = RunOrk(args, env);
    // Drops the fault if the run stopped before reaching the list, so it can't add to the next
    // case's.
    server().ClearFaults();
    EXPECT_EQ(r.status, c.retried ? 0 : 1) << r.err;
    // The retry line must be the very first text on stderr; a find result of npos or a later
    // position counts as not retried.
    EXPECT_EQ(r.err.find("Retrying in ") == 0, c.retried) << r.err;
    if (c.retried) {
      // The failed request is attempt 1, so the first retry is announced as attempt 2. The wait
      // before " s" is left unchecked.
      EXPECT_NE(r.err.find(" s after 503 Service Unavailable (attempt 2 of 5)\n"),
                std::string::npos)
          << r.err;
    }
    std::remove(ConfigPath().c_str());
  }
  // Quiet runs retry without the line.
  FailOnce();
  auto env = KeyEnv({{"ORK_RETRY_MODE", "standard"}, {"ORK_TEST_RETRY_WAIT_SCALE", "0.01"}});
  std::vector<std::string> quiet_args = {"-q"};
  for (const auto& a : ListBuckets()) quiet_args.push_back(a);
  RunResult quiet = RunOrk(quiet_args, env);
  // Success proves that the retry took place, so the empty stderr below means the line was
  // suppressed, not that nothing was retried.
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// The key is shown and kept only when the file holds it; a write of another
// key never adds it, not even when the variable sets the mode.
TEST_F(RetryModeTest, TheFilesKeyIsReadNeverWritten) {
  // This must run before the file below is written: here only the variable sets the mode.
  RunResult shown = RunOrk({"config", "show"}, {{"ORK_RETRY_MODE", "standard"}});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.find("retry_mode"), std::string::npos) << shown.out;
  RunResult cleared = RunOrk({"config", "clear"}, {{"ORK_RETRY_MODE", "standard"}});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(ReadFile(ConfigPath()).find("retry_mode"), std::string::npos) << ReadFile(ConfigPath());

  WriteFile(ConfigPath(), "retry_mode: standard\nbucket: b\n");
  shown = RunOrk({"config", "show"});
  // The two spaces are the command's own layout; the file has one.
  EXPECT_NE(shown.out.find("retry_mode:  standard"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace ork::e2e
