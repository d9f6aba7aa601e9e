// Retries that back off: the mode a run chooses (`--retry-mode`, ORK_RETRY_MODE,
// the configuration key `retry_mode`), the policy (which failures are worth
// another attempt, how long to wait before it), and the loop that sends one
// request again under that policy within the call's own time limit.
//
// "off" (the default) sends every request once, as always. "standard" sends a
// call that is safe to send again up to kMaxAttempts times when it fails in a
// passing way (no answer, 408, 429, 500, 502, 503, 504), waiting between
// attempts: exponential with full jitter, or what the answer's Retry-After
// asks for.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/operations.h"
#include "util/error.h"

namespace ork::api {

enum class RetryMode { kOff, kStandard };

/// "off" or "standard" (exactly, in lower case); anything else is refused
/// with the text "want off or standard".
Result<RetryMode> ParseRetryMode(std::string_view text);

/// How this run retries; set once by the command layer before any call.
struct RetrySettings {
  RetryMode mode = RetryMode::kOff;
  /// No "Retrying in ..." lines (--quiet).
  bool quiet = false;
  /// Every wait is multiplied by this (tests only: ORK_TEST_RETRY_WAIT_SCALE,
  /// so that a test of many retries does not wait for real).
  double wait_scale = 1.0;
};
void SetRetrySettings(const RetrySettings& settings);
RetrySettings CurrentRetrySettings();

/// The waits between attempts.
struct RetryPolicy {
  static constexpr int kMaxAttempts = 5;
  static constexpr std::chrono::milliseconds kBase{500};
  static constexpr std::chrono::milliseconds kCap{20000};
  /// The longest Retry-After honoured; a longer one ends the retries.
  static constexpr std::chrono::milliseconds kMaxRetryAfter{60000};

  /// The wait before the attempt after failed attempt `attempt` (1 = the
  /// first): full jitter, `unit` (in [0, 1)) times min(kCap, kBase * 2^(attempt-1)).
  static std::chrono::milliseconds Backoff(int attempt, double unit);
};

/// A Retry-After value as a wait from `now`: whole seconds, or an HTTP date
/// (IMF-fixdate, RFC 850 or asctime form; a date in the past is no wait).
/// Nothing for an empty or unreadable value.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

/// Why a failure is worth another attempt ("503 Service Unavailable", or
/// the transport's cause), or nothing when it is not: a connection refused
/// or reset before any answer, an attempt that ran out of time, and the
/// statuses 408, 429, 500, 502, 503 and 504.
std::optional<std::string> TransientFailure(const Result<HttpResponse>& sent);

/// Whether an operation may be sent again without changing what it does:
/// reads (GET, HEAD), the create-or-update of an entry by path (the same
/// body), a badge assignment and an entry's deletion. Never release or
/// bucket creation, promotion or permission changes.
bool SafeToRetry(OpId id);

/// Time and chance for the retry loop; replaced by a fake in tests.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  virtual void Sleep(std::chrono::milliseconds wait) = 0;
  /// Uniform in [0, 1).
  virtual double Unit() = 0;
};
/// The real clock and a random source of its own.
RetryClock& SystemRetryClock();

/// What one round of waiting decides after a failed attempt.
struct RetryStep {
  bool again = false;
  std::chrono::milliseconds wait{0};
};

/// After failed attempt `attempt` (1-based) whose answer carried
/// `retry_after` (the header's text, may be empty): another attempt and its
/// wait (already scaled by `wait_scale`), or none (the last attempt was
/// made, the Retry-After asks for more than kMaxRetryAfter, or the wait
/// would not end before `deadline`).
RetryStep NextRetry(int attempt, std::string_view retry_after,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    double wait_scale, RetryClock& clock);

/// "Retrying in %.1f s after %s (attempt %d of %d)".
std::string RetryLine(std::chrono::milliseconds wait, std::string_view reason, int next_attempt,
                      int attempts = RetryPolicy::kMaxAttempts);

/// What a failed attempt's line names: an answer's status line ("503 Service
/// Unavailable"), a transport's cause, else the error's text.
std::string FailureReason(const Error& err);

/// For a transfer that keeps its own count of attempts (an upload's
/// --retry, a pull's): in standard mode, after failed attempt `attempt` of
/// `attempts` (1-based, not the last), waits as the policy says (a
/// Retry-After of the failed answer included) and logs the line, with
/// `reason` naming the failure. False when the attempts should end here (a
/// Retry-After above kMaxRetryAfter). Off: true at once, as always.
bool WaitBeforeNextAttempt(int attempt, int attempts, std::string_view reason,
                           std::string_view retry_after, RetryClock& clock = SystemRetryClock());

/// Sends `req` through `transport`; in standard mode, when `id` is safe to
/// send again, sends it again after each passing failure as the policy says.
/// A limit on the request (its timeout, or its context's deadline) bounds
/// every attempt and wait together: each attempt gets what is left. Each
/// retry writes RetryLine on standard error unless quiet. A 404 to a
/// deletion sent again means the earlier attempt deleted it: it is answered
/// as 204. After the last attempt the result is that attempt's.
Result<HttpResponse> SendWithRetries(RoundTripper& transport, HttpRequest& req, OpId id,
                                     const RetrySettings& settings,
                                     RetryClock& clock = SystemRetryClock());

}  // namespace ork::api
