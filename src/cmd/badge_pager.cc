/*
 * Fetches a bucket's badges by the page and prints them as aligned lines. FetchPage turns a
 * response into rows that each hold a badge and a column width, and Item prints from the row
 * alone, without reading the pager's running width.
 */
#include "cmd/badge_pager.h"

#include "api/errors.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {
constexpr size_t kNameShown = 50;
}  // namespace

Result<Page<BadgeRow>> BadgePager::FetchPage(PaginationParams& params) {
  auto client = listClient(Client);
  if (!client) return client.error();
  api::ListBadgesEnvParams request;
  request.WithEnvironmentid(EnvironmentID).WithBucketid(BucketId);
  params.PaginateRequest(request);
  auto response = (*client)->Badges.ListBadgesEnv(request);
  if (!response) return api::httpResponseError(response.error());
  std::vector<api::Badge>& badges = response->Payload;
  for (const api::Badge& b : badges) {
    const size_t len = b.Name ? b.Name->size() : 0;
    // The width only grows: from 0, names of 5 and 12 bytes make it 12, and a later page whose
    // longest name has 8 keeps 12.
    if (len > static_cast<size_t>(maxBadgeLength)) maxBadgeLength = static_cast<int>(len);
  }
  Page<BadgeRow> page;
  page.Items.reserve(badges.size());
  // A second pass, so that every row gets the width of the whole page; it moves the badges away,
  // so measuring must come first.
  for (api::Badge& b : badges) page.Items.push_back(BadgeRow{std::move(b), maxBadgeLength});
  page.Info = NewPageInfo(response->ContentRange, "", static_cast<int64_t>(page.Items.size()));
  return page;
}

void BadgePager::PrintHeader(int64_t /*total*/) {
  Cmd.Print("Badges for current bucket (" + OneLine(BucketId) + "): \n");
}

Error BadgePager::Item(BadgeRow row) {
  const std::string name = OneLine(cutText(row.badge.Name.value_or(""), kNameShown));
  Cmd.Printf("  %s  %*s  (%s)\n", formatOptionalTime(row.badge.Created).c_str(), row.width,
             name.c_str(), OneLine(row.badge.Releaseid.value_or("")).c_str());
  return {};
}

void BadgePager::NotFound() { Cmd.Println("No Badges found for current bucket."); }

}  // namespace ork::cmd
