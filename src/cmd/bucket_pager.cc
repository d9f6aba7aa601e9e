/*
 * Lists the buckets of one project in one environment. FetchPage requests a page and moves its
 * records out of the response, Item prints one line per bucket, and a failed request comes back as
 * an error instead of a page.
 */
#include "cmd/bucket_pager.h"

#include "api/errors.h"
#include "util/terminal_text.h"

namespace ork::cmd {

Error projectNotFoundError() { return Error::New("Error! project not found"); }

Result<Page<api::Bucket>> BucketPager::FetchPage(PaginationParams& params) {
  auto client = listClient(Client);
  if (!client) return client.error();
  api::ListBucketsByProjectEnvParams request;
  request.WithEnvironmentid(EnvironmentID).WithProjectguid(ProjectGuid);
  params.PaginateRequest(request);
  auto response = (*client)->Buckets.ListBucketsByProjectEnv(request);
  if (!response) {
    // A 404 is reported as a missing project; other failures keep the general response error.
    if (api::GetErrorStatusCode(response.error()) == 404) return projectNotFoundError();
    return api::httpResponseError(response.error());
  }
  Page<api::Bucket> page;
  page.Items = std::move(response->Payload);
  // The count comes from the page's own items, because the payload was moved from just above.
  page.Info = NewPageInfo(response->ContentRange, "", static_cast<int64_t>(page.Items.size()));
  return page;
}

void BucketPager::PrintHeader(int64_t /*total*/) {
  Cmd.Print("Buckets for project (" + OneLine(ProjectGuid) + ") in environment (" +
            OneLine(EnvironmentID) + "): \n");
}

Error BucketPager::Item(api::Bucket bucket) {
  // A bucket without a name still gets its line, with the name left blank before the ID.
  Cmd.Print(" - " + OneLine(bucket.Name.value_or("")) + " (" + OneLine(bucket.ID) + ")\n");
  return {};
}

void BucketPager::NotFound() { Cmd.Println("No buckets found for given project and environment."); }

}  // namespace ork::cmd
