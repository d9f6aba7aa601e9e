#include "transfer/resume.h"

#include <limits>
#include <string_view>

#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

constexpr char kNoContent[] = "Error! content does not exist";
constexpr char kUnfinished[] = "Error! file upload did not finish and needs to be uploaded again";

// The bytes a 206 answer says it carries: "bytes A-B/T" (T may be "*").
struct AnnouncedRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;  // -1: "*"
  int64_t Length() const {
    // B - A + 1 without overflow: at most the largest int64_t.
    return last - first == std::numeric_limits<int64_t>::max() ? last - first : last - first + 1;
  }
};

// A decimal number at the front of `text`, consumed; false when there is
// none or it does not fit.
bool TakeNumber(std::string_view& text, int64_t& out) {
  size_t n = 0;
  int64_t value = 0;
  for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
    int digit = text[n] - '0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (n == 0) return false;
  text.remove_prefix(n);
  out = value;
  return true;
}

std::optional<AnnouncedRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  AnnouncedRange r;
  if (!TakeNumber(text, r.first) || !text.starts_with('-')) return std::nullopt;
  text.remove_prefix(1);
  if (!TakeNumber(text, r.last) || !text.starts_with('/') || r.last < r.first) {
    return std::nullopt;
  }
  text.remove_prefix(1);
  if (text == "*") return r;
  if (!TakeNumber(text, r.total) || !text.empty()) return std::nullopt;
  return r;
}

ResumeAction Fail(std::string reason) {
  return ResumeAction{ResumeStep::kFail, 0, -1, false, false, std::move(reason)};
}

// Takes the answer at byte `at` of `total`: at most the rest of the content,
// or the range the answer announced when that is shorter.
ResumeAction Take(ResumeStep step, int64_t at, int64_t total, int64_t announced,
                  std::string reason) {
  const int64_t rest = total - at;
  const bool range_bound = announced >= 0 && announced < rest;
  return ResumeAction{step,  at,          range_bound ? announced : rest,
                      false, range_bound, std::move(reason)};
}

// The step before the request is sent.
ResumeAction DecideBeforeFetching(const LocalFileState& local,
                                  const std::optional<ContentStatus>& status) {
  if (!status) return Fail(kNoContent);
  // A file that is to be replaced needs complete content to replace it
  // with, --continue or not; so does every download that is not continued.
  const bool finished = status->UploadOffset == status->UploadLength;
  if (!finished && (!local.resume || local.kind == LocalFileState::Kind::kReplaced)) {
    return Fail(kUnfinished);
  }
  const int64_t present = local.kind == LocalFileState::Kind::kPartial ? local.size : 0;
  const int64_t total = status->UploadLength;
  if (present == total) {
    return ResumeAction{
        ResumeStep::kVerify, present, -1,
        !local.resume,       false,   "all " + std::to_string(total) + " bytes present"};
  }
  if (present > total) {
    return ResumeAction{ResumeStep::kVerify,
                        present,
                        -1,
                        !local.resume,
                        false,
                        std::to_string(present) + " bytes present, more than the content's " +
                            std::to_string(total)};
  }
  if (present == 0)
    return ResumeAction{ResumeStep::kFetch, 0, -1, false, false, "no bytes present"};
  return ResumeAction{ResumeStep::kFetchFrom,
                      present,
                      -1,
                      false,
                      false,
                      std::to_string(present) + " of " + std::to_string(total) + " bytes present"};
}

}  // namespace

ResumeAction DecideResume(const LocalFileState& local, const std::optional<ContentStatus>& status,
                          const std::optional<ContentAnswer>& answer) {
  ResumeAction before = DecideBeforeFetching(local, status);
  if (!answer) return before;
  // No request is made for any other step: an answer changes nothing.
  if (before.step != ResumeStep::kFetch && before.step != ResumeStep::kFetchFrom) return before;
  const std::optional<AnnouncedRange> range =
      answer->status == 206 ? ParseContentRange(answer->content_range) : std::nullopt;
  const int64_t announced = range ? range->Length() : -1;
  const int64_t total = status->UploadLength;
  const int64_t at = before.offset;
  const bool continues = at == 0 || (range && range->first == at);
  if (!continues && answer->status != 200) {
    return Fail("Error! the service answered with the bytes \"" + OneLine(answer->content_range) +
                "\" to a download resumed at byte " + std::to_string(at));
  }
  if (range && range->total >= 0 && range->total != total) {
    return Fail("Error! the service answered with the bytes \"" + OneLine(answer->content_range) +
                "\" of content of " + std::to_string(total) + " bytes");
  }
  if (at == 0) {
    // Nothing is kept: the answer's bytes start the destination whatever
    // they are; the hash decides whether they were the content.
    return Take(ResumeStep::kAppend, 0, total, announced, "the answer starts the file");
  }
  if (continues) {
    return Take(ResumeStep::kAppend, at, total, announced,
                "the answer continues the file at byte " + std::to_string(at));
  }
  // A server that ignored the range sends everything: appending it would
  // corrupt the file, so it is written from the start instead.
  return Take(ResumeStep::kStartOver, 0, total, -1,
              "The service sent the whole content: downloading from the start.");
}

const char* OverrunMessage(const ResumeAction& taken) {
  return taken.range_bound ? "Error! The service sent more bytes than it announced"
                           : "Error! The service sent more bytes than the content's size";
}

const char* ResumeStepName(ResumeStep step) {
  switch (step) {
    case ResumeStep::kFail:
      return "fail";
    case ResumeStep::kVerify:
      return "verify";
    case ResumeStep::kFetch:
      return "fetch";
    case ResumeStep::kFetchFrom:
      return "fetch-from";
    case ResumeStep::kAppend:
      return "append";
    case ResumeStep::kStartOver:
      return "start-over";
  }
  return "unknown";
}

}  // namespace ork::transfer
