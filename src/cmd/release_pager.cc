/*
 * Lists a bucket's releases from the service, one summary line each. FetchPage sends a request for
 * the page the paging state names and passes the reply's range text on as page information; Item
 * prints each release through FormatRelease, which other commands can call on its own.
 */
#include "cmd/release_pager.h"

#include "api/errors.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {
constexpr size_t kNotesShown = 50;
}  // namespace

std::string formatBadges(const std::vector<api::Badge>& badges) {
  std::string out;
  // The comma depends on position and not on the name, so a nameless badge leaves an empty place,
  // as in "a,,b".
  for (size_t i = 0; i < badges.size(); ++i) {
    if (i > 0) out += ',';
    out += badges[i].Name.value_or("");
  }
  return out;
}

std::string formatBadges(const std::optional<std::vector<api::Badge>>& badges) {
  return badges ? formatBadges(*badges) : std::string();
}

std::string FormatRelease(const api::Release& release) {
  // Cutting comes before OneLine, so the limit applies to the stored notes.
  return "  " + formatOptionalTime(release.Created) + "  #" + std::to_string(release.Releasenum) +
         " (" + OneLine(release.Releaseid) + ")  " + OneLine(formatBadges(release.Badges)) + " " +
         OneLine(cutText(release.Notes.value_or(""), kNotesShown));
}

Result<Page<api::Release>> ReleasePager::FetchPage(PaginationParams& params) {
  auto client = listClient(Client);
  if (!client) return client.error();
  api::GetReleasesEnvParams request;
  request.WithEnvironmentid(EnvironmentID).WithBucketid(BucketId);
  params.PaginateRequest(request);
  auto response = (*client)->Releases.GetReleasesEnv(request);
  if (!response) return api::httpResponseError(response.error());
  Page<api::Release> page;
  page.Items = std::move(response->Payload);
  // The size is read after the move, from the page that now owns the items.
  page.Info = NewPageInfo(response->ContentRange, "", static_cast<int64_t>(page.Items.size()));
  return page;
}

void ReleasePager::PrintHeader(int64_t /*total*/) {
  Cmd.Print("Releases for current bucket (" + OneLine(BucketId) + "): \n");
}

Error ReleasePager::Item(api::Release release) {
  Cmd.Println(FormatRelease(release));
  return {};
}

void ReleasePager::NotFound() { Cmd.Println("No Releases found for current bucket."); }

}  // namespace ork::cmd
