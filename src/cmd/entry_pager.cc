/*
 * Fetches a bucket's entries page by page and prints one row for each. FetchPage returns early
 * when no client can be had; otherwise the shared entry operations do the request.
 */
#include "cmd/entry_pager.h"

#include "transfer/entry_ops.h"
#include "util/terminal_text.h"

namespace ork::cmd {

Result<Page<api::Entry>> EntryPager::FetchPage(PaginationParams& params) {
  auto client = listClient(Client);
  if (!client) return client.error();
  return transfer::fetchEntriesPage(**client, EnvironmentID, BucketID, params);
}

void EntryPager::PrintHeader(int64_t total) {
  Cmd.Print(std::to_string(total) + " entries for current bucket (" + OneLine(BucketID) + "): \n");
}

Error EntryPager::Item(api::Entry entry) {
  // A missing size prints as 0 and a missing path as nothing, so incomplete entries still get a
  // row.
  Cmd.Printf("  %s %12lld %s\n", formatOptionalTime(entry.LastModified).c_str(),
             static_cast<long long>(entry.ContentSize.value_or(0)),
             OneLine(entry.Path.value_or("")).c_str());
  return {};
}

void EntryPager::NotFound() { Cmd.Println("No Entries found for current bucket."); }

}  // namespace ork::cmd
