/*
 * Runs whole list walks against scripted or computed pages and checks what the collector keeps and
 * which error it reports. Most tests go through ScriptedCollector, whose Fetch answers the n-th
 * request with the n-th scripted response and links pages by the last item's id. The walk calls
 * Fetch on its producer thread, so the recorded cursors are read only after the walk has returned.
 * The later tests use a bare collector to cover numbered pages and a failing fetch.
 */
#include "util/collecting_pager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ork {
namespace {

constexpr char kChanged[] =
    "Error! The state of the bucket changed unexpectedly. Please retry this operation.";

struct Entry {
  std::string id;
};
using EntryPtr = std::shared_ptr<const Entry>;

// One scripted response: its Content-Range header and how many items it holds.
struct Response {
  std::string range;
  int items;
};

// A collector over cursor paging whose responses come from a script; item
// ids continue across pages ("e1", "e2", ...). Records each cursor sent.
struct ScriptedCollector {
  // Fetch captures `this`, so the object must stay where it was built: a copy's Fetch would still
  // use the original's script and counters.
  explicit ScriptedCollector(std::vector<Response> script) : script(std::move(script)) {
    collector.CreatePaginationParamsFunc = [](int64_t n) { return NewSeekParams(n); };
    collector.Fetch = [this](PaginationParams& params) -> Result<Page<EntryPtr>> {
      auto& seek = dynamic_cast<SeekParams&>(params);
      cursors.push_back(seek.StartingAfter.value_or("-"));
      // The cursor is recorded first, so the count of cursors less one is the index of this
      // request; a request past the script's end becomes an error instead of an out-of-range read.
      size_t i = cursors.size() - 1;
      if (i >= this->script.size()) return Error::New("unexpected request");
      Page<EntryPtr> page;
      // `this->` is needed because plain `script` would name the constructor's parameter, which
      // the lambda does not capture.
      for (int k = 0; k < this->script[i].items; ++k) {
        page.items.push_back(std::make_shared<const Entry>(Entry{"e" + std::to_string(++next)}));
      }
      // The last id becomes the next cursor: after 25 items it is "e25", and the next page starts
      // at "e26". An empty page has no cursor to give.
      std::string cursor = page.items.empty() ? "" : page.items.back()->id;
      page.info =
          NewPageInfo(this->script[i].range, cursor, static_cast<int64_t>(page.items.size()));
      return page;
    };
  }
  std::vector<Response> script;
  std::vector<std::string> cursors;  // producer thread; read after the walk
  int next = 0;
  CollectingPager<EntryPtr> collector;
};

TEST(CollectingPagerTest, CollectsWholeListInOrder) {
  ScriptedCollector s({{"items */30", 25}, {"items */30", 5}});
  ASSERT_FALSE(s.collector.Collect());
  ASSERT_EQ(s.collector.Rows.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(s.collector.Rows[i]->id, "e" + std::to_string(i + 1));
  EXPECT_EQ(s.cursors, (std::vector<std::string>{"-", "e25"}));
}

// A total of 0 with no rows satisfies the count check, so an empty list is a success and not a
// changed bucket.
TEST(CollectingPagerTest, EmptyListCollectsNothing) {
  ScriptedCollector s({{"items */0", 0}});
  EXPECT_FALSE(s.collector.Collect());
  EXPECT_TRUE(s.collector.Rows.empty());
}

struct BadCase {
  const char* name;
  std::vector<Response> script;
  size_t rows_at_most;
  const char* want = kChanged;
};

// A changed total, more or fewer items than announced, or items with no
// total at all: each fails with the changed-bucket message (full pages past
// the total already stop the walk itself), and the rows
// never hold more than was announced nor anything that was not received.
TEST(CollectingPagerTest, InconsistentListsFail) {
  // In the first case the second total, 31, is refused while 25 rows are held. In the second, 29
  // rows do not equal 30. The third fails in the walk itself, hence its different message. Without
  // a total the limit stays 0, so the first item is already refused.
  const BadCase cases[] = {
      {"total changes", {{"items */30", 25}, {"items */31", 5}}, 25},
      {"fewer than announced", {{"items */30", 25}, {"items */30", 4}}, 29},
      {"more than announced",
       {{"items */30", 25}, {"items */30", 25}, {"items */30", 0}},
       30,
       kListNotAdvancing},
      {"items without total", {{"", 5}}, 0},
      {"announced but empty", {{"items */3", 0}}, 0},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCollector s(c.script);
    Error err = s.collector.Collect();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_LE(s.collector.Rows.size(), c.rows_at_most);
    for (const EntryPtr& row : s.collector.Rows) ASSERT_NE(row, nullptr);
  }
}

TEST(CollectingPagerTest, FewerItemsLeaveNoEmptyRowsEvenWithoutCollect) {
  ScriptedCollector s({{"items */30", 25}, {"items */30", 4}});
  // Calling Paginate directly skips the final comparison of 29 rows with the announced 30, which
  // only Collect makes.
  ASSERT_FALSE(Paginate(s.collector, false)) << "the walk itself cannot tell";
  EXPECT_EQ(s.collector.Rows.size(), 29u);
  EXPECT_EQ(s.collector.AnnouncedTotal(), 30);
  for (const EntryPtr& row : s.collector.Rows) ASSERT_NE(row, nullptr);
}

TEST(CollectingPagerTest, HugeAnnouncedTotalDoesNotAllocateIt) {
  // The total fits in int64_t, but reserving that many rows would throw. Header caps the room at
  // 256 MiB worth of elements, and Collect then fails because 2 rows are not the total.
  ScriptedCollector s({{"items */9000000000000000000", 2}});
  Error err = s.collector.Collect();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), kChanged);
  EXPECT_EQ(s.collector.Rows.size(), 2u);
}

TEST(CollectingPagerTest, DefaultsToNumberedPagesOfTwentyFive) {
  CollectingPager<int> collector;
  std::vector<std::pair<int64_t, int64_t>> asked;
  collector.Fetch = [&asked](PaginationParams& params) -> Result<Page<int>> {
    auto& state = dynamic_cast<PageStateReader&>(params);
    asked.emplace_back(state.GetPage(), state.GetPerPage());
    Page<int> page;
    // Pages count from 1: page 1 covers 0 up to 25, page 2 covers 25 up to 40 and so holds 15
    // items.
    int64_t first = (state.GetPage() - 1) * state.GetPerPage();
    int64_t end = std::min<int64_t>(first + state.GetPerPage(), 40);
    for (int64_t i = first; i < end; ++i) page.items.push_back(static_cast<int>(i));
    page.info = NewPageInfo("items " + std::to_string(first) + "-" + std::to_string(end) + "/40",
                            "", end - first);
    return page;
  };
  ASSERT_FALSE(collector.Collect());
  EXPECT_EQ(collector.Rows.size(), 40u);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{1, 25}, {2, 25}}));
  // A page size of 0 falls back to 10, so the 25 seen above was asked for by the walk.
  EXPECT_EQ(dynamic_cast<PagedParams*>(collector.CreatePaginationParams(0).get())->PerPage, 10);
}

TEST(CollectingPagerTest, FetchErrorIsReturned) {
  CollectingPager<int> collector;
  collector.Fetch = [](PaginationParams&) -> Result<Page<int>> { return Error::New("Error! x"); };
  Error err = collector.Collect();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Error! x");
}

}  // namespace
}  // namespace ork
