/*
 * Checks DecideResume as a table of inputs and expected steps, with no file or network involved: a
 * row gives the local state, the content's status and perhaps an answer, and one loop compares the
 * action that comes back. Which limit an answer was held to is covered by a second test, which
 * passes that action on to OverrunMessage. Small builders make the inputs around content of 10
 * bytes and, for a continued download, mostly a file of 4, so offsets and lengths can be worked
 * out by hand. Rows share no state and may be reordered.
 */
#include "transfer/resume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ork::transfer {
namespace {

using Kind = LocalFileState::Kind;
using Step = ResumeStep;

// Both texts are compared whole with the reason, so a change of wording in the decision has to be
// made here as well.
const std::string kNoContent = "Error! content does not exist";
const std::string kUnfinished = "Error! file upload did not finish and needs to be uploaded again";

// `range` is quoted as the message shows it, so the row with control characters passes them
// already escaped. An answer without a Content-Range gives an empty pair of quotes.
std::string Refused(const std::string& range, int at) {
  return "Error! the service answered with the bytes \"" + range +
         "\" to a download resumed at byte " + std::to_string(at);
}

// Ten bytes of content; with `received` below 10 its upload did not finish.
std::string OtherTotal(const std::string& range) {
  // The size 10 is fixed in the text, so this suits only rows whose status comes from Ten. It is
  // expected where the total is a number other than 10, as in "bytes 4-9/11"; a total of "*" is
  // accepted instead.
  return "Error! the service answered with the bytes \"" + range + "\" of content of 10 bytes";
}

// The size stays 10 whatever `received` says: Ten(3) is content of 10 bytes of which 3 arrived.
ContentStatus Ten(int64_t received = 10) { return ContentStatus{10, received, "md5"}; }
// Size and received bytes are both 0, so this counts as a finished upload with nothing to fetch,
// not as an unfinished one.
const ContentStatus kEmpty{0, 0, "d41d8cd98f00b204e9800998ecf8427e"};

// `resume` stands for --continue. With nothing present it leaves the step for finished content
// unchanged, but for empty content it turns the immediate check off.
LocalFileState New(bool resume = false) { return {Kind::kNewFile, 0, resume}; }
LocalFileState Stream(bool resume = false) { return {Kind::kStream, 0, resume}; }
LocalFileState Replaced(bool resume = false) { return {Kind::kReplaced, 0, resume}; }
// Sets `resume` because an existing file is kept only when the user asked to continue it. A size
// of 0 is valid and leads to kFetch, not to a range request from byte 0.
LocalFileState Partial(int64_t size) { return {Kind::kPartial, size, true}; }

// Leaving `range` out stands for an answer that carries no Content-Range.
ContentAnswer Answer(int status, std::string range = "") { return {status, std::move(range)}; }

TEST(DecideResumeTest, EveryCase) {
  // The defaults describe a step that keeps no bytes, sets no limit and needs no early check, so a
  // row may end at the last value that differs. Values go by position: a row that states a reason
  // has to spell out the three before it.
  struct Case {
    const char* name;
    LocalFileState local;
    std::optional<ContentStatus> status;
    std::optional<ContentAnswer> answer;
    Step step;
    int64_t offset = 0;
    int64_t length = -1;
    bool check_now = false;
    std::string reason = "";  // checked when not empty
  };
  const Case cases[] = {
      // Before the request.
      {"no content", New(), std::nullopt, std::nullopt, Step::kFail, 0, -1, false, kNoContent},
      {"no content, continued file", Partial(4), std::nullopt, std::nullopt, Step::kFail, 0, -1,
       false, kNoContent},
      {"unfinished upload", New(), Ten(3), std::nullopt, Step::kFail, 0, -1, false, kUnfinished},
      {"unfinished upload into a file being replaced, even with --continue", Replaced(true), Ten(3),
       std::nullopt, Step::kFail, 0, -1, false, kUnfinished},
      {"unfinished upload, continued: fetched anyway", Partial(4), Ten(3), std::nullopt,
       Step::kFetchFrom, 4},
      {"unfinished upload, --continue to standard output", Stream(true), Ten(3), std::nullopt,
       Step::kFetch},
      {"new file", New(), Ten(), std::nullopt, Step::kFetch},
      {"standard output", Stream(), Ten(), std::nullopt, Step::kFetch},
      {"replaced file", Replaced(), Ten(), std::nullopt, Step::kFetch},
      {"--continue without a file", New(true), Ten(), std::nullopt, Step::kFetch},
      {"empty file continued: from the start, no range", Partial(0), Ten(), std::nullopt,
       Step::kFetch},
      {"partial file", Partial(4), Ten(), std::nullopt, Step::kFetchFrom, 4},
      {"one byte missing", Partial(9), Ten(), std::nullopt, Step::kFetchFrom, 9},
      {"complete file: verified once", Partial(10), Ten(), std::nullopt, Step::kVerify, 10},
      {"file longer than the content: verified, fails there", Partial(11), Ten(), std::nullopt,
       Step::kVerify, 11},
      {"empty content: checked at once and at the end", New(), kEmpty, std::nullopt, Step::kVerify,
       0, -1, true},
      {"empty content replacing a file", Replaced(), kEmpty, std::nullopt, Step::kVerify, 0, -1,
       true},
      {"empty content, --continue: checked at the end only", New(true), kEmpty, std::nullopt,
       Step::kVerify},
      {"empty content, --force --continue", Replaced(true), kEmpty, std::nullopt, Step::kVerify},

      // The answer to a range request from byte 4 of 10.
      {"206 continuing at the offset", Partial(4), Ten(), Answer(206, "bytes 4-9/10"),
       Step::kAppend, 4, 6},
      {"206 of fewer bytes: only those are taken", Partial(4), Ten(), Answer(206, "bytes 4-5/10"),
       Step::kAppend, 4, 2},
      {"206 with an unknown total", Partial(4), Ten(), Answer(206, "bytes 4-9/*"), Step::kAppend, 4,
       6},
      {"206 to an unfinished upload", Partial(4), Ten(3), Answer(206, "bytes 4-9/10"),
       Step::kAppend, 4, 6},
      {"200: the whole content, from the start, at most its size", Partial(4), Ten(), Answer(200),
       Step::kStartOver, 0, 10, false,
       "The service sent the whole content: downloading from the start."},
      {"206 starting before the offset", Partial(4), Ten(), Answer(206, "bytes 3-9/10"),
       Step::kFail, 0, -1, false, Refused("bytes 3-9/10", 4)},
      {"206 starting after the offset", Partial(4), Ten(), Answer(206, "bytes 5-9/10"), Step::kFail,
       0, -1, false, Refused("bytes 5-9/10", 4)},
      {"206 without a range", Partial(4), Ten(), Answer(206), Step::kFail, 0, -1, false,
       Refused("", 4)},
      {"206 ending before it starts", Partial(4), Ten(), Answer(206, "bytes 4-3/10"), Step::kFail,
       0, -1, false, Refused("bytes 4-3/10", 4)},
      {"206 with a number too large", Partial(4), Ten(),
       Answer(206, "bytes 4-99999999999999999999/10"), Step::kFail, 0, -1, false,
       Refused("bytes 4-99999999999999999999/10", 4)},
      {"206 with more after the total", Partial(4), Ten(), Answer(206, "bytes 4-9/10, 0-1"),
       Step::kFail, 0, -1, false, Refused("bytes 4-9/10, 0-1", 4)},
      {"206 with another unit", Partial(4), Ten(), Answer(206, "items 4-9/10"), Step::kFail, 0, -1,
       false, Refused("items 4-9/10", 4)},
      {"206 with a sign", Partial(4), Ten(), Answer(206, "bytes +4-9/10"), Step::kFail, 0, -1,
       false, Refused("bytes +4-9/10", 4)},
      {"416", Partial(4), Ten(), Answer(416, "bytes */10"), Step::kFail, 0, -1, false,
       Refused("bytes */10", 4)},
      {"a 2xx other than 200 and 206", Partial(4), Ten(), Answer(203, "bytes 4-9/10"), Step::kFail,
       0, -1, false, Refused("bytes 4-9/10", 4)},
      {"the range is shown escaped", Partial(4), Ten(), Answer(206, "bytes \x1b[2J\r\nX"),
       Step::kFail, 0, -1, false, Refused("bytes \\x1b[2J\\x0d\\x0aX", 4)},

      // The answer to a request for the whole content: taken as it is.
      {"200 to a new file: at most the content's size", New(), Ten(), Answer(200), Step::kAppend, 0,
       10},
      {"206 to a new file: bounded by its range", New(), Ten(), Answer(206, "bytes 0-9/10"),
       Step::kAppend, 0, 10},
      {"206 elsewhere, not resumed: the hash decides", Stream(), Ten(), Answer(206, "bytes 5-9/10"),
       Step::kAppend, 0, 5},
      {"the largest range, not resumed: at most the content's size", New(), Ten(),
       Answer(206, "bytes 0-9223372036854775807/*"), Step::kAppend, 0, 10},
      {"206 past the content's end: at most its size", Partial(4), Ten(),
       Answer(206, "bytes 4-99/*"), Step::kAppend, 4, 6},
      {"206 with another total", Partial(4), Ten(), Answer(206, "bytes 4-9/11"), Step::kFail, 0, -1,
       false, OtherTotal("bytes 4-9/11")},
      {"206 with another total, not resumed", New(), Ten(), Answer(206, "bytes 0-9/9"), Step::kFail,
       0, -1, false, OtherTotal("bytes 0-9/9")},

      // An answer never overrides a decision that asked for nothing.
      {"answer without content", New(), std::nullopt, Answer(200), Step::kFail, 0, -1, false,
       kNoContent},
      {"answer to an unfinished upload", New(), Ten(3), Answer(200), Step::kFail, 0, -1, false,
       kUnfinished},
      {"answer where nothing was fetched", Partial(10), Ten(), Answer(200), Step::kVerify, 10},
  };
  for (const Case& c : cases) {
    const ResumeAction got = DecideResume(c.local, c.status, c.answer);
    // Compared by name so that a failure prints a word such as "fetch-from"; this tells two steps
    // apart only while their names differ.
    EXPECT_STREQ(ResumeStepName(got.step), ResumeStepName(c.step)) << c.name;
    EXPECT_EQ(got.offset, c.offset) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.check_now, c.check_now) << c.name;
    // Rows without a text leave the wording free to change and only insist that there is one.
    if (!c.reason.empty()) {
      EXPECT_EQ(got.reason, c.reason) << c.name;
    } else {
      EXPECT_FALSE(got.reason.empty()) << c.name;  // every step says why
    }
  }
}

// Which bound an answer broke: its own range where that was the shorter,
// else the content's size.
TEST(DecideResumeTest, OverrunNamesTheBoundBroken) {
  struct Case {
    const char* name;
    LocalFileState local;
    ContentAnswer answer;
    std::string message;
  };
  const std::string announced = "Error! The service sent more bytes than it announced";
  const std::string size = "Error! The service sent more bytes than the content's size";
  // After Partial(4) the rest is 6 bytes. A range of 2 is shorter, so the range is the limit
  // named; 4-9 is exactly 6 and 4-20 is 17, neither shorter than the rest, so the content's size
  // is named.
  const Case cases[] = {
      {"200", New(), Answer(200), size},
      {"200 to a range request", Partial(4), Answer(200), size},
      {"206 to the end", Partial(4), Answer(206, "bytes 4-9/10"), size},
      {"206 short of the end", Partial(4), Answer(206, "bytes 4-5/10"), announced},
      {"206 past the end", Partial(4), Answer(206, "bytes 4-20/*"), size},
  };
  for (const Case& c : cases) {
    // The action has to come from a call with an answer: before one, `length` is -1 and there is
    // no limit to overrun.
    EXPECT_EQ(OverrunMessage(DecideResume(c.local, Ten(), c.answer)), c.message) << c.name;
  }
}

}  // namespace
}  // namespace ork::transfer
