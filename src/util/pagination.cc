#include "util/pagination.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/integer.h"
#include "util/log.h"
#include "util/prompt.h"

namespace ork {

namespace {

constexpr char kMoreLabel[] = " --More-- ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits as a number; one that does not fit counts as 0.
int64_t DigitsToInt(std::string_view digits) {
  const ParsedInteger n = ReadInt64(digits, {.minus = false});
  return n ? n.value : 0;
}

size_t DigitRunEnd(std::string_view s, size_t from) {
  while (from < s.size() && IsDigit(s[from])) ++from;
  return from;
}

// "items START-END/TOTAL": the same result as an unanchored search for
// ".*(\d+)-(\d+)/(\d+)" whose "." does not cross a line end. The greedy
// leading part makes the last such shape of the first matching line count.
// Written out by hand because std::regex recurses per character and can
// exhaust the stack on a long header from the network.
void parsePagedRangeHeader(std::string_view header, PageInfo* info) {
  size_t line_start = 0;
  for (;;) {
    size_t line_end = header.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = header.size();
    std::string_view line = header.substr(line_start, line_end - line_start);
    for (size_t dash = line.size(); dash-- > 1;) {
      if (line[dash] != '-' || !IsDigit(line[dash - 1])) continue;
      size_t end_stop = DigitRunEnd(line, dash + 1);
      if (end_stop == dash + 1 || end_stop >= line.size() || line[end_stop] != '/') continue;
      size_t total_stop = DigitRunEnd(line, end_stop + 1);
      if (total_stop == end_stop + 1) continue;
      info->End = DigitsToInt(line.substr(dash + 1, end_stop - dash - 1));
      info->Total = DigitsToInt(line.substr(end_stop + 1, total_stop - end_stop - 1));
      return;
    }
    if (line_end >= header.size()) return;
    line_start = line_end + 1;
  }
}

// "items */TOTAL": the digits after the last "/" that is followed by a digit.
void parseSeekRangeHeader(std::string_view header, PageInfo* info) {
  for (size_t slash = header.size(); slash-- > 0;) {
    if (header[slash] != '/' || slash + 1 >= header.size() || !IsDigit(header[slash + 1])) {
      continue;
    }
    size_t stop = DigitRunEnd(header, slash + 1);
    info->Total = DigitsToInt(header.substr(slash + 1, stop - slash - 1));
    return;
  }
}

int64_t PageSizeOrDefault(int64_t per_page) { return per_page > 0 ? per_page : kDefaultPerPage; }

}  // namespace

PageInfo NewPageInfo(std::string_view content_range, std::string starting_after,
                     int64_t page_length) {
  PageInfo info;
  info.StartingAfter = std::move(starting_after);
  info.CurrentPageLength = page_length;
  if (content_range.empty()) return info;
  if (content_range.find('*') == std::string_view::npos) {
    parsePagedRangeHeader(content_range, &info);
  } else {
    parseSeekRangeHeader(content_range, &info);
  }
  return info;
}

const char kListNotAdvancing[] =
    "Error! The list from the service did not advance from one page to the next. Please retry "
    "this operation.";

bool PagedParams::CheckHasMoreItems(const PageInfo& info) {
  ++Page;
  return info.End != 0 && info.Total != 0 && info.End < info.Total;
}

Error PagedParams::CheckProgress(const PageInfo& info) {
  bool more = info.End != 0 && info.Total != 0 && info.End < info.Total;
  if (!more) return {};
  if (info.CurrentPageLength <= 0 || info.End <= last_end_) return Error::New(kListNotAdvancing);
  last_end_ = info.End;
  return {};
}

void PagedParams::PaginateRequest(RequestParamsWithPerPage& request) const {
  auto* paged = dynamic_cast<RequestParamsWithPagination*>(&request);
  if (paged == nullptr) {
    ProgrammingError(
        "numbered paging used on request parameters without SetPage "
        "(RequestParamsWithPagination)");
  }
  paged->SetPage(Page);
  paged->SetPerPage(PerPage);
}

bool SeekParams::CheckHasMoreItems(const PageInfo& info) {
  // An empty cursor means the lister gave none; keep the previous one.
  if (!info.StartingAfter.empty()) StartingAfter = info.StartingAfter;
  return info.CurrentPageLength == PerPage;
}

Error SeekParams::CheckProgress(const PageInfo& info) {
  items_ += info.CurrentPageLength;
  if (info.CurrentPageLength != PerPage) return {};  // the last page
  if (info.StartingAfter.empty() || !seen_.insert(info.StartingAfter).second ||
      (info.Total > 0 && items_ > info.Total)) {
    return Error::New(kListNotAdvancing);
  }
  return {};
}

void SeekParams::PaginateRequest(RequestParamsWithPerPage& request) const {
  auto* seek = dynamic_cast<RequestParamsWithSeek*>(&request);
  if (seek == nullptr) {
    ProgrammingError(
        "cursor paging used on request parameters without SetStartingAfter "
        "(RequestParamsWithSeek)");
  }
  seek->SetPerPage(PerPage);
  if (StartingAfter) seek->SetStartingAfter(*StartingAfter);
}

std::unique_ptr<PagedParams> NewPagedParams(int64_t per_page) {
  return std::make_unique<PagedParams>(1, PageSizeOrDefault(per_page));
}

std::unique_ptr<SeekParams> NewSeekParams(int64_t per_page) {
  return std::make_unique<SeekParams>(std::nullopt, PageSizeOrDefault(per_page));
}

namespace internal {
namespace {

struct PageEvent {
  int64_t total = 0;
  std::unique_ptr<ItemsBase> items;
};

// Everything the two threads share. Both hold a shared_ptr to it, so its
// lifetime never depends on which side finishes first.
struct WalkState {
  std::mutex mu;
  std::condition_variable cv;   // every change below is announced to both sides
  std::deque<PageEvent> pages;  // at most kPagesAhead, in fetch order
  std::optional<Error> error;   // a failed fetch; taken before queued pages
  bool ended = false;           // the producer has finished
  bool cancelled = false;       // the calling thread has left the walk
  int64_t pages_handed = 0;
  int64_t pages_done = 0;  // pages whose items the caller has handled
};

// Checked before every call into the lister and before every question.
bool Cancelled(WalkState& st) {
  std::lock_guard<std::mutex> lock(st.mu);
  return st.cancelled;
}

// Hands one page over; waits while kPagesAhead pages are queued.
bool PushPage(WalkState& st, int64_t total, std::unique_ptr<ItemsBase> items) {
  std::unique_lock<std::mutex> lock(st.mu);
  st.cv.wait(lock,
             [&] { return st.cancelled || st.pages.size() < static_cast<size_t>(kPagesAhead); });
  if (st.cancelled) return false;
  st.pages.push_back(PageEvent{total, std::move(items)});
  ++st.pages_handed;
  st.cv.notify_all();
  return true;
}

void PostError(WalkState& st, Error err) {
  std::lock_guard<std::mutex> lock(st.mu);
  if (!st.error) st.error = std::move(err);
  st.cv.notify_all();
}

// Asks " --More-- " once the caller has handled every page handed so far,
// so that the question follows the page's lines. True to go on.
bool AskMore(WalkState& st, const std::shared_ptr<PromptRunner>& substitute) {
  {
    std::unique_lock<std::mutex> lock(st.mu);
    st.cv.wait(lock, [&] { return st.cancelled || st.pages_done == st.pages_handed; });
    if (st.cancelled) return false;
  }
  std::shared_ptr<PromptRunner> prompt =
      substitute ? substitute : std::make_shared<ConfirmPrompt>(kMoreLabel, /*default_yes=*/true);
  return prompt->Run().ok();
}

void ProduceLoop(WalkState& st, Walker& walker, bool interactive,
                 const std::shared_ptr<PromptRunner>& substitute) {
  std::unique_ptr<PaginationParams> params;
  if (Cancelled(st)) return;
  params = walker.CreateParams(kPageSize);
  if (!params) ProgrammingError("CreatePaginationParams returned no paging state");
  for (;;) {
    std::unique_ptr<ItemsBase> items;
    std::optional<Result<PageInfo>> fetched;
    if (Cancelled(st)) return;
    fetched.emplace(walker.Fetch(*params, &items));
    if (!fetched->ok()) {
      PostError(st, fetched->error());
      return;
    }
    PageInfo info = std::move(fetched->value());
    if (Error err = params->CheckProgress(info)) {
      PostError(st, err);
      return;
    }
    if (!PushPage(st, info.Total, std::move(items))) return;
    if (!params->CheckHasMoreItems(info)) return;
    if (interactive && !AskMore(st, substitute)) return;
  }
}

void Produce(std::shared_ptr<WalkState> st, Walker* walker, bool interactive,
             std::shared_ptr<PromptRunner> substitute) {
  try {
    ProduceLoop(*st, *walker, interactive, substitute);
  } catch (const std::exception& e) {
    PostError(*st, Error::New(std::string("Error! listing failed: ") + e.what()));
  } catch (...) {
    PostError(*st, Error::New("Error! listing failed"));
  }
  std::lock_guard<std::mutex> lock(st->mu);
  st->ended = true;
  st->cv.notify_all();
}

// Stops and joins the producer when the walk is left, for any reason. The
// join is bounded: the cancel flag ends every queue wait at once and is
// checked before every fetch and every question; a fetch in progress ends
// within its request time limit; and the producer is never waiting for an
// answer to " --More-- " when the caller leaves early, because it asks only
// once the caller has handled every page handed over, and the caller then
// has nothing left that could fail. After the join nothing touches the
// lister, which the caller owns.
class ProducerStopper {
 public:
  ProducerStopper(std::shared_ptr<WalkState> st, std::thread& thread)
      : st_(std::move(st)), thread_(thread) {}
  ~ProducerStopper() {
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      st_->cancelled = true;
      st_->cv.notify_all();
    }
    thread_.join();
  }
  ProducerStopper(const ProducerStopper&) = delete;
  ProducerStopper& operator=(const ProducerStopper&) = delete;

 private:
  std::shared_ptr<WalkState> st_;
  std::thread& thread_;
};

}  // namespace

Error Run(Walker& walker, bool interactive) {
  auto st = std::make_shared<WalkState>();
  // Read once here: the producer never reads the process-wide value.
  std::shared_ptr<PromptRunner> substitute = TestingPrompt;
  std::thread producer;
  try {
    producer = std::thread(Produce, st, &walker, interactive, substitute);
  } catch (const std::system_error& e) {
    return Error::New(std::string("Error! could not start listing: ") + e.what());
  }
  int64_t last_total = 0;
  {
    ProducerStopper stopper(st, producer);
    for (;;) {
      PageEvent page;
      {
        std::unique_lock<std::mutex> lock(st->mu);
        st->cv.wait(lock, [&] { return st->error || !st->pages.empty() || st->ended; });
        if (st->error) return *st->error;
        if (st->pages.empty()) break;  // ended, every page handled
        page = std::move(st->pages.front());
        st->pages.pop_front();
        st->cv.notify_all();
      }
      if (page.total > 0 && page.total != last_total) {
        last_total = page.total;
        if (Error err = walker.Header(page.total)) return err;
      }
      if (page.items) {
        if (Error err = walker.Deliver(*page.items)) return err;
      }
      std::lock_guard<std::mutex> lock(st->mu);
      ++st->pages_done;
      st->cv.notify_all();
    }
  }
  if (last_total == 0) walker.NotFound();
  return {};
}

}  // namespace internal

}  // namespace ork
