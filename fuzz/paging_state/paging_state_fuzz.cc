// The paging state of a walk over a list, against a service that answers
// with the same few pages over and over.
//
// Input: one page per line, "CONTENT-RANGE<tab>CURSOR<tab>ITEMS"; the first
// byte sets the page size. Whatever those pages say, a walk over numbered
// pages and a walk by cursor both stop (done, or with the error of a list
// that does not advance) before they ask for the first page a second time,
// so that no answer makes the program ask the service for ever.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/pagination.h"

namespace ork::fuzz {
namespace {

std::vector<PageInfo> Pages(std::string_view text) {
  std::vector<PageInfo> pages;
  for (;;) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    const std::string_view range = line.substr(0, line.find('\t'));
    line.remove_prefix(std::min(line.size(), range.size() + 1));
    const std::string_view cursor = line.substr(0, line.find('\t'));
    line.remove_prefix(std::min(line.size(), cursor.size() + 1));
    int64_t items = 0;
    for (char c : line.substr(0, 4)) items = items * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    pages.push_back(NewPageInfo(range, std::string(cursor), items));
    if (nl == std::string_view::npos || pages.size() == 64) return pages;
    text.remove_prefix(nl + 1);
  }
}

// Walks `params` over the pages, cycling; returns the pages fetched.
size_t Walk(PaginationParams& params, const std::vector<PageInfo>& pages) {
  size_t fetched = 0;
  for (size_t i = 0; i < 2 * pages.size() + 2; ++i) {
    const PageInfo& info = pages[i % pages.size()];
    ++fetched;
    if (params.CheckProgress(info)) break;
    if (!params.CheckHasMoreItems(info)) break;
  }
  return fetched;
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(paging_state) {
  if (data.empty()) return;
  const int64_t per_page = static_cast<unsigned char>(data[0]) % 30;
  const auto pages = ork::fuzz::Pages(data.substr(1));
  if (pages.empty()) return;
  const size_t limit = pages.size() + 1;
  auto paged = ork::NewPagedParams(per_page);
  const size_t numbered = ork::fuzz::Walk(*paged, pages);
  FUZZ_CHECK(numbered <= limit, "numbered walk over " + std::to_string(pages.size()) +
                                    " repeating pages fetched " + std::to_string(numbered));
  auto seek = ork::NewSeekParams(per_page);
  const size_t by_cursor = ork::fuzz::Walk(*seek, pages);
  FUZZ_CHECK(by_cursor <= limit, "cursor walk over " + std::to_string(pages.size()) +
                                     " repeating pages fetched " + std::to_string(by_cursor));
}
