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

}  // namespace
}  // namespace ork::e2e
