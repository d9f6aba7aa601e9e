/*
 * Decides whether a failed API call is sent again and how long to wait first. SendWithRetries runs
 * the loop: it sends, classifies the result, asks NextRetry for a wait that fits the deadline,
 * logs, sleeps and sends again. WaitBeforeNextAttempt offers the same wait to callers that run
 * their own loop. Time, sleeping and random numbers go through a RetryClock, so the timing can be
 * driven by another implementation. The process-wide settings sit behind a mutex and are handed
 * out as copies.
 */
#include "api/retry.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "util/log.h"

namespace ork::api {
namespace {

using std::chrono::milliseconds;

// Guards settings_value; take it for each read or write.
std::mutex settings_mu;
RetrySettings settings_value;

class RealRetryClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::now();
  }
  void Sleep(milliseconds wait) override { std::this_thread::sleep_for(wait); }
  // The generator changes its state on each draw, so calls from several threads must be
  // serialised. Now and Sleep take no lock, so a sleeping thread does not hold up others.
  double Unit() override {
    std::lock_guard<std::mutex> lock(mu_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  }

 private:
  std::mutex mu_;
  std::mt19937_64 random_{std::random_device{}()};
};

// Empty text counts as not numeric, and a sign or decimal point fails as well.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The match is exact, so "Off" or a value with blanks around it is an error.
Result<RetryMode> ParseRetryMode(std::string_view text) {
  if (text == "off") return RetryMode::kOff;
  if (text == "standard") return RetryMode::kStandard;
  return Error::New("want off or standard");
}

void SetRetrySettings(const RetrySettings& settings) {
  std::lock_guard<std::mutex> lock(settings_mu);
  settings_value = settings;
}

// Returns a copy, so a caller works with one consistent set even if the settings change meanwhile.
RetrySettings CurrentRetrySettings() {
  std::lock_guard<std::mutex> lock(settings_mu);
  return settings_value;
}

// Picks a point between zero and a ceiling that doubles per attempt: kBase, 2 * kBase, 4 * kBase,
// up to kCap. With unit 0.5, attempt 3 waits 2 * kBase if the cap is no lower than 4 * kBase. From
// attempt 16 the shift is skipped and the cap used directly, so a large attempt number cannot
// overflow it; zero or less counts as attempt 1.
milliseconds RetryPolicy::Backoff(int attempt, double unit) {
  milliseconds ceiling = kCap;
  if (attempt < 16) ceiling = std::min(kCap, kBase * (int64_t{1} << std::max(0, attempt - 1)));
  unit = std::clamp(unit, 0.0, 1.0);
  return milliseconds(
      static_cast<int64_t>(std::floor(unit * static_cast<double>(ceiling.count()))));
}

// Reads either a number of seconds or an HTTP date, so "120" gives 120000 ms. Nothing is returned
// for unreadable text, which makes WaitAfter fall back to the backoff.
std::optional<milliseconds> ParseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  value = Trim(value);
  if (value.empty() || value.size() > 64) return std::nullopt;
  if (AllDigits(value)) {
    // Up to nine digits, the value times 1000 fits easily in 64 bits. Longer numbers are not
    // converted at all but answered with a wait above the limit, so the caller gives up.
    if (value.size() > 9) return RetryPolicy::kMaxRetryAfter * 1000;  // far beyond any cap
    return milliseconds(std::stoll(std::string(value)) * 1000);
  }
  // IMF-fixdate, then the two obsolete forms HTTP still asks readers to take.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  std::string text(value);
  for (const char* form : kForms) {
    // Cleared for each form, because a failed strptime may already have filled in some fields.
    struct tm tm = {};
    const char* end = strptime(text.c_str(), form, &tm);
    if (!end || *end != '\0') continue;
    // The date is in GMT; mktime would read it as local time.
    time_t at = timegm(&tm);
    if (at == static_cast<time_t>(-1)) return std::nullopt;
    auto when = std::chrono::system_clock::from_time_t(at);
    // A date already past means the wait is over, so the retry may go out at once.
    if (when <= now) return milliseconds(0);
    return std::chrono::duration_cast<milliseconds>(when - now);
  }
  return std::nullopt;
}

// Returns the reason to log when another attempt may help, and nothing when the outcome is final.
// Among transport errors only a timeout or a missing answer qualifies.
std::optional<std::string> TransientFailure(const Result<HttpResponse>& sent) {
  if (!sent) {
    auto* transport = sent.error().As<TransportError>();
    if (transport && (transport->Timeout() || transport->NoAnswer())) return transport->cause();
    return std::nullopt;
  }
  switch (sent->status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return StatusText(sent->status);
    default:
      return std::nullopt;
  }
}

// Reads may be repeated by their method. Of the operations that change data, only those listed by
// id may be; a new one is sent once unless it is added here.
bool SafeToRetry(OpId id) {
  switch (id) {
    case OpId::CreateOrUpdateEntryByPathEnv:
    case OpId::UpdateBadgeEnv:
    case OpId::DeleteEntryEnv:
      return true;
    default: {
      std::string_view method = Describe(id).method;
      return method == "GET" || method == "HEAD";
    }
  }
}

RetryClock& SystemRetryClock() {
  static RealRetryClock clock;
  return clock;
}

namespace {

// The wait after failed attempt `attempt`: what the Retry-After asks for, else
// the backoff; scaled. Nothing when the Retry-After asks for too long.
std::optional<milliseconds> WaitAfter(int attempt, std::string_view retry_after, double wait_scale,
                                      RetryClock& clock) {
  std::optional<milliseconds> asked;
  if (!retry_after.empty()) asked = ParseRetryAfter(retry_after, clock.WallNow());
  // Compared before scaling, so a server asking for too long ends the retries even with a wait
  // scale of 0.
  if (asked && *asked > RetryPolicy::kMaxRetryAfter) return std::nullopt;
  milliseconds wait = asked ? *asked : RetryPolicy::Backoff(attempt, clock.Unit());
  // The scale is clamped to 0..1 and can only shorten a wait: 2000 ms at 0.25 becomes 500 ms.
  return milliseconds(
      std::llround(static_cast<double>(wait.count()) * std::clamp(wait_scale, 0.0, 1.0)));
}

}  // namespace

RetryStep NextRetry(int attempt, std::string_view retry_after,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    double wait_scale, RetryClock& clock) {
  if (attempt >= RetryPolicy::kMaxAttempts) return {};
  std::optional<milliseconds> wait = WaitAfter(attempt, retry_after, wait_scale, clock);
  // A wait that would end exactly at the deadline is refused too, since no time would be left for
  // the attempt.
  if (!wait || (deadline && clock.Now() + *wait >= *deadline)) return {};
  return {true, *wait};
}

// Seconds are shown with one decimal: 1500 ms before attempt 2 of 3 reads "Retrying in 1.5 s after
// ... (attempt 2 of 3)".
std::string RetryLine(milliseconds wait, std::string_view reason, int next_attempt, int attempts) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait.count()) / 1000.0);
  return "Retrying in " + std::string(seconds) + " s after " + std::string(reason) + " (attempt " +
         std::to_string(next_attempt) + " of " + std::to_string(attempts) + ")";
}

std::string FailureReason(const Error& err) {
  if (auto* answer = err.As<ApiResponse>()) return StatusText(answer->Code());
  if (auto* transport = err.As<TransportError>()) return transport->cause();
  return err.Text();
}

// Returns false only when the Retry-After asks for too long. With retries off it returns true at
// once, without waiting or logging, so counting attempts and watching a deadline are up to the
// caller.
bool WaitBeforeNextAttempt(int attempt, int attempts, std::string_view reason,
                           std::string_view retry_after, RetryClock& clock) {
  const RetrySettings settings = CurrentRetrySettings();
  if (settings.mode == RetryMode::kOff) return true;
  std::optional<milliseconds> wait = WaitAfter(attempt, retry_after, settings.wait_scale, clock);
  if (!wait) return false;
  if (!settings.quiet) LogLine(RetryLine(*wait, reason, attempt + 1, attempts));
  clock.Sleep(*wait);
  return true;
}

// The request is changed on the way: under a plain time limit, req.timeout holds the last
// attempt's share afterwards.
Result<HttpResponse> SendWithRetries(RoundTripper& transport, HttpRequest& req, OpId id,
                                     const RetrySettings& settings, RetryClock& clock) {
  if (settings.mode == RetryMode::kOff || !SafeToRetry(id)) return transport.RoundTrip(req);
  // The call's limit covers every attempt and wait: a context's deadline
  // does so by itself; a plain time limit becomes a deadline here, and each
  // attempt is given what is left of it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const bool own_limit = !req.context && req.timeout.count() > 0;
  if (req.context) {
    deadline = req.context->Deadline();
  } else if (own_limit) {
    deadline = clock.Now() + req.timeout;
  }
  for (int attempt = 1;; ++attempt) {
    if (own_limit) {
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - clock.Now());
      // At least 1 ms, because a timeout of zero counts as no limit in the check above.
      req.timeout = std::max(left, milliseconds(1));
    }
    Result<HttpResponse> sent = transport.RoundTrip(req);
    // Applies only from the second attempt on; a 404 to the first delete is passed back as it is.
    if (attempt > 1 && id == OpId::DeleteEntryEnv && sent && sent->status == 404) {
      // An earlier attempt deleted it and its answer was lost.
      sent->status = 204;
      sent->headers = HttpHeaders();
      sent->body.clear();
      return sent;
    }
    std::optional<std::string> reason = TransientFailure(sent);
    // A finished context also ends the loop, and the caller gets the last result rather than a
    // separate cancellation error.
    if (!reason || (req.context && req.context->Done())) return sent;
    RetryStep step = NextRetry(attempt, sent ? sent->headers.Get("Retry-After") : std::string(),
                               deadline, settings.wait_scale, clock);
    if (!step.again) return sent;
    if (!settings.quiet) LogLine(RetryLine(step.wait, *reason, attempt + 1));
    clock.Sleep(step.wait);
  }
}

}  // namespace ork::api
