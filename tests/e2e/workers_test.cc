// --workers on sync, verify and pull: any count from 1 to 64 does the same
// work; ORK_WORKERS sets the default; bad values are refused before anything
// is read or sent.
#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

class WorkersTest : public ServiceTest {
 protected:
  // Creates the bucket on the first call and reuses it afterwards, so the commands of one test
  // share stored state; the repeated sync and the verify runs depend on that.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    if (bucket_.empty()) {
      // Static, so the number outlives each fixture object: the tests of one process get
      // "workers1", "workers2" and so on, not the same name twice.
      static int serial = 0;
      bucket_ =
          CreateBucketHttp(server(), server().environment(), "workers" + std::to_string(++serial));
    }
    // Assigned after the caller's extras, so these two values win over entries of the same name in
    // `extra`.
    extra["ORK_BUCKET"] = bucket_;
    extra["ORK_ENVIRONMENT"] = server().environment();
    return KeyEnv(extra);
  }
  std::string bucket_;
};

TEST_F(WorkersTest, BadCountsAreRefusedBeforeAnythingHappens) {
  const std::string tree = home() + "/tree";
  WriteFile(tree + "/a.txt", "a");
  const std::string option_error = "want a whole number from 1 to 64";
  for (const char* verb : {"sync", "verify", "pull"}) {
    SCOPED_TRACE(verb);
    // 0 and 65 lie just outside the accepted range; the others are not whole numbers from 1 to 64
    // either.
    for (const char* bad : {"0", "65", "x", "-2", "1.5"}) {
      RunResult r = RunOrk({"entries", verb, tree, "--workers", bad}, Env());
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("invalid argument \"" + std::string(bad) +
                           "\" for \"--workers\" flag: " + option_error),
                std::string::npos)
          << r.err;
    }
    // No flag is passed here, so the count comes from the variable. Its error names ORK_WORKERS
    // instead of the flag.
    RunResult r = RunOrk({"entries", verb, tree}, Env({{"ORK_WORKERS", "100"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error! ORK_WORKERS: want a whole number from 1 to 64\n");
    EXPECT_EQ(r.out, "");
  }
  // The tree held a.txt, so a sync that had gone ahead despite a bad count would show up as an
  // entry here.
  EXPECT_EQ(RunOrk({"entries", "list"}, Env()).out, "No Entries found for current bucket.\n");
}

TEST_F(WorkersTest, EveryCountDoesTheSameWork) {
  const std::string tree = home() + "/tree";
  // Spreads the files over d0 to d3, ten in each: i = 5 writes d1/f5.txt. Names and contents vary
  // with i.
  for (int i = 0; i < 40; ++i) {
    WriteFile(tree + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
              Bytes(100 + i, i));
  }
  RunResult first = RunOrk({"entries", "sync", tree, "--workers", "64"}, Env());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Complete! Bytes uploaded: "), std::string::npos);
  // Zero bytes are expected because the 64-worker run already stored the whole tree; a file it had
  // missed would be uploaded now.
  RunResult one = RunOrk({"entries", "sync", tree, "--workers", "1"}, Env());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("Complete! Bytes uploaded: 0\n"), std::string::npos) << one.out;
  RunResult verified = RunOrk({"entries", "verify", tree}, Env({{"ORK_WORKERS", "3"}}));
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("40 identical, 0 only local, 0 only remote, 0 differ"),
            std::string::npos)
      << verified.out;
  // Pulls into a separate folder, so verifying it checks what the 17-worker pull wrote and not the
  // source tree.
  const std::string pulled = home() + "/pulled";
  RunResult pull = RunOrk({"entries", "pull", pulled, "--workers", "17"}, Env());
  ASSERT_EQ(pull.status, 0) << pull.err;
  RunResult again = RunOrk({"entries", "verify", pulled, "--workers", "64"}, Env());
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("40 identical, 0 only local, 0 only remote, 0 differ"),
            std::string::npos)
      << again.out;
}

}  // namespace
}  // namespace ork::e2e
