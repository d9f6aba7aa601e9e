// Content-Range as the service sends it: on a page of a list ("items
// START-END/TOTAL", "items */TOTAL") and on a resumed download ("bytes
// A-B/T").
//
// Input: the header line, then bytes that pick the rest (what the
// destination holds, the content's status, the answer's status).
//  - A page's numbers are never negative, and a header written from
//    numbers reads back as those numbers.
//  - A download appends only where the bytes present end (or to an empty
//    destination), within a range of at least one byte; asks for a range
//    only inside the content; and its error names the header escaped.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "transfer/resume.h"
#include "util/pagination.h"
#include "util/terminal_text.h"

namespace ork::fuzz {
namespace {

// Numbers taken from the input's bytes, zero once they run out.
class Picker {
 public:
  explicit Picker(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Take(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && !bytes_.empty(); ++i) {
      v = (v << 8) | static_cast<unsigned char>(bytes_.front());
      bytes_.remove_prefix(1);
    }
    return v;
  }
  // Small numbers more often than large ones.
  int64_t Size() {
    const uint64_t kind = Take(1) % 4;
    if (kind == 0) return static_cast<int64_t>(Take(1));
    if (kind == 1) return static_cast<int64_t>(Take(2));
    if (kind == 2) return static_cast<int64_t>(Take(8) >> 1);
    return static_cast<int64_t>(Take(4));
  }

 private:
  std::string_view bytes_;
};

void CheckPage(std::string_view header, Picker& pick) {
  const PageInfo info = NewPageInfo(header, "c", 3);
  FUZZ_CHECK(info.End >= 0 && info.Total >= 0, "negative numbers from " + Show(header));
  FUZZ_CHECK(info.StartingAfter == "c" && info.CurrentPageLength == 3, "page fields changed");
  const int64_t start = pick.Size(), end = pick.Size(), total = pick.Size();
  const std::string paged =
      "items " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
  const PageInfo p = NewPageInfo(paged, "", 0);
  FUZZ_CHECK(p.End == end && p.Total == total, "misread " + paged);
  const PageInfo s = NewPageInfo("items */" + std::to_string(total), "", 0);
  FUZZ_CHECK(s.Total == total, "misread the total of items */" + std::to_string(total));
}

void CheckResume(std::string_view header, Picker& pick) {
  using transfer::LocalFileState;
  using transfer::ResumeStep;
  LocalFileState local;
  local.kind = static_cast<LocalFileState::Kind>(pick.Take(1) % 4);
  local.resume = pick.Take(1) & 1;
  transfer::ContentStatus status;
  status.UploadLength = pick.Size();
  status.UploadOffset = (pick.Take(1) & 1) ? status.UploadLength : pick.Size();
  const int64_t present = pick.Size();
  if (local.kind == LocalFileState::Kind::kPartial) local.size = present;
  static constexpr int kStatuses[] = {206, 200, 416, 204};
  const int answer_status = kStatuses[pick.Take(1) % 4];

  const transfer::ResumeAction before = transfer::DecideResume(local, status);
  if (before.step == ResumeStep::kFetchFrom) {
    FUZZ_CHECK(before.offset > 0 && before.offset < status.UploadLength,
               "range request from byte " + std::to_string(before.offset) + " of " +
                   std::to_string(status.UploadLength));
  }
  const transfer::ContentAnswer answer{answer_status, std::string(header)};
  const transfer::ResumeAction after = transfer::DecideResume(local, status, answer);
  const std::string what = "answer " + std::to_string(answer_status) + " " + Show(header) + " to " +
                           transfer::ResumeStepName(before.step) + " at " +
                           std::to_string(before.offset);
  switch (after.step) {
    case ResumeStep::kAppend:
      FUZZ_CHECK(before.step == ResumeStep::kFetch || before.step == ResumeStep::kFetchFrom,
                 "append without a request: " + what);
      FUZZ_CHECK(after.offset == before.offset, "append at another offset: " + what);
      FUZZ_CHECK(after.length == -1 || after.length >= 1,
                 "append of " + std::to_string(after.length) + " bytes: " + what);
      break;
    case ResumeStep::kStartOver:
      FUZZ_CHECK(before.step == ResumeStep::kFetchFrom && answer_status == 200,
                 "start over: " + what);
      break;
    case ResumeStep::kFail:
      FUZZ_CHECK(OneLine(after.reason) == after.reason, "unescaped error: " + Show(after.reason));
      break;
    default:
      FUZZ_CHECK(after.step == before.step, "the answer changed the step: " + what);
  }
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(content_range) {
  const auto parts = ork::fuzz::SplitInput(data, 2);
  ork::fuzz::Picker pick(parts[1]);
  ork::fuzz::CheckPage(parts[0], pick);
  ork::fuzz::CheckResume(parts[0], pick);
}
