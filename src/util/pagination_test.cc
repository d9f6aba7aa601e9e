/*
 * Exercises the paging engine from the range header up to whole walks. The first tests check
 * header parsing and the two paging states alone; the rest run Paginate against in-memory listers
 * that record requests and log what the walk did. Fetches and questions happen on the producer
 * thread while headers and items arrive on the calling thread, so shared records are locked and
 * the expected event order rests on the engine's own waiting. Most walks go through
 * PaginateBounded, which turns a hang into a failed run.
 */
#include "util/pagination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_prompt.h"
#include "support/temp_folder.h"
#include "util/prompt.h"

namespace ork {
namespace {

using std::chrono::seconds;

// ---------------------------------------------------------------- PageInfo

struct RangeCase {
  const char* header;
  int64_t end;
  int64_t total;
};

TEST(NewPageInfoTest, ReadsBothRangeForms) {
  // Forms without a "*" are searched from the last dash backwards. In "items 0-25/60/70" the one
  // dash has a digit before it, 25 runs up to a slash and 60 stops at the next slash, giving 25
  // and 60.
  const RangeCase cases[] = {
      {"", 0, 0},
      {"items 0-25/60", 25, 60},
      {"items 25-50/60", 50, 60},
      {"items 50-60/60", 60, 60},
      {"items 0-0/0", 0, 0},
      {"0-25/60", 25, 60},
      {"items 1-2/3 and 4-5/6", 5, 6},  // the last shape counts
      {"items 0-25/60abc", 25, 60},     // trailing text ignored
      {"items 0-25/60/70", 25, 60},     // END must run up to a slash
      {"items 10-20-30/40", 30, 40},    // START is one digit before the dash
      {"items 0-25/", 0, 0},            // no TOTAL digits: no match
      {"items -25/60", 0, 0},           // no START digit: no match
      {"items a-b/c", 0, 0},
      {"garbage", 0, 0},
      {"items 0-99999999999999999999/60", 0, 60},  // does not convert: 0
      {"items 0-25/99999999999999999999", 25, 0},
      {"junk\nitems 0-1/2", 1, 2},             // "." does not cross a line end
      {"items 0-25/60\nitems 0-1/2", 25, 60},  // first matching line
      {"items */7", 0, 7},
      {"*/7", 0, 7},
      {"items */abc", 0, 0},
      {"items */7/8", 0, 8},  // the last slash before a digit
      {"items */7/x", 0, 7},
      {"items 0-25/60 */9", 0, 9},  // a "*" selects the cursor form
      {"items */99999999999999999999", 0, 0},
  };
  for (const RangeCase& c : cases) {
    // The cursor and the length must come through unchanged whatever the header holds, even when
    // no number can be read.
    PageInfo info = NewPageInfo(c.header, "cursor", 3);
    EXPECT_EQ(info.End, c.end) << "header: " << c.header;
    EXPECT_EQ(info.Total, c.total) << "header: " << c.header;
    EXPECT_EQ(info.StartingAfter, "cursor");
    EXPECT_EQ(info.CurrentPageLength, 3);
  }
}

TEST(NewPageInfoTest, LongHostileHeaderIsHandled) {
  std::string header;
  for (int i = 0; i < 200000; ++i) header += "1-";
  header += "2/9";
  PageInfo info = NewPageInfo(header, "", 0);
  EXPECT_EQ(info.End, 2);
  EXPECT_EQ(info.Total, 9);
  // None of these 1048576 dashes has a digit before it, so each is rejected on sight and the total
  // stays 0.
  EXPECT_EQ(NewPageInfo(std::string(1 << 20, '-'), "", 0).Total, 0);
}

// ------------------------------------------------------------ paging state

// A list operation's parameter record that accepts both schemes.
struct FakeRequest : RequestParamsWithPagination, RequestParamsWithSeek {
  // One override answers for both parameter interfaces, so either scheme can fill this record.
  void SetPerPage(int64_t n) override { per_page = n; }
  void SetPage(int64_t n) override { page = n; }
  void SetStartingAfter(std::string id) override { starting_after = std::move(id); }
  // -1 marks a setter that was not called, which lets a test see that cursor paging left the page
  // number alone.
  int64_t page = -1;
  int64_t per_page = -1;
  std::optional<std::string> starting_after;
};
// This record and the next each lack one scheme's setters, so the cast inside PaginateRequest
// yields null and the process aborts.
struct PagedOnlyRequest : RequestParamsWithPagination {
  void SetPerPage(int64_t) override {}
  void SetPage(int64_t) override {}
};
struct SeekOnlyRequest : RequestParamsWithSeek {
  void SetPerPage(int64_t) override {}
  void SetStartingAfter(std::string) override {}
};

TEST(PaginationParamsTest, PageSizeZeroOrLessMeansTen) {
  // The fallback is 10, not the 25 that a walk itself asks for.
  for (int64_t asked : {int64_t{0}, int64_t{-5}}) {
    EXPECT_EQ(NewSeekParams(asked)->PerPage, 10);
    EXPECT_EQ(NewPagedParams(asked)->PerPage, 10);
  }
  EXPECT_EQ(NewSeekParams(25)->PerPage, 25);
  auto paged = NewPagedParams(25);
  EXPECT_EQ(paged->GetPage(), 1);
  EXPECT_EQ(paged->GetPerPage(), 25);
  EXPECT_FALSE(NewSeekParams(25)->StartingAfter.has_value());
}

TEST(PaginationParamsTest, NumberedHasMoreRules) {
  struct Case {
    int64_t end, total;
    bool more;
  };
  // A 0 on either side means the number is absent and ends the walk, and so does an END beyond the
  // total, as in 70/60. Only 25/60 leaves something to fetch.
  const Case cases[] = {{25, 60, true}, {60, 60, false}, {100, 100, false}, {0, 60, false},
                        {25, 0, false}, {0, 0, false},   {70, 60, false}};
  for (const Case& c : cases) {
    PagedParams params(3, 25);
    PageInfo info;
    info.End = c.end;
    info.Total = c.total;
    EXPECT_EQ(params.CheckHasMoreItems(info), c.more) << c.end << "/" << c.total;
    EXPECT_EQ(params.Page, 4) << "the page advances always";
  }
}

TEST(PaginationParamsTest, CursorHasMoreAndRequestFilling) {
  auto params = NewSeekParams(25);
  FakeRequest first;
  params->PaginateRequest(first);
  EXPECT_EQ(first.per_page, 25);
  EXPECT_FALSE(first.starting_after.has_value()) << "first request carries no cursor";

  // Another page is expected because 25 items fill a page of 25; the total of 60 plays no part in
  // this answer.
  EXPECT_TRUE(params->CheckHasMoreItems(NewPageInfo("items */60", "id-25", 25)));
  FakeRequest second;
  params->PaginateRequest(second);
  EXPECT_EQ(second.starting_after, "id-25");
  EXPECT_EQ(second.page, -1) << "cursor paging sets no page number";

  // A short page ends the walk; an empty cursor keeps the previous one.
  EXPECT_FALSE(params->CheckHasMoreItems(NewPageInfo("", "", 0)));
  EXPECT_EQ(params->StartingAfter, "id-25");

  PagedParams paged(2, 25);
  FakeRequest numbered;
  paged.PaginateRequest(numbered);
  EXPECT_EQ(numbered.page, 2);
  EXPECT_EQ(numbered.per_page, 25);
  EXPECT_FALSE(numbered.starting_after.has_value());
}

TEST(PaginationParamsDeathTest, RecordWithoutNeededSettersAborts) {
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which matters once threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SeekOnlyRequest seek_only;
  PagedOnlyRequest paged_only;
  // The pattern is matched against standard error, where ProgrammingError logs the name of the
  // absent setter before it aborts.
  EXPECT_DEATH(PagedParams(1, 25).PaginateRequest(seek_only), "SetPage");
  EXPECT_DEATH(NewSeekParams(25)->PaginateRequest(paged_only), "SetStartingAfter");
}

// ---------------------------------------------------------- scripted pager

// Everything observable in order: "header N", "item N", "notfound", "more?".
class EventLog {
 public:
  // Locked because "more?" is added on the producer thread while headers and items are added on
  // the thread that called Paginate.
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller can go through it without holding the lock.
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

struct SentRequest {
  int64_t page;
  int64_t per_page;
  std::optional<std::string> starting_after;
};

// Serves a list of items 1..n like the service: numbered or cursor paging,
// with Content-Range headers. Hooks change single fetches.
class ListPager : public Pager<int> {
 public:
  enum class Scheme { kNumbered, kCursor };
  // The hooks below are read without a lock, so set them before the walk starts. header_hook and
  // fail_hook run on the producer thread, item_hook and header_result on the thread that called
  // Paginate.
  ListPager(int n, Scheme scheme) : n_(n), scheme_(scheme) {}

  // Replaces the header of fetch number i (0-based); nullopt keeps it.
  std::function<std::optional<std::string>(int)> header_hook;
  // Fails fetch number i when it returns an error.
  std::function<Error(int)> fail_hook;
  // Called before the item with the given value is recorded (caller thread).
  std::function<void(int)> item_hook;
  // The result of each Header call, in order (default: success).
  std::function<Error(int64_t)> header_result;

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    asked_page_size_ = per_page;
    if (scheme_ == Scheme::kNumbered) return NewPagedParams(per_page);
    return NewSeekParams(per_page);
  }

  Result<Page<int>> FetchPage(PaginationParams& params) override {
    FakeRequest request;
    params.PaginateRequest(request);
    int index;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before fail_hook is asked, so a failed fetch counts as a request too: failing
      // index 29 leaves a count of 30.
      requests_.push_back({request.page, request.per_page, request.starting_after});
      index = static_cast<int>(requests_.size()) - 1;
    }
    if (fail_hook) {
      if (Error err = fail_hook(index)) return err;
    }
    int64_t start = 0;
    if (scheme_ == Scheme::kNumbered) {
      // With 60 items and pages of 25, page 3 starts at 50 and is cut off at 60. It holds items 51
      // to 60 and reports "items 50-60/60".
      start = (request.page - 1) * request.per_page;
    } else if (request.starting_after) {
      start = std::stoll(request.starting_after->substr(3));  // "id-K" follows item K
    }
    // A start beyond the list must give an empty page: 75 in a list of 60 would otherwise make the
    // length, end minus start, -15.
    start = std::min<int64_t>(start, n_);
    int64_t end = std::min<int64_t>(n_, start + request.per_page);
    Page<int> page;
    for (int64_t k = start; k < end; ++k) page.items.push_back(static_cast<int>(k + 1));
    std::string header = scheme_ == Scheme::kNumbered
                             ? "items " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                   std::to_string(n_)
                             : "items */" + std::to_string(n_);
    if (header_hook) {
      // Changes just what the header claims; the items, the cursor and the page length still
      // follow the real list.
      if (auto h = header_hook(index)) header = *h;
    }
    std::string cursor;
    // An empty page has no last item to name, so its cursor stays empty.
    if (scheme_ == Scheme::kCursor && end > start) cursor = "id-" + std::to_string(end);
    page.info = NewPageInfo(header, cursor, end - start);
    return page;
  }

  Error Header(int64_t total) override {
    log.Add("header " + std::to_string(total));
    return header_result ? header_result(total) : Error();
  }
  Error Item(int item) override {
    // Runs before the item is logged, so a hook that blocks here holds up the printing side with
    // the item still unrecorded.
    if (item_hook) item_hook(item);
    log.Add("item " + std::to_string(item));
    return {};
  }
  void NotFound() override { log.Add("notfound"); }

  std::vector<SentRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int RequestCount() const { return static_cast<int>(Requests().size()); }
  int64_t AskedPageSize() const { return asked_page_size_; }

  EventLog log;

 private:
  int n_;
  Scheme scheme_;
  int64_t asked_page_size_ = 0;  // written and read around a joined walk
  mutable std::mutex mu_;
  std::vector<SentRequest> requests_;
};

// Events of a walk that printed header `total` (when above 0) and items
// first..last, with "more?" after each item index listed in `asks_after`.
std::vector<std::string> Expected(int64_t total, int first, int last,
                                  std::vector<int> asks_after = {}, bool not_found = false) {
  // A `last` below `first` yields no items: an empty list, asked for as 1 to 0 with `not_found`
  // set, gives just "notfound". With `asks_after` {25, 50}, "more?" follows items 25 and 50.
  std::vector<std::string> out;
  if (total > 0) out.push_back("header " + std::to_string(total));
  for (int i = first; i <= last; ++i) {
    out.push_back("item " + std::to_string(i));
    for (int a : asks_after) {
      if (a == i) out.push_back("more?");
    }
  }
  if (not_found) out.push_back("notfound");
  return out;
}

// Runs Paginate on its own thread and fails the whole test binary if it
// does not return within a minute, so that a hang cannot stall the suite.
Error PaginateBounded(Pager<int>& pager, bool interactive) {
  auto done = std::make_shared<std::promise<Error>>();
  std::future<Error> result = done->get_future();
  std::thread walker(
      [&pager, interactive, done] { done->set_value(Paginate(pager, interactive)); });
  if (result.wait_for(seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "Paginate did not return within 60 seconds\n");
    // The stuck thread cannot be joined, and destroying it unjoined would call std::terminate.
    // _Exit leaves at once, without running destructors.
    std::_Exit(1);
  }
  walker.join();
  return result.get();
}

class PaginateTest : public ::testing::Test {
 protected:
  // TestingPrompt is process-wide and its callback refers to the test's pager, so it must not stay
  // set for the next test.
  void TearDown() override { TestingPrompt = nullptr; }
  // Answers the page questions from `answers`; each question is an event.
  static void AnswerMore(ListPager& pager, std::vector<bool> answers) {
    TestingPrompt = std::make_shared<testing::ScriptedPrompt>(std::move(answers),
                                                              [&pager] { pager.log.Add("more?"); });
  }
};

struct WalkCase {
  const char* name;
  ListPager::Scheme scheme;
  int n;
  int requests;
};

TEST_F(PaginateTest, WalksWholeListsInOrder) {
  using S = ListPager::Scheme;
  // The two schemes stop differently. Numbered paging of 50 items ends at page 2, whose END equals
  // the total. Cursor paging sees a second full page and needs a third, empty one to learn that
  // the list is over; 1000 items likewise take 40 full pages and one empty one.
  const WalkCase cases[] = {
      {"numbered 60", S::kNumbered, 60, 3},   {"numbered 50 (2x25)", S::kNumbered, 50, 2},
      {"numbered 25", S::kNumbered, 25, 1},   {"numbered 7", S::kNumbered, 7, 1},
      {"numbered empty", S::kNumbered, 0, 1}, {"cursor 50 (2x25)", S::kCursor, 50, 3},
      {"cursor 30", S::kCursor, 30, 2},       {"cursor 24", S::kCursor, 24, 1},
      {"cursor empty", S::kCursor, 0, 1},     {"cursor 1000", S::kCursor, 1000, 41},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListPager pager(c.n, c.scheme);
    EXPECT_FALSE(PaginateBounded(pager, /*interactive=*/false));
    EXPECT_EQ(pager.AskedPageSize(), 25);
    EXPECT_EQ(pager.RequestCount(), c.requests);
    EXPECT_EQ(pager.log.Get(), Expected(c.n, 1, c.n, {}, /*not_found=*/c.n == 0));
  }
}

TEST_F(PaginateTest, NumberedWalkSendsPagesOneToThree) {
  ListPager pager(60, ListPager::Scheme::kNumbered);
  ASSERT_FALSE(PaginateBounded(pager, false));
  auto requests = pager.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].page, i + 1);
    EXPECT_EQ(requests[i].per_page, 25);
    EXPECT_FALSE(requests[i].starting_after.has_value());
  }
}

TEST_F(PaginateTest, CursorWalkSendsCursorOfLastItem) {
  ListPager pager(50, ListPager::Scheme::kCursor);
  ASSERT_FALSE(PaginateBounded(pager, false));
  auto requests = pager.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].starting_after.has_value());
  EXPECT_EQ(requests[1].starting_after, "id-25");
  // Item 50 is the last one, yet its page was full, so its cursor is still sent.
  EXPECT_EQ(requests[2].starting_after, "id-50");
}

TEST_F(PaginateTest, MissingRangeHeader) {
  // Numbered paging stops after the page; nothing announced a total.
  ListPager numbered(60, ListPager::Scheme::kNumbered);
  // An empty header leaves END and total at 0, which numbered paging takes as no further page.
  numbered.header_hook = [](int) { return std::optional<std::string>(""); };
  ASSERT_FALSE(PaginateBounded(numbered, false));
  EXPECT_EQ(numbered.RequestCount(), 1);
  // "notfound" depends on the totals seen, not on the items, so it follows even though 25 items
  // were delivered.
  EXPECT_EQ(numbered.log.Get(), Expected(0, 1, 25, {}, /*not_found=*/true));

  // A cursor walk goes on while pages are full.
  ListPager cursor(60, ListPager::Scheme::kCursor);
  // Without a "*" this text goes to the numbered form, which finds no dash and leaves the total at
  // 0. The check of items against the total is then off, and pages of 25, 25 and 10 make three
  // requests.
  cursor.header_hook = [](int) { return std::optional<std::string>("bogus"); };
  ASSERT_FALSE(PaginateBounded(cursor, false));
  EXPECT_EQ(cursor.RequestCount(), 3);
  EXPECT_EQ(cursor.log.Get(), Expected(0, 1, 60, {}, /*not_found=*/true));
}

TEST_F(PaginateTest, NewTotalPrintsHeaderBeforeItsItems) {
  ListPager pager(60, ListPager::Scheme::kCursor);
  // The header is repeated when a total differs from the one shown just before. Going from 60 to
  // 61 and back therefore prints three headers, the last repeating the first.
  pager.header_hook = [](int i) {
    return std::optional<std::string>(i == 1 ? "items */61" : "items */60");
  };
  ASSERT_FALSE(PaginateBounded(pager, false));
  auto events = pager.log.Get();
  std::vector<std::string> want = Expected(60, 1, 25);
  want.push_back("header 61");
  for (int i = 26; i <= 50; ++i) want.push_back("item " + std::to_string(i));
  want.push_back("header 60");
  for (int i = 51; i <= 60; ++i) want.push_back("item " + std::to_string(i));
  EXPECT_EQ(events, want);
}

TEST_F(PaginateTest, MoreIsAskedAfterEachPageButTheLast) {
  ListPager pager(60, ListPager::Scheme::kNumbered);
  // Two answers suffice for three pages: the third page's END equals the total, so the walk ends
  // before a question could be asked.
  AnswerMore(pager, std::vector<bool>{true, true});
  ASSERT_FALSE(PaginateBounded(pager, /*interactive=*/true));
  EXPECT_EQ(pager.RequestCount(), 3);
  // The position of "more?" is fixed although another thread logs it: the producer waits until the
  // items of all pages handed over have been delivered before it asks.
  EXPECT_EQ(pager.log.Get(), Expected(60, 1, 60, {25, 50}));
}

TEST_F(PaginateTest, DecliningMoreStopsQuietly) {
  ListPager pager(60, ListPager::Scheme::kNumbered);
  AnswerMore(pager, std::vector<bool>{false});
  EXPECT_FALSE(PaginateBounded(pager, true)) << "declining is no failure";
  // On a refusal the producer finishes without posting an error, so the calling thread finds the
  // queue empty and returns success.
  EXPECT_EQ(pager.RequestCount(), 1);
  EXPECT_EQ(pager.log.Get(), Expected(60, 1, 25, {25}));
}

TEST_F(PaginateTest, NotInteractiveNeverAsks) {
  ListPager pager(60, ListPager::Scheme::kCursor);
  // If this answer were ever used, the walk would stop after one page; three requests show that it
  // was not.
  AnswerMore(pager, std::vector<bool>{false});
  ASSERT_FALSE(PaginateBounded(pager, false));
  EXPECT_EQ(pager.RequestCount(), 3);
  EXPECT_EQ(pager.log.Get(), Expected(60, 1, 60));
}

// The standard terminal prompt, fed through standard input: an empty answer
// means yes; "n" stops. Standard output is captured to see the question.
class StdioRedirect {
 public:
  // Create this before the walk and call Finish once afterwards, since Finish is what puts the
  // descriptors back. A file as input means that a read past its text meets the end of input
  // instead of blocking.
  explicit StdioRedirect(const std::string& input) {
    int in_fd = ::open(dir_.Write("in", input).c_str(), O_RDONLY | O_CLOEXEC);
    out_fd_ = ::open((dir_ / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(in_fd, 0);
    EXPECT_GE(out_fd_, 0);
    // Text buffered earlier must reach the real output first, or it would land in the captured
    // file.
    std::fflush(stdout);
    saved_in_ = ::dup(STDIN_FILENO);
    saved_out_ = ::dup(STDOUT_FILENO);
    ::dup2(in_fd, STDIN_FILENO);
    ::dup2(out_fd_, STDOUT_FILENO);
    ::close(in_fd);
  }
  // Restores standard input and output; returns what was written.
  std::string Finish() {
    // Flushed while standard output still points at the file, so that a question left in the
    // buffer is captured.
    std::fflush(stdout);
    ::dup2(saved_in_, STDIN_FILENO);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::close(saved_in_);
    ::close(saved_out_);
    // The duplicated descriptor shares its file offset with out_fd_, and writing has moved it to
    // the end. It is set back to the start before reading.
    std::string out;
    ::lseek(out_fd_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(out_fd_);
    return out;
  }

 private:
  testing::TempFolder dir_{"pager"};
  int out_fd_, saved_in_, saved_out_;
};

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(PaginateTest, TerminalMoreQuestionDefaultsToYes) {
  struct Case {
    const char* input;
    int requests;
    int questions;
  };
  // End of input differs from an empty line: with no input the question is written once and the
  // walk stops after one page, still without an error.
  const Case cases[] = {{"\n\n", 3, 2}, {"y\nY\n", 3, 2}, {"n\n", 1, 1}, {"", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input: " << ::testing::PrintToString(c.input));
    ListPager pager(60, ListPager::Scheme::kNumbered);
    StdioRedirect stdio(c.input);
    Error err = PaginateBounded(pager, true);
    // Restored before the checks below, so that their failure messages go to the real output.
    std::string out = stdio.Finish();
    EXPECT_FALSE(err);
    EXPECT_EQ(pager.RequestCount(), c.requests);
    // The label brings its own space on each side, hence the double space after the first question
    // mark.
    EXPECT_EQ(CountOf(out, "?  --More-- ? [Y/n] "), c.questions) << out;
  }
}

TEST_F(PaginateTest, FetchErrorIsReturnedUnchanged) {
  ListPager pager(60, ListPager::Scheme::kNumbered);
  pager.fail_hook = [](int i) { return i == 1 ? Error::New("Error! boom") : Error(); };
  Error err = PaginateBounded(pager, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Error! boom");
  EXPECT_EQ(pager.RequestCount(), 2);
  auto events = pager.log.Get();
  // At most the header and the 25 items of page 1. The count may be lower because a posted error
  // is taken ahead of a page still queued.
  EXPECT_LE(events.size(), 26u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "notfound"), 0);
}

TEST_F(PaginateTest, ExceptionInFetchBecomesTheError) {
  ListPager pager(60, ListPager::Scheme::kNumbered);
  // The return type is spelled out because it cannot be deduced from `return {}`.
  pager.fail_hook = [](int i) -> Error {
    // Thrown on the producer thread, where an uncaught exception would end the process; the
    // producer catches it and posts it as the walk's error.
    if (i == 1) throw std::runtime_error("bad body");
    return {};
  };
  Error err = PaginateBounded(pager, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Error! listing failed: bad body");
}

// Holds the printing thread inside Item until the producer has fetched
// `fetches` pages (bounded wait), so that pages pile up in the queue.
void HoldFirstItemUntil(ListPager& pager, int fetches) {
  pager.item_hook = [&pager, fetches](int item) {
    if (item != 1) return;
    // Waits up to 6000 times 10 ms, about a minute, then lets the item through anyway.
    // RequestCount takes the pager's lock, so polling it from this thread is sound.
    for (int i = 0; i < 6000 && pager.RequestCount() < fetches; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
}

TEST_F(PaginateTest, EarlyErrorWhilePagesAreQueued) {
  // Large enough that the list cannot run out first: a full walk would take 4001 requests.
  ListPager pager(100000, ListPager::Scheme::kCursor);
  HoldFirstItemUntil(pager, 27);  // page 1 printing, 25 queued, one waiting
  pager.fail_hook = [](int i) { return i == 29 ? Error::New("Error! page 30 failed") : Error(); };
  Error err = PaginateBounded(pager, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Error! page 30 failed");
  EXPECT_EQ(pager.RequestCount(), 30) << "no fetch after the failed one";
  // Whatever was printed is a prefix of the list, in order, whole pages.
  auto events = pager.log.Get();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "header 100000");
  int printed = static_cast<int>(events.size()) - 1;
  // The error is looked for between pages, not between items, so a page already taken from the
  // queue is delivered whole.
  EXPECT_EQ(printed % 25, 0);
  // The fetch with index 29 fails, so 29 pages of 25, or 725 items, are the most that can have
  // been printed.
  EXPECT_LE(printed, 29 * 25);
  // Comparing the whole log also rules out a "notfound" after the error.
  EXPECT_EQ(events, Expected(100000, 1, printed));
}

TEST_F(PaginateTest, HeaderFailingMidWalkStopsProducerAtFullQueue) {
  ListPager pager(100000, ListPager::Scheme::kCursor);
  HoldFirstItemUntil(pager, 27);
  pager.header_hook = [](int i) {
    // The second page announces a different total, which forces a second Header call, and
    // header_result makes that call fail.
    return std::optional<std::string>(i == 1 ? "items */100001" : "items */100000");
  };
  pager.header_result = [](int64_t total) {
    return total == 100001 ? Error::New("Error! changed") : Error();
  };
  Error err = PaginateBounded(pager, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Error! changed");
  // The producer was waiting on the full queue; freeing one slot may let it
  // fetch once more before it sees the walk was left.
  EXPECT_GE(pager.RequestCount(), 27);
  // Taking page 2 off the queue lets page 27 in and page 28 be fetched. By then 25 pages are
  // queued again, so page 28 waits until the walk is cancelled and no page 29 is requested.
  EXPECT_LE(pager.RequestCount(), 28);
  std::vector<std::string> want = Expected(100000, 1, 25);
  want.push_back("header 100001");
  EXPECT_EQ(pager.log.Get(), want) << "no item after the failed header";
}

// A lister whose item type carries per-page data (like a column width) and
// is move-only: items reach Item without copies or casts.
struct Row {
  std::unique_ptr<std::string> name;
  int width;
};

class RowPager : public Pager<Row> {
 public:
  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t n) override {
    return NewPagedParams(n);
  }
  Result<Page<Row>> FetchPage(PaginationParams& params) override {
    // A cast across to the other base of PagedParams. It throws for a paging state that does not
    // implement PageStateReader, such as SeekParams.
    auto& state = dynamic_cast<PageStateReader&>(params);
    Page<Row> page;
    int first = static_cast<int>((state.GetPage() - 1) * state.GetPerPage());
    // The list has 30 rows: page 1 takes 25, and page 2 starts at 25 and takes min(25, 5) = 5,
    // reporting "items 25-30/30".
    int count = std::min<int>(static_cast<int>(state.GetPerPage()), 30 - first);
    for (int i = 0; i < count; ++i) {
      std::string name(static_cast<size_t>(first + i + 1), 'x');
      width_ = std::max<int>(width_, static_cast<int>(name.size()));
      // The width so far is copied into the row, so Item on the other thread never has to read
      // width_, which later fetches may still change.
      page.items.push_back(Row{std::make_unique<std::string>(name), width_});
    }
    page.info = NewPageInfo(
        "items " + std::to_string(first) + "-" + std::to_string(first + count) + "/30", "", count);
    return page;
  }
  Error Header(int64_t) override { return {}; }
  Error Item(Row row) override {
    widths.push_back(row.width);
    names.push_back(*row.name);
    return {};
  }
  void NotFound() override {}

  std::vector<int> widths;
  std::vector<std::string> names;

 private:
  int width_ = 0;  // producer thread only
};

TEST_F(PaginateTest, ItemsCarryPerPageData) {
  RowPager pager;
  // Called directly because PaginateBounded accepts listers of int only.
  ASSERT_FALSE(Paginate(pager, false));
  ASSERT_EQ(pager.names.size(), 30u);
  // Each row keeps the width known when it was built: the first has 1, not the final maximum of
  // 30.
  EXPECT_EQ(pager.widths.front(), 1);
  EXPECT_EQ(pager.widths.back(), 30);
  EXPECT_EQ(pager.names[29], std::string(30, 'x'));
}

// A service whose answers stop advancing: serves the scripted pages in
// order, then the last one again and again.
class StuckPager : public Pager<int> {
 public:
  // The length is given apart from the range, so that an answer can contradict itself, such as an
  // empty page that claims to reach 50.
  struct Answer {
    std::string range;
    std::string cursor;
    int64_t length;
  };
  StuckPager(bool cursor, std::vector<Answer> answers)
      : cursor_(cursor), answers_(std::move(answers)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    if (cursor_) return NewSeekParams(per_page);
    return NewPagedParams(per_page);
  }
  Result<Page<int>> FetchPage(PaginationParams& params) override {
    FakeRequest request;
    params.PaginateRequest(request);
    // Bounds the test itself should the walk not stop.
    if (++requests > 100) return Error::New("still asking after 100 requests");
    // `requests` has already been raised, so request 1 reads index 0. With a single answer,
    // request 2 gives min(2, 1) - 1 = 0, the same answer again. The list of answers must not be
    // empty.
    const Answer& a = answers_[std::min<size_t>(requests, answers_.size()) - 1];
    Page<int> page;
    page.items.assign(static_cast<size_t>(a.length), requests);
    page.info = NewPageInfo(a.range, a.cursor, a.length);
    return page;
  }
  Error Header(int64_t) override { return {}; }
  Error Item(int) override { return {}; }
  void NotFound() override {}

  int requests = 0;  // producer thread; read after the walk

 private:
  bool cursor_;
  std::vector<Answer> answers_;
};

TEST_F(PaginateTest, WalkThatDoesNotAdvanceEndsWithAnError) {
  struct Case {
    const char* name;
    bool cursor;
    std::vector<StuckPager::Answer> answers;
    int requests;  // made before the walk ended
    bool fails;
  };
  // Numbered walks fail when END does not grow: a second 25 is not above the stored 25. In
  // "0-25/-5" no digit follows the slash, so nothing is read and the walk ends normally. Cursor
  // walks fail on a repeated cursor, or when 25 + 25 = 50 items exceed a total of 30. An empty
  // cursor is an error on a full page but not on the closing empty one.
  const Case cases[] = {
      {"numbered: END never moves", false, {{"items 0-25/100", "", 25}}, 2, true},
      {"numbered: END goes back",
       false,
       {{"items 0-25/100", "", 25}, {"items 25-50/100", "", 25}, {"items 0-25/100", "", 25}},
       3,
       true},
      {"numbered: an empty page that claims more",
       false,
       {{"items 0-25/100", "", 25}, {"items 25-50/100", "", 0}},
       2,
       true},
      {"numbered: a negative total reads as none and ends the walk",
       false,
       {{"items 0-25/-5", "", 25}},
       1,
       false},
      {"cursor: the same cursor again", true, {{"items */100", "id-1", 25}}, 2, true},
      {"cursor: a full page without a cursor", true, {{"items */100", "", 25}}, 1, true},
      {"cursor: cursors in a cycle",
       true,
       {{"items */100", "a", 25}, {"items */100", "b", 25}, {"items */100", "a", 25}},
       3,
       true},
      {"cursor: more items than the total",
       true,
       {{"items */30", "a", 25}, {"items */30", "b", 25}},
       2,
       true},
      {"cursor: a total that is a multiple of the page size",
       true,
       {{"items */50", "a", 25}, {"items */50", "b", 25}, {"items */50", "", 0}},
       3,
       false},
  };
  for (const Case& c : cases) {
    StuckPager pager(c.cursor, c.answers);
    Error err = PaginateBounded(pager, false);
    // The count shows that the walk ended at the first page giving it away, not at some later one
    // or at the lister's own limit of 100.
    EXPECT_EQ(pager.requests, c.requests) << c.name;
    if (c.fails) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Text(), kListNotAdvancing) << c.name;
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    }
  }
}

}  // namespace
}  // namespace ork
