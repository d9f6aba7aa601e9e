/*
 * Checks the order, errors and held-back deletions of RunJobs, then how a worker count is parsed
 * and chosen. The RunJobs cases share one helper that runs five jobs and gathers what the
 * callbacks saw, so each case differs only in the jobs that fail and the errors handed in
 * beforehand.
 */
#include "transfer/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace ork::transfer {
namespace {

// Jobs 0..4, of which 3 and 4 delete; `fails` lists the jobs that fail.
struct Outcome {
  std::vector<std::string> errors;
  std::vector<size_t> ended;
  int deletes_run = 0;
};

Outcome RunFive(std::vector<size_t> fails, std::vector<Error> failed_before = {}) {
  Outcome out;
  // Atomic, so the count holds even when jobs run on several threads; `ended` has no such guard
  // and relies on its callback never running twice at once.
  std::atomic<int> deletes{0};
  std::vector<Error> errors = RunJobs(
      JobRound{5, 3, 2}, std::move(failed_before),
      [&](size_t i) -> Result<int> {
        // Counted before the failure check, so a delete that fails still counts as run.
        if (i >= 3) ++deletes;
        for (size_t f : fails) {
          if (f == i) return Error::New("cause " + std::to_string(i));
        }
        return static_cast<int>(i);
      },
      [](size_t i) { return "job\x1b" + std::to_string(i); },
      [&](size_t i, const Result<int>& outcome) {
        out.ended.push_back(i);
        if (outcome) {
          EXPECT_EQ(*outcome, static_cast<int>(i));
        }
      });
  for (const Error& e : errors) out.errors.push_back(e.Text());
  out.deletes_run = deletes.load();
  return out;
}

TEST(RunJobsTest, DeletionsRunLastAndOnlyWhenEverythingElseSucceeded) {
  Outcome ok = RunFive({});
  EXPECT_TRUE(ok.errors.empty());
  EXPECT_EQ(ok.deletes_run, 2);
  ASSERT_EQ(ok.ended.size(), 5u);
  // Places 0 to 2 must hold jobs 0 to 2, in whatever order they ended.
  for (size_t k = 0; k < 3; ++k) EXPECT_LT(ok.ended[k], 3u) << "deletes end after the rest";

  Outcome failed = RunFive({1});
  EXPECT_EQ(failed.errors, std::vector<std::string>{"job\\x1b1: cause 1"});  // named, escaped
  EXPECT_EQ(failed.deletes_run, 0);
  EXPECT_EQ(failed.ended.size(), 3u);  // every other job still ran

  // An earlier error alone holds the deletes back, though no job of this round fails.
  Outcome before = RunFive({}, {Error::New("listed badly")});
  EXPECT_EQ(before.errors, std::vector<std::string>{"listed badly"});
  EXPECT_EQ(before.deletes_run, 0);

  // A failing delete is one more error, after the others.
  Outcome delete_failed = RunFive({4});
  EXPECT_EQ(delete_failed.errors, std::vector<std::string>{"job\\x1b4: cause 4"});
  EXPECT_EQ(delete_failed.ended.size(), 5u);
}

TEST(WorkersTest, AWholeNumberFromOneToSixtyFour) {
  struct Case {
    const char* text;
    int want;  // 0: refused
  };
  // "064" must give 64: read as octal it would be 52.
  for (const Case& c : {Case{"1", 1}, Case{"8", 8}, Case{"064", 64}, Case{"64", 64}, Case{"0", 0},
                        Case{"65", 0}, Case{"-1", 0}, Case{"+2", 0}, Case{"2.0", 0}, Case{" 2", 0},
                        Case{"", 0}, Case{"x", 0}, Case{"99999999999", 0}}) {
    auto got = ParseWorkers(c.text);
    if (c.want == 0) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Text(), "want a whole number from 1 to 64");
    } else {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(WorkersTest, TheOptionThenTheVariableThenEight) {
  EXPECT_EQ(*WorkersInForce(3, "40"), 3);
  EXPECT_EQ(*WorkersInForce(std::nullopt, "40"), 40);
  // An empty variable counts as unset, while an unreadable one is an error, not the default.
  EXPECT_EQ(*WorkersInForce(std::nullopt, ""), kDefaultWorkers);
  EXPECT_EQ(*WorkersInForce(std::nullopt, nullptr), kDefaultWorkers);
  auto bad = WorkersInForce(std::nullopt, "many");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Error! ORK_WORKERS: want a whole number from 1 to 64");
}

}  // namespace
}  // namespace ork::transfer
