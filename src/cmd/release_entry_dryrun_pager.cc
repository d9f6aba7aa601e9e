/*
 * Feeds a list held in memory through the same paging interface that the service-backed listers
 * use. FetchPage cuts one slice per call and describes it with a range text and a count, and Item
 * prints the slice's entries through the line helper shared with ReleaseEntryPager.
 */
#include "cmd/release_entry_dryrun_pager.h"

#include <algorithm>

#include "cmd/release_entry_pager.h"

namespace ork::cmd {

Result<Page<api::Entry>> ReleaseEntryDryRunPager::FetchPage(PaginationParams& params) {
  Page<api::Entry> page;
  const int64_t n = static_cast<int64_t>(Entries.size());
  // An empty list must leave here: below, n - 1 would make the start -1.
  if (n == 0) {
    page.Info = NewPageInfo("", "", 0);
    return page;
  }
  const auto* state = dynamic_cast<const PageStateReader*>(&params);
  if (!state) return Error::New("Error! listing failed: the local list needs numbered pages");
  const int64_t perPage = std::max<int64_t>(state->GetPerPage(), 1);
  const int64_t pageNum = std::max<int64_t>(state->GetPage(), 1);
  // With 60 entries, 25 per page and page 3, start is 50 and end is 60, giving "items 50-60/60"
  // and a count of 10. Start is zero-based and end exclusive.
  const int64_t start = std::min(n - 1, perPage * (pageNum - 1));
  const int64_t end = std::min(n, start + perPage);
  page.Items.assign(Entries.begin() + start, Entries.begin() + end);
  page.Info = NewPageInfo(formatText("items %lld-%lld/%lld", static_cast<long long>(start),
                                     static_cast<long long>(end), static_cast<long long>(n)),
                          "", end - start);
  return page;
}

void ReleaseEntryDryRunPager::PrintHeader(int64_t /*total*/) { printReleaseEntriesHeader(Cmd); }

Error ReleaseEntryDryRunPager::Item(api::Entry entry) {
  printReleaseEntryLine(Cmd, entry.Path.value_or(""),
                        entry.CurrentVersionid.empty() ? std::string("known after creation")
                                                       : entry.CurrentVersionid);
  return {};
}

}  // namespace ork::cmd
