// Progress lines and the sync's summary on a terminal (script(1) gives the
// run one), and nothing of them without a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kErase = "\r\x1b[K";

class ProgressTest : public BucketTest {
 protected:
  void SetUp() override {
    BucketTest::SetUp();
    root_ = home() + "/site";
    mkdir(root_.c_str(), 0755);
  }
  // Runs `ork ARGS` on a terminal; returns what the terminal showed.
  RunResult OnTerminal(const std::vector<std::string>& args) {
    RunOptions run;
    run.env = ServiceEnv(Env());
    run.env["HOME"] = home();
    run.cwd = home();
    return RunOnTerminal(OrkBinary(), args, run);
  }
  // Every upload is held up, so that the line gets drawn.
  void SlowUploads(int delay_ms) {
    server().AddFault(
        R"({"method":"PUT","path":"/upload/*","count":100,"action":"delay","delay_ms":)" +
        std::to_string(delay_ms) + "}");
  }
  std::string root_;
};

TEST_F(ProgressTest, CopyShowsTheLineThenErasesIt) {
  const std::string file = home() + "/big.bin";
  WriteFile(file, std::string(3 << 20, 'x'));
  SlowUploads(1500);
  RunResult r = OnTerminal({"entries", "copy", file, "dir/big.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& screen = r.out;
  // The download's line: share, rate, time left, and the file it is about.
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"( of 3\.0 MiB \(\d+%\)  [^ ]+ [^ ]*B/s  )"
                                                   R"((\d+:\d\d|--:--) left  dir/big\.bin)")))
      << screen;
  const size_t erased = screen.rfind(kErase);
  ASSERT_NE(erased, std::string::npos) << screen;
  const size_t report = screen.find("\r\nEntry Info:");
  ASSERT_NE(report, std::string::npos) << screen;
  EXPECT_LT(erased, report);  // gone before the entry report
  EXPECT_THAT(screen, HasSubstr("Added Entry: dir/big.bin\r\n"));

  // Quiet, or without a terminal: nothing of it.
  RunResult quiet = OnTerminal({"entries", "copy", file, "dir/q.bin", "-q"});
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "");
  WriteFile(file, std::string(3 << 20, 'y'));
  RunResult plain = Ork({"entries", "copy", file, "dir/big.bin"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

// The summary ends the run: what each job came to, the bytes sent, how long
// it took; also when a job failed, before the error.
TEST_F(ProgressTest, SyncEndsWithASummary) {
  for (int i = 0; i < 3; ++i)
    WriteFile(root_ + "/t" + std::to_string(i) + ".txt", std::string(600, 't'));
  SlowUploads(1500);
  const std::regex summary_end(R"(; [0-9.]+ (B|KiB) in \d+\.\ds \([0-9.]+ (B|KiB|MiB)/s\)\r\n$)");

  RunResult first = OnTerminal({"entries", "sync", root_});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_THAT(first.out, HasSubstr("/3 files  "));  // the line, naming a file
  EXPECT_TRUE(std::regex_search(first.out, std::regex(R"(/3 files  [^\r]*  t\d\.txt)")))
      << first.out;
  const size_t complete = first.out.find("Complete! Bytes uploaded: 1800\r\n");
  ASSERT_NE(complete, std::string::npos) << first.out;
  const size_t summary =
      first.out.find("3 added, 0 updated, 0 unchanged, 0 deleted, 0 failed; 1.8 KiB in ");
  ASSERT_NE(summary, std::string::npos) << first.out;
  EXPECT_LT(complete, summary);
  EXPECT_TRUE(std::regex_search(first.out, summary_end)) << first.out;

  server().ClearFaults();
  WriteFile(root_ + "/t0.txt", std::string(601, 'u'));
  ASSERT_EQ(::unlink((root_ + "/t2.txt").c_str()), 0);
  RunResult second = OnTerminal({"entries", "sync", root_, "--delete"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_THAT(second.out,
              HasSubstr("\r\n0 added, 1 updated, 1 unchanged, 1 deleted, 0 failed; 601 B in "));

  WriteFile(root_ + "/t3.txt", std::string(700, 'n'));
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":100,"status":500})");
  RunResult failed = OnTerminal({"entries", "sync", root_, "--retry", "0"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  const size_t failed_summary =
      failed.out.find("0 added, 0 updated, 2 unchanged, 0 deleted, 1 failed; 0 B in ");
  ASSERT_NE(failed_summary, std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("Error! ", failed_summary), std::string::npos) << failed.out;
  server().ClearFaults();

  // Quiet, a dry run, or without a terminal: no summary.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-q"}, std::vector<std::string>{"--dryrun"}}) {
    std::vector<std::string> args = {"entries", "sync", root_};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = OnTerminal(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr(" unchanged, "))) << r.out;
  }
  RunResult plain = Ork({"entries", "sync", root_});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace ork::e2e
