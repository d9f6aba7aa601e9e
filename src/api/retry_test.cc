/*
 * Checks the retry rules first as plain functions (backoff sizes, Retry-After parsing, which
 * operations and modes are accepted), then as whole calls through SendWithRetries and
 * WaitBeforeNextAttempt. The whole calls run against a scripted transport and a fake clock which
 * share one elapsed time, so waits and attempts use up a call's limit without real sleeping. The
 * fixture owns that clock and collects the log lines, and a test compares the recorded waits,
 * limits and lines with exact values.
 */
#include "api/retry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "util/log.h"

namespace ork::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time stands still but for Sleep and what a fake attempt takes; chance is
// the value the test sets.
class FakeClock final : public RetryClock {
 public:
  // Both clocks add the same `elapsed`, so one Sleep uses up a deadline and brings a Retry-After
  // date nearer by the same amount.
  std::chrono::steady_clock::time_point Now() override { return start + elapsed; }
  std::chrono::system_clock::time_point WallNow() override { return wall_start + elapsed; }
  void Sleep(milliseconds wait) override {
    waits.push_back(wait);
    elapsed += wait;
  }
  double Unit() override { return unit; }

  std::chrono::steady_clock::time_point start{};
  std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::from_time_t(0);
  milliseconds elapsed{0};
  // Half of the full backoff, so unscaled waits without a Retry-After come out as 250, 500, 1000
  // ms and so on.
  double unit = 0.5;
  std::vector<milliseconds> waits;
};

// Answers from a script, one per attempt (the last one repeats); each
// attempt takes `attempt_cost` of the fake clock's time and records the
// limit it was given.
class ScriptedTransport final : public RoundTripper {
 public:
  ScriptedTransport(FakeClock& clock, std::vector<Result<HttpResponse>> script)
      : clock_(clock), script_(std::move(script)) {}
  Result<HttpResponse> RoundTrip(HttpRequest& request) override {
    // Recorded before the attempt's cost is added, so the entry is the limit as the attempt began;
    // the list's size doubles as the count of attempts.
    limits.push_back(request.timeout);
    clock_.elapsed += attempt_cost;
    // The current attempt is already in `limits`, hence the minus one. The script needs at least
    // one answer, as an empty one leaves nothing to index.
    size_t i = std::min(limits.size() - 1, script_.size() - 1);
    return script_[i];
  }
  milliseconds attempt_cost{0};
  std::vector<milliseconds> limits;

 private:
  FakeClock& clock_;
  std::vector<Result<HttpResponse>> script_;
};

Result<HttpResponse> Answer(int status, std::string retry_after = "") {
  HttpResponse r;
  r.status = status;
  // An empty text leaves the header out altogether rather than sending it blank.
  if (!retry_after.empty()) r.headers.Set("Retry-After", retry_after);
  r.body = "{}";
  return r;
}

Result<HttpResponse> Failed(TransportError::Kind kind, std::string cause) {
  return Error::Make<TransportError>("Get", "http://h/x", std::move(cause), kind);
}

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures the fixture, so TearDown must remove it before the fixture is destroyed.
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { SetLogSink(nullptr); }

  // Sends one request of `id` through the script in standard mode.
  Result<HttpResponse> Send(ScriptedTransport& t, OpId id = OpId::GetEntriesEnv,
                            milliseconds limit = milliseconds(0), bool quiet = false) {
    HttpRequest req;
    // Zero stands for no limit: the calls that leave it at zero still go through all their
    // attempts and waits.
    req.timeout = limit;
    // Settings go in as an argument, so these tests leave the process-wide ones alone.
    return SendWithRetries(t, req, id, RetrySettings{RetryMode::kStandard, quiet, 1.0}, clock_);
  }

  // Waits and elapsed time add up over every send in one test; nothing resets them between two
  // transports.
  FakeClock clock_;
  std::vector<std::string> lines_;
};

TEST(RetryPolicyTest, BackoffIsFullJitterUnderACappedDoubling) {
  struct Case {
    int attempt;
    double unit;
    int64_t ms;
  };
  // Attempt 6 is still under the cap: 500 * 32 = 16000, half of it 8000. Attempt 7 would give
  // 32000 and is cut to 20000. Attempt 60 guards the doubling itself, since 500 * 2^59 does not
  // fit in 64 bits. For 0.999 of 500 the expected 499 drops the half millisecond.
  for (const Case& c : {Case{1, 0.0, 0}, Case{1, 0.5, 250}, Case{1, 0.999, 499}, Case{2, 0.5, 500},
                        Case{3, 0.5, 1000}, Case{6, 0.5, 8000}, Case{7, 0.5, 10000},
                        Case{7, 0.999, 19980}, Case{60, 0.5, 10000}}) {
    EXPECT_EQ(RetryPolicy::Backoff(c.attempt, c.unit).count(), c.ms)
        << "attempt " << c.attempt << " unit " << c.unit;
  }
}

TEST(RetryPolicyTest, RetryAfterInSecondsOrAsAnHttpDate) {
  // 1994-11-06 08:49:37 UTC, and ten seconds before it.
  auto at = std::chrono::system_clock::from_time_t(784111777);
  auto now = at - seconds(10);
  struct Case {
    const char* value;
    std::optional<int64_t> ms;
  };
  // `now` is 08:49:27, so the three date forms of 08:49:37 are each 10000 ms away, while 08:49:00
  // lies 27 s back and gives zero, not a negative wait.
  for (const Case& c :
       {Case{"3", 3000}, Case{" 0 ", 0}, Case{"60", 60000},
        Case{"Sun, 06 Nov 1994 08:49:37 GMT", 10000}, Case{"Sunday, 06-Nov-94 08:49:37 GMT", 10000},
        Case{"Sun Nov  6 08:49:37 1994", 10000},
        Case{"Sun, 06 Nov 1994 08:49:00 GMT", 0},  // in the past
        Case{"", std::nullopt}, Case{"soon", std::nullopt}, Case{"-5", std::nullopt},
        Case{"1.5", std::nullopt}, Case{"Sun, 06 Nov 1994 08:49:37 GMT junk", std::nullopt}}) {
    auto got = ParseRetryAfter(c.value, now);
    // Stops the test on a mismatch, so that the expected value is never read when there is none.
    ASSERT_EQ(got.has_value(), c.ms.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), *c.ms) << c.value;
    }
  }
  // Only a lower bound is asked for. A huge count must still read as a value above the longest
  // wait honoured, which ends the retries, and not as a missing header, which would bring back the
  // backoff.
  EXPECT_GT(*ParseRetryAfter("99999999999999", now), RetryPolicy::kMaxRetryAfter);
}

TEST(RetryPolicyTest, OnlyCallsThatMaySafelyBeSentAgain) {
  for (OpId id : {OpId::GetEntriesEnv, OpId::GetEntryByPathEnv, OpId::GetContentStatusEnv,
                  OpId::GetUserInfo, OpId::ListBucketsByProjectEnv, OpId::GetPromotionEnv,
                  OpId::CreateOrUpdateEntryByPathEnv, OpId::UpdateBadgeEnv, OpId::DeleteEntryEnv}) {
    EXPECT_TRUE(SafeToRetry(id)) << Describe(id).name;
  }
  // Deleting a bucket is refused although deleting an entry is allowed above, so each operation is
  // judged by itself. Runtime::Submit also derives the request's `send_once` from this answer, so
  // a change here reaches beyond the retry loop.
  for (OpId id : {OpId::CreateReleaseEnv, OpId::PromoteBucketAsyncEnv,
                  OpId::CreateBucketByProjectEnv, OpId::CreatePermissionByBucketEnv,
                  OpId::UpdatePermissionByBucketEnv, OpId::DeleteBucketEnv}) {
    EXPECT_FALSE(SafeToRetry(id)) << Describe(id).name;
  }
}

TEST(RetryPolicyTest, ModeIsOffOrStandard) {
  EXPECT_EQ(*ParseRetryMode("off"), RetryMode::kOff);
  EXPECT_EQ(*ParseRetryMode("standard"), RetryMode::kStandard);
  for (const char* bad : {"", "Standard", "on", "adaptive"}) {
    auto got = ParseRetryMode(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().Text(), "want off or standard");
  }
}

TEST_F(RetryTest, PassingFailuresAreSentAgainAfterGrowingWaits) {
  ScriptedTransport t(clock_, {Answer(503), Answer(500), Answer(429), Answer(200)});
  auto got = Send(t);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(t.limits.size(), 4u);
  // Three waits for four attempts: half of 500, 1000 and 2000 ms.
  EXPECT_EQ(clock_.waits,
            (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(1000)}));
  // 0.25 lies exactly between two tenths and prints as 0.2, because the tie goes to the even
  // digit. The number in brackets is the attempt about to be made, so the first line says 2.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "Retrying in 0.2 s after 503 Service Unavailable (attempt 2 of 5)",
                        "Retrying in 0.5 s after 500 Internal Server Error (attempt 3 of 5)",
                        "Retrying in 1.0 s after 429 Too Many Requests (attempt 4 of 5)"}));
}

TEST_F(RetryTest, WhatIsNotRetriedIsSentOnce) {
  struct Case {
    const char* what;
    OpId id;
    Result<HttpResponse> answer;
  };
  const Case cases[] = {
      {"a release creation", OpId::CreateReleaseEnv, Answer(503)},
      {"a client error", OpId::GetEntriesEnv, Answer(400)},
      {"not found", OpId::GetEntryByPathEnv, Answer(404)},
      {"501", OpId::GetEntriesEnv, Answer(501)},
      {"an answer cut off", OpId::GetEntriesEnv, Failed(TransportError::Kind::kOther, "x")},
      {"a cancelled call", OpId::GetEntriesEnv, Failed(TransportError::Kind::kCanceled, "x")},
      {"Retry-After above a minute", OpId::GetEntriesEnv, Answer(429, "61")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 200 in second place would show up as a changed status if a case were sent again.
    ScriptedTransport t(clock_, {c.answer, Answer(200)});
    auto got = Send(t, c.id);
    EXPECT_EQ(t.limits.size(), 1u);
    EXPECT_EQ(got.ok(), c.answer.ok());
    if (got.ok()) {
      EXPECT_EQ(got->status, c.answer->status);
    }
  }
  // Refusing a Retry-After of 61 s is silent too: a line is written only when another attempt
  // follows.
  EXPECT_TRUE(lines_.empty());

  // Off (the default) sends everything once.
  ScriptedTransport t(clock_, {Answer(503), Answer(200)});
  HttpRequest req;
  auto got = SendWithRetries(t, req, OpId::GetEntriesEnv, RetrySettings{}, clock_);
  EXPECT_EQ(got->status, 503);
  EXPECT_EQ(t.limits.size(), 1u);
}

TEST_F(RetryTest, RetryAfterIsWaitedForInBothForms) {
  // Puts the wall clock seven seconds before the date used in the second answer.
  clock_.wall_start = std::chrono::system_clock::from_time_t(784111777 - 7);
  ScriptedTransport t(
      clock_, {Answer(429, "2"), Answer(503, "Sun, 06 Nov 1994 08:49:37 GMT"), Answer(200)});
  ASSERT_EQ(Send(t)->status, 200);
  // Seven seconds to the date, less the two already waited.
  EXPECT_EQ(clock_.waits, (std::vector<milliseconds>{seconds(2), seconds(5)}));
}

TEST_F(RetryTest, NoAnswerIsRetriedAndTheLastFailureIsReturned) {
  ScriptedTransport t(clock_, {Failed(TransportError::Kind::kNoAnswer, "Empty reply from server")});
  auto got = Send(t, OpId::GetEntriesEnv, milliseconds(0), /*quiet=*/true);
  // The single scripted failure repeats until kMaxAttempts is used up.
  EXPECT_EQ(t.limits.size(), 5u);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "Get \"http://h/x\": Empty reply from server");
  EXPECT_TRUE(lines_.empty()) << "quiet";
}

// The call's limit covers the attempts and the waits: each attempt gets what
// is left, and no wait is begun that would end past the limit.
TEST_F(RetryTest, TheCallsLimitBoundsEveryAttemptAndWait) {
  clock_.unit = 0.999;  // waits 499, 999, 1998, 3996 ms
  ScriptedTransport t(clock_, {Answer(503)});
  t.attempt_cost = milliseconds(100);
  auto got = Send(t, OpId::GetEntriesEnv, seconds(3));
  // When the limit ends the retries, the caller gets the last answer received, not a timeout
  // error.
  EXPECT_EQ(got->status, 503);
  // 0: 3000 left; 100 + 499 later 2401; 2401 - 100 - 999 = 1302; then 1302 -
  // 100 = 1202 left, less than the next wait of 1998: the end.
  EXPECT_EQ(t.limits, (std::vector<milliseconds>{milliseconds(3000), milliseconds(2401),
                                                 milliseconds(1302)}));
  // Three attempts and two waits come to 300 + 499 + 999 = 1798 ms.
  EXPECT_LE(clock_.elapsed, seconds(3));
}

TEST_F(RetryTest, ADeletionSentAgainThatFindsNothingDeletedIt) {
  ScriptedTransport again(clock_, {Failed(TransportError::Kind::kNoAnswer, "reset"), Answer(404)});
  auto got = Send(again, OpId::DeleteEntryEnv);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 204);
  // The scripted 404 carries "{}", so an empty body shows that the answer was rewritten and not
  // just given a new status.
  EXPECT_TRUE(got->body.empty());

  // With no earlier attempt that could have deleted the entry, a 404 stays a 404.
  ScriptedTransport first(clock_, {Answer(404)});
  EXPECT_EQ(Send(first, OpId::DeleteEntryEnv)->status, 404);
}

TEST_F(RetryTest, WaitsAreScaledForTests) {
  ScriptedTransport t(clock_, {Answer(503), Answer(429, "10"), Answer(200)});
  HttpRequest req;
  auto got = SendWithRetries(t, req, OpId::GetEntriesEnv,
                             RetrySettings{RetryMode::kStandard, false, 0.01}, clock_);
  EXPECT_EQ(got->status, 200);
  // 250 * 0.01 = 2.5 ms is expected as 3, and the 10 s asked for by the server shrink to 100 ms,
  // so the scale applies to both kinds of wait.
  EXPECT_EQ(clock_.waits, (std::vector<milliseconds>{milliseconds(3), milliseconds(100)}));
}

// A transfer with its own count of attempts waits the same way, naming its
// own count; off waits for nothing.
TEST_F(RetryTest, OwnLoopsWaitOnlyInStandardMode) {
  // WaitBeforeNextAttempt takes no settings and reads the process-wide ones, so they are set here.
  SetRetrySettings({RetryMode::kOff, false, 1.0});
  EXPECT_TRUE(WaitBeforeNextAttempt(1, 4, "503 Service Unavailable", "", clock_));
  EXPECT_TRUE(clock_.waits.empty());

  SetRetrySettings({RetryMode::kStandard, false, 1.0});
  // Failed attempt 2 waits half of 1000 ms; in the next call the Retry-After of 3 s takes the
  // place of the backoff.
  EXPECT_TRUE(WaitBeforeNextAttempt(2, 4, "503 Service Unavailable", "", clock_));
  EXPECT_TRUE(WaitBeforeNextAttempt(3, 4, "429 Too Many Requests", "3", clock_));
  // Refused before any wait or line, which is why both lists below hold two entries.
  EXPECT_FALSE(WaitBeforeNextAttempt(3, 4, "429 Too Many Requests", "61", clock_));
  // Restores the defaults for later tests. The checks above are EXPECT, not ASSERT, so a failure
  // does not return early and skip this.
  SetRetrySettings({});
  EXPECT_EQ(clock_.waits, (std::vector<milliseconds>{milliseconds(500), seconds(3)}));
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "Retrying in 0.5 s after 503 Service Unavailable (attempt 3 of 4)",
                        "Retrying in 3.0 s after 429 Too Many Requests (attempt 4 of 4)"}));
}

}  // namespace
}  // namespace ork::api
