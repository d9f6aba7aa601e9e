/*
 * Fetches one release and shows it, as a single line, as a block of labelled lines or as one JSON
 * object. The two detailed forms take a release record that the caller already holds and print its
 * own fields first; only then do they request its entries, through the same request builder and
 * the same lister. In the text forms, ids, badges, notes and metadata pass through OneLine or
 * MultiLine on their way to the output. Failures travel back as return values, so output written
 * before a failure stays visible.
 */
#include "cmd/release_info.h"

#include "api/errors.h"
#include "api/format_json.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

constexpr size_t kNotesShown = 50;

/// The entries of one release, numbered pages, with the request's time limit.
class ReleaseEntryLister final
    : public ServiceLister<api::GetReleaseEntriesEnvParams, api::Releaseentry> {
 public:
  // This class supplies only the service call and the printing; the request is moved into
  // ServiceLister together with the call that uses it.
  ReleaseEntryLister(const RunContext& ctx, api::GetReleaseEntriesEnvParams request)
      : ServiceLister(ctx, std::move(request), [](auto& client, auto& request) {
          return client.Releases.GetReleaseEntriesEnv(request);
        }) {}

  Error Item(api::Releaseentry entry) override {
    // A missing path prints as an empty one, so version "v1" without a path gives "  -   (version:
    // v1)".
    PrintReleaseEntryLine(ctx, entry.Path.value_or(""), entry.Versionid);
    return {};
  }
  /// Prints nothing: a release without entries shows no entry lines at all.
  void NotFound() override {}

 protected:
  void PrintHeader(int64_t /*total*/) override { PrintReleaseEntriesHeader(ctx); }
};

}  // namespace

Result<api::Release> getRelease(const RunContext& ctx, const std::string& release_id) {
  const api::NimbaraCli& client = ctx.Client();
  api::GetReleaseEnvParams request;
  request.WithEnvironmentid(ctx.environmentID).WithBucketid(ctx.bucketId).WithReleaseid(release_id);
  auto response = client.Releases.GetReleaseEnv(request);
  if (!response) return api::httpResponseError(response.error());
  // Moved, not copied: `response` is a local that ends with this return.
  return std::move(response->Payload);
}

std::string formatBadges(const std::optional<std::vector<api::Badge>>& badges) {
  std::string out;
  if (!badges) return out;
  // The comma goes in front of each badge but the first. A badge without a name keeps its place,
  // so "a", no name, "b" gives "a,,b".
  for (size_t i = 0; i < badges->size(); ++i) {
    if (i > 0) out += ',';
    out += (*badges)[i].Name.value_or("");
  }
  return out;
}

std::string FormatRelease(const api::Release& release) {
  // The notes are cut before OneLine sees them, so the limit counts bytes of the notes as
  // received, not of the printed text. Without badges their field is empty, which leaves three
  // spaces between ")" and the notes.
  return "  " + FormatOptionalTime(release.Created) + "  #" + std::to_string(release.Releasenum) +
         " (" + OneLine(release.Releaseid) + ")  " + OneLine(formatBadges(release.Badges)) + " " +
         OneLine(CutText(release.Notes.value_or(""), kNotesShown));
}

void PrintReleaseEntriesHeader(const RunContext& ctx) { ctx.Println("  Entries:"); }

void PrintReleaseEntryLine(const RunContext& ctx, std::string_view path, std::string_view version) {
  ctx.Print("  - " + OneLine(path) + "  (version: " + OneLine(version) + ")\n");
}

namespace {

api::GetReleaseEntriesEnvParams ReleaseEntriesRequest(const std::string& environment,
                                                      const std::string& bucket,
                                                      const api::Release& release,
                                                      std::chrono::seconds entries_limit) {
  api::GetReleaseEntriesEnvParams request;
  request.WithEnvironmentid(environment).WithBucketid(bucket).WithReleaseid(release.Releaseid);
  if (entries_limit.count() != 0) request.WithTimeout(entries_limit);
  return request;
}

}  // namespace

Error PrintReleaseJson(const RunContext& ctx, const std::string& environment,
                       const std::string& bucket, const api::Release& release,
                       std::chrono::seconds entries_limit, const std::string& lead,
                       const std::function<Result<std::string>()>& tail) {
  ReleaseEntryLister entries(ctx,
                             ReleaseEntriesRequest(environment, bucket, release, entries_limit));
  // The comma after `lead` is written only when there is a lead. Lead "\"n\":1" opens with
  // {"n":1,"release": while an empty lead opens with {"release": and no stray comma.
  JsonArrayWriter array(ctx.json_out,
                        "{" + lead + (lead.empty() ? "" : ",") +
                            "\"release\":" + api::FormatJsonString(release) + ",\"entries\":",
                        "}\n");
  if (Error err = PaginateJson<api::Releaseentry>(
          entries, array, [](const api::Releaseentry& e) { return api::FormatJsonString(e); })) {
    return err;
  }
  if (!tail) return array.End();
  auto more = tail();
  // Both outcomes of `tail` close the array and the object. If this write fails, its error is
  // returned in place of an error from `tail`; the latter is returned only when the closing text
  // went out.
  if (Error err = array.End(more ? *more + "}\n" : "}\n")) return err;
  return more ? Error() : more.error();
}

Error printReleaseInfo(const RunContext& ctx, const std::string& environment,
                       const std::string& bucket, const api::Release& release,
                       std::chrono::seconds entries_limit) {
  if (ctx.json) return PrintReleaseJson(ctx, environment, bucket, release, entries_limit);
  std::string text = "  Id: " + OneLine(release.Releaseid) + "\n";
  text += "  Created: " + FormatOptionalTime(release.Created) + "\n";
  text += "  Badges: " + OneLine(formatBadges(release.Badges)) + "\n";
  // A size the record does not carry prints as 0, the same as a size of zero.
  text += "  Content Size: " + std::to_string(release.ContentSize.value_or(0)) + "\n";
  text += "  Content Hash: " + OneLine(release.ContentHash.value_or("")) + "\n";
  if (release.PromotedFromBucket && release.PromotedFromRelease) {
    text += "  Promoted From Bucket: " + OneLine(*release.PromotedFromBucket) + "\n";
    text += "  Promoted From Release: " + OneLine(*release.PromotedFromRelease) + "\n";
  }
  text += "  Notes: " + MultiLine(release.Notes.value_or("")) + "\n";
  text += "  Metadata: " + OneLine(api::FormatJsonString(release.Metadata)) + "\n";
  // Printed before the listing starts, so the release's fields are already shown if the entries
  // can't be fetched.
  ctx.Print(text);

  ReleaseEntryLister entries(ctx,
                             ReleaseEntriesRequest(environment, bucket, release, entries_limit));
  if (Error err = Paginate(entries, ctx.interactive)) return err;
  ctx.Println("");
  return {};
}

}  // namespace ork::cmd
