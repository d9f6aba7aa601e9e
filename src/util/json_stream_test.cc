/*
 * Checks the exact text JsonArrayWriter produces and how PaginateJson streams a lister's items
 * through it. NumberPager serves small numbered pages, Number turns each item into a JSON object,
 * and the array writes to a StringWriter whose text the tests compare. Ending the array is the
 * caller's step, taken after a walk that succeeded, so a missing closing bracket tells an
 * unfinished list from a complete one.
 */
#include "util/json_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ork {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;

// A numbered list of `pages` pages of two items each; the page numbered
// `failing` (1-based; 0 for none) fails.
class NumberPager final : public Pager<int> {
 public:
  NumberPager(int pages, int failing) : pages_(pages), failing_(failing) {}
  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    return NewPagedParams(per_page);
  }
  Result<Page<int>> FetchPage(PaginationParams& params) override {
    // The reference cast throws on another paging type, so this relies on CreatePaginationParams
    // returning PagedParams.
    const auto& paged = dynamic_cast<const PagedParams&>(params);
    const int n = static_cast<int>(paged.Page);
    ++fetched;
    if (n == failing_) return Error::New("page " + std::to_string(n) + " failed");
    Page<int> page;
    if (n <= pages_) page.items = {2 * n - 1, 2 * n};
    const int total = 2 * pages_;
    const int end = std::min(2 * n, total);
    // Page 2 of 3 holds items 3 and 4 and reports "items 2-4/6": END 4 is below 6, so the walk
    // goes on, and page 3 with END 6 ends it. An empty list sends no range, which also ends the
    // walk.
    const std::string range = total == 0 ? std::string()
                                         : "items " + std::to_string(end - 2) + "-" +
                                               std::to_string(end) + "/" + std::to_string(total);
    page.info = NewPageInfo(range, "", static_cast<int64_t>(page.items.size()));
    return page;
  }
  Error Header(int64_t) override {
    ADD_FAILURE() << "the array has no header";
    return {};
  }
  Error Item(int) override {
    ADD_FAILURE() << "items go to the array, not to the lister";
    return {};
  }
  void NotFound() override { ADD_FAILURE() << "an empty array says it all"; }

  int fetched = 0;

 private:
  int pages_;
  int failing_;
};

std::string Number(const int& n) { return "{\"n\":" + std::to_string(n) + "}"; }

TEST(JsonArrayWriterTest, WritesCompleteArraysOnlyWhenEnded) {
  struct Case {
    std::vector<std::string> elements;
    bool end;
    std::string want;
  };
  // The line end after the opening bracket comes with the first element, so an empty array closes
  // as "[]". A comma is written ahead of the next element, so an array left open after 2 has none
  // trailing.
  const Case cases[] = {
      {{}, true, "[]\n"},
      {{"1"}, true, "[\n1\n]\n"},
      {{"1", "{\"a\":[]}", "\"x\""}, true, "[\n1,\n{\"a\":[]},\n\"x\"\n]\n"},
      {{}, false, "["},
      {{"1", "2"}, false, "[\n1,\n2"},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<StringWriter>();
    JsonArrayWriter array(out);
    ASSERT_FALSE(array.Begin());
    for (const std::string& e : c.elements) ASSERT_FALSE(array.Add(e));
    if (c.end) {
      ASSERT_FALSE(array.End());
    }
    EXPECT_EQ(out->str(), c.want);
  }
}

TEST(JsonArrayWriterTest, SitsInsideAnObject) {
  auto out = std::make_shared<StringWriter>();
  JsonArrayWriter array(out, "{\"release\":{},\"entries\":", "}\n");
  // No Begin here: the first Add writes the opening text itself.
  ASSERT_FALSE(array.Add("1"));
  // Text given to End is written in place of the constructor's closing text.
  ASSERT_FALSE(array.End("],\"badge\":null}\n"));
  EXPECT_EQ(out->str(), "{\"release\":{},\"entries\":[\n1\n]],\"badge\":null}\n");
  ASSERT_FALSE(array.End());  // once only
  EXPECT_EQ(out->str(), "{\"release\":{},\"entries\":[\n1\n]],\"badge\":null}\n");
}

TEST(PaginateJsonTest, StreamsEveryPageAndLeavesAFailedWalkOpen) {
  struct Case {
    const char* name;
    int pages;
    int failing;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"empty list", 0, 0, true, "[]\n"},
      {"three pages", 3, 0, true,
       "[\n{\"n\":1},\n{\"n\":2},\n{\"n\":3},\n{\"n\":4},\n{\"n\":5},\n{\"n\":6}\n]\n"},
      {"first page fails", 3, 1, false, "["},
      {"second page fails", 3, 2, false, "[\n{\"n\":1},\n{\"n\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<StringWriter>();
    NumberPager pager(c.pages, c.failing);
    JsonArrayWriter array(out);
    Error err = PaginateJson<int>(pager, array, Number);
    EXPECT_EQ(!err, c.ok) << err.Text();
    if (!err) {
      ASSERT_FALSE(array.End());
    }
    if (c.ok) {
      EXPECT_EQ(out->str(), c.want);
    } else {
      // A failed fetch is reported before pages still queued, so the pages
      // before it may or may not have been written: either way the array
      // stays open.
      EXPECT_THAT(out->str(), AnyOf(Eq("["), Eq(c.want)));
    }
    EXPECT_EQ(array.ended(), c.ok);
  }
}

// A failing writer (a closed standard output) ends the walk with its error.
class FailingWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    if (++writes > 2) return Error::New("write: broken");
    return data.size();
  }
  int writes = 0;
};

TEST(PaginateJsonTest, AWriteFailureEndsTheWalk) {
  auto out = std::make_shared<FailingWriter>();
  // Fifty pages exceed the 25 that may be queued, so the failure has to stop a producer that may
  // still be fetching or waiting for room.
  NumberPager pager(50, 0);
  JsonArrayWriter array(out);
  Error err = PaginateJson<int>(pager, array, Number);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write: broken");
  // Two writes succeed and the third fails; nothing may be written after it.
  EXPECT_EQ(out->writes, 3);
}

}  // namespace
}  // namespace ork
