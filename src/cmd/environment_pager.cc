/*
 * Fetches a project's environments page by page and prints a line for each. FetchPage puts the
 * project and the paging parameters into one request, then turns the response into a Page whose
 * cursor leads to the next one.
 */
#include "cmd/environment_pager.h"

#include "api/errors.h"
#include "util/terminal_text.h"

namespace ork::cmd {

Result<Page<api::Environment>> EnvironmentPager::FetchPage(PaginationParams& params) {
  auto client = listClient(Client);
  if (!client) return client.error();
  api::ListEnvironmentsByProjectParams request;
  request.WithProjectguid(ProjectID);
  params.PaginateRequest(request);
  auto response = (*client)->Environments.ListEnvironmentsByProject(request);
  if (!response) return api::httpResponseError(response.error());
  Page<api::Environment> page;
  page.Items = std::move(response->Payload);
  // The last item's ID is the cursor. It is read from page.Items because the payload has been
  // moved there, and an empty page has no back() to read.
  std::string cursor = page.Items.empty() ? "" : page.Items.back().ID;
  page.Info = NewPageInfo(response->ContentRange, std::move(cursor),
                          static_cast<int64_t>(page.Items.size()));
  return page;
}

void EnvironmentPager::PrintHeader(int64_t total) {
  Cmd.Print(std::to_string(total) + " environment(s) for current project (" + OneLine(ProjectID) +
            "): \n");
}

Error EnvironmentPager::Item(api::Environment environment) {
  Cmd.Print(" - " + OneLine(environment.Name.value_or("")) + " (" + OneLine(environment.ID) +
            ")\n");
  return {};
}

void EnvironmentPager::NotFound() { Cmd.Println("No Environments found for given project."); }

}  // namespace ork::cmd
