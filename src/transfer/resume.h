// The one decision of a download that may continue a partial file: from what
// the destination holds, the content's status on the service and, once it
// arrives, the head of the service's answer, what to do next and why.
//
// Everything here is a plain value and the decision is a pure function: no
// files, no service calls, no printing. The caller does what it says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transfer/content_status.h"

namespace ork::transfer {

/// What the destination of a download holds before anything is fetched.
struct LocalFileState {
  enum class Kind {
    kStream,    ///< an output stream (standard output): nothing present, nothing to replace
    kNewFile,   ///< a file made for this download: empty
    kReplaced,  ///< an existing file to be replaced (--force): emptied only once the
                ///< content is known to exist and to be complete
    kPartial,   ///< an existing file to be continued: its `size` bytes are kept
  };
  Kind kind = Kind::kNewFile;
  /// Bytes present that the download keeps (the resume offset); 0 unless kPartial.
  int64_t size = 0;
  /// The user asked to continue (--continue): content whose upload has not
  /// finished is then fetched anyway, except into a file being replaced.
  bool resume = false;
};

/// The head of the service's answer to a content request.
struct ContentAnswer {
  int status = 0;
  std::string content_range;  ///< its Content-Range as received ("bytes A-B/T"), maybe empty
};

/// What a download does next.
enum class ResumeStep {
  kFail,       ///< stop with `reason` as the error; the destination stays as it is
  kVerify,     ///< nothing to fetch: check the bytes present against the content's hash
  kFetch,      ///< ask for the whole content
  kFetchFrom,  ///< ask for the bytes from `offset` on (a range request)
  kAppend,     ///< take the answer: write its bytes after the `offset` bytes present,
               ///< at most `length` of them
  kStartOver,  ///< the answer is the whole content: empty the destination, start the
               ///< hash over and write it, at most `length` bytes
};

/// The step DecideResume chose, where it starts and why.
struct ResumeAction {
  ResumeStep step = ResumeStep::kFail;
  /// Bytes of the destination kept before the new ones: the range's start
  /// for kFetchFrom, where the answer is written for kAppend, 0 for
  /// kFetch and kStartOver, the bytes present for kVerify.
  int64_t offset = 0;
  /// kAppend and kStartOver: the most bytes the answer may bring: the
  /// content's size less the bytes kept, or the range a 206 announced when
  /// that is shorter; -1 for the other steps. An answer that brings more is
  /// cut there and fails (OverrunMessage).
  int64_t length = -1;
  /// kVerify of a download that was not continued (only empty content has
  /// nothing to fetch then): check the bytes at once too, before the final
  /// check every download ends with.
  bool check_now = false;
  /// kAppend: `length` is the answer's own announced range, shorter than
  /// the rest of the content.
  bool range_bound = false;
  /// The error text for kFail; otherwise why this step, in a few words.
  std::string reason;
};

/// Decides a download's next step. Without `answer`, before the request:
/// kFail (no content, or an unfinished upload where that is refused),
/// kVerify, kFetch or kFetchFrom. With the head of the answer to that
/// request: kAppend (an answer that continues the bytes present exactly,
/// or any answer to a request for the whole content), kStartOver (the whole
/// content where a range was asked for), or kFail for anything else, also
/// for a 206 whose Content-Range total is not the content's size.
ResumeAction DecideResume(const LocalFileState& local, const std::optional<ContentStatus>& status,
                          const std::optional<ContentAnswer>& answer = std::nullopt);

/// The error of an answer that brings more than `taken.length` bytes:
/// "Error! The service sent more bytes than it announced" where its own
/// range was the bound, else "Error! The service sent more bytes than the
/// content's size".
const char* OverrunMessage(const ResumeAction& taken);

/// The step's name as written in code ("fetch-from"), for logs and summaries.
const char* ResumeStepName(ResumeStep step);

}  // namespace ork::transfer
