#include "cmd/release_info.h"

#include "api/errors.h"
#include "api/format_json.h"
#include "cmd/list_pager.h"
#include "cmd/release_entry_pager.h"
#include "cmd/release_pager.h"
#include "util/terminal_text.h"

namespace ork::cmd {

Result<api::Release> getRelease(const std::string& environment, const std::string& bucket,
                                const std::string& releaseId) {
  auto client = listClient(cli);
  if (!client) return client.error();
  api::GetReleaseEnvParams request;
  request.WithEnvironmentid(environment).WithBucketid(bucket).WithReleaseid(releaseId);
  auto response = (*client)->Releases.GetReleaseEnv(request);
  if (!response) return api::httpResponseError(response.error());
  return std::move(response->Payload);
}

Error printReleaseInfo(Command& cmd, const std::string& environment, const std::string& bucket,
                       const api::Release& release) {
  std::string text = "  Id: " + OneLine(release.Releaseid) + "\n";
  text += "  Created: " + formatOptionalTime(release.Created) + "\n";
  text += "  Badges: " + OneLine(formatBadges(release.Badges)) + "\n";
  text += "  Content Size: " + std::to_string(release.ContentSize.value_or(0)) + "\n";
  text += "  Content Hash: " + OneLine(release.ContentHash.value_or("")) + "\n";
  if (release.PromotedFromBucket && release.PromotedFromRelease) {
    text += "  Promoted From Bucket: " + OneLine(*release.PromotedFromBucket) + "\n";
    text += "  Promoted From Release: " + OneLine(*release.PromotedFromRelease) + "\n";
  }
  text += "  Notes: " + MultiLine(release.Notes.value_or("")) + "\n";
  text += "  Metadata: " + OneLine(api::FormatJsonString(release.Metadata)) + "\n";
  cmd.Print(text);

  ReleaseEntryPager entries(environment, bucket, release.Releaseid, cmd);
  if (Error err = Paginate(entries, interactive)) return err;
  cmd.Println("");
  return {};
}

}  // namespace ork::cmd
