/*
 * Lists a release's entries from the service and prints them one per line. FetchPage builds a
 * fresh request for each page, lets the paging state fill in its position and turns the reply into
 * a Page; the two free print functions also serve the dry-run lister.
 */
#include "cmd/release_entry_pager.h"

#include "api/errors.h"
#include "cli/helpers.h"
#include "util/terminal_text.h"

namespace ork::cmd {

void printReleaseEntriesHeader(cli::Command& cmd) { cmd.Println("  Entries:"); }

void printReleaseEntryLine(cli::Command& cmd, std::string_view path, std::string_view version) {
  cmd.Print("  - " + OneLine(path) + "  (version: " + OneLine(version) + ")\n");
}

Result<Page<api::Releaseentry>> ReleaseEntryPager::FetchPage(PaginationParams& params) {
  auto client = listClient(Client);
  if (!client) return client.error();
  api::GetReleaseEntriesEnvParams request;
  request.WithEnvironmentid(EnvironmentID).WithBucketid(BucketId).WithReleaseid(ReleaseId);
  if (cli::HasTimeout(Cmd)) {
    auto timeout = cli::GetTimeout(Cmd);
    // A timeout that cannot be read ends the fetch before any request is sent.
    if (!timeout) return timeout.error();
    request.WithTimeout(*timeout);
  }
  params.PaginateRequest(request);
  auto response = (*client)->Releases.GetReleaseEntriesEnv(request);
  if (!response) return api::httpResponseError(response.error());
  Page<api::Releaseentry> page;
  page.Items = std::move(response->Payload);
  // Counted from page.Items, because the payload has just been moved from.
  page.Info = NewPageInfo(response->ContentRange, "", static_cast<int64_t>(page.Items.size()));
  return page;
}

Error ReleaseEntryPager::Item(api::Releaseentry entry) {
  printReleaseEntryLine(Cmd, entry.Path.value_or(""), entry.Versionid);
  return {};
}

}  // namespace ork::cmd
