/*
 * Checks, sends, previews and reports a new release of a bucket. Callers build a body from notes,
 * metadata and entry ids and wrap it in request parameters, which go either to
 * printReleaseDryRunInfo, which only prints, or to ReleaseCreate, which sends them.
 * CheckReleaseEntries can first verify the uploads, and fails with the same code 11 that
 * releasesIncompleteError recognises in the service's refusal. Once the create request has
 * succeeded, a later failure is reported without undoing the release.
 */
#include "cmd/release_create.h"

#include <algorithm>
#include <cctype>

#include "api/errors.h"
#include "api/format_json.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "util/printf.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

/// Service code of a release refused because content is missing or does
/// not match its entry.
constexpr int kIncompleteUpload = 11;

// Compares content hashes without regard to letter case, so "AB12" equals "ab12". The equal sizes
// make b[i] valid throughout the loop.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values other than EOF, which
    // a plain char can hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

/// Why an incomplete entry cannot be released.
std::string IncompleteEntryMessage(const transfer::Session& session, const api::Entry& entry) {
  const std::string id = OneLine(entry.Entryid);
  auto status = transfer::getContentStatus(session, entry.Entryid, entry.CurrentVersionid, true);
  // A failed read becomes this entry's message, not an error, so the caller can go on to the other
  // entries.
  if (!status) return "Entry " + id + ": " + OneLine(status.error().Text());
  // With no upload state the hash is empty, so an entry with a non-empty expected hash is reported
  // as a hash mismatch.
  const std::string uploaded = *status ? (*status)->UploadHash : std::string();
  // The entry is already known to be incomplete, so when the hashes agree the size is named as the
  // difference. An entry without an expected hash gets the hash message.
  if (entry.ContentHash && EqualFoldAscii(uploaded, *entry.ContentHash)) {
    return "Entry " + id + " content size does not match";
  }
  return "Entry " + id + " content hash does not match";
}

/// The entries a release would hold: a local list, paged like the
/// service's lists, no request.
class ReleaseEntryDryRunLister final : public Lister<api::Entry> {
 public:
  ReleaseEntryDryRunLister(const RunContext& ctx, std::vector<api::Entry> entries)
      : Lister(ctx), Entries(std::move(entries)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    return NewPagedParams(per_page);
  }
  /// Cuts the local list into the page that the paging state names.
  Result<Page<api::Entry>> FetchPage(PaginationParams& params) override {
    Page<api::Entry> page;
    const int64_t n = static_cast<int64_t>(Entries.size());
    // An empty list needs its own answer: below, start would become n - 1 = -1, an iterator before
    // the beginning.
    if (n == 0) {
      page.info = NewPageInfo("", "", 0);
      return page;
    }
    // The page number and size are read through this interface, so params without it cannot be
    // served.
    const auto* state = dynamic_cast<const PageStateReader*>(&params);
    if (!state) return Error::New("Error! listing failed: the local list needs numbered pages");
    const int64_t per_page = std::max<int64_t>(state->GetPerPage(), 1);
    const int64_t page_num = std::max<int64_t>(state->GetPage(), 1);
    // For 5 entries at 2 per page, page 2 gives start 2 and end 4, and page 3 gives start 4 and
    // end 5. Both bounds are capped by n, so the iterators stay inside the list for a page number
    // past the end.
    const int64_t start = std::min(n - 1, per_page * (page_num - 1));
    const int64_t end = std::min(n, start + per_page);
    page.items.assign(Entries.begin() + start, Entries.begin() + end);
    // The end is exclusive: the first page of 5 entries at 2 per page is "items 0-2/5".
    page.info = NewPageInfo(StringPrintf("items %lld-%lld/%lld", static_cast<long long>(start),
                                         static_cast<long long>(end), static_cast<long long>(n)),
                            "", end - start);
    return page;
  }
  /// "  - <path>  (version: <id>)", "known after creation" for no version.
  Error Item(api::Entry entry) override {
    PrintReleaseEntryLine(ctx, entry.Path.value_or(""),
                          entry.CurrentVersionid.empty() ? std::string("known after creation")
                                                         : entry.CurrentVersionid);
    return {};
  }
  // A dry run without entries prints nothing in their place.
  void NotFound() override {}

  /// Read on the fetching thread only; not changed during a walk.
  const std::vector<api::Entry> Entries;

 protected:
  void PrintHeader(int64_t /*total*/) override { PrintReleaseEntriesHeader(ctx); }
};

/// "Error! cannot create a release:\n  <details>" for the service's
/// incomplete-upload refusal (400, code 11); any other failure translated.
Error releasesIncompleteError(const Error& err) {
  // Both the typed 400 response and its code must match; a 400 with another code gets the general
  // translation.
  if (auto* refused = err.As<api::CreateReleaseEnvBadRequest>();
      refused && refused->Payload.Code == kIncompleteUpload) {
    std::string details;
    if (refused->Payload.Details) {
      for (const std::string& d : *refused->Payload.Details) {
        // The separator goes before each detail but the first, whose indent is already in the
        // message. OneLine keeps line breaks inside a detail from upsetting this layout.
        if (!details.empty()) details += "\n  ";
        details += OneLine(d);
      }
    }
    return Error::New("Error! cannot create a release:\n  " + details);
  }
  return api::httpResponseError(err);
}

}  // namespace

Result<api::ReleaseCreate> newReleaseCreate(const std::string& notes, const std::string& metadata,
                                            bool metadata_given) {
  api::ReleaseCreate body;
  body.Notes = notes;
  // An empty metadata option is still parsed. Without the option the field keeps its default, and
  // text that does not parse fails before a request exists.
  if (metadata_given) {
    auto value = transfer::parseMetadata(metadata);
    if (!value) return value.error();
    body.Metadata = std::move(*value);
  }
  return body;
}

std::vector<api::ReleaseentryCreate> ReleaseEntryCreates(const std::vector<api::Entry>& entries) {
  std::vector<api::ReleaseentryCreate> out;
  out.reserve(entries.size());
  for (const api::Entry& e : entries) {
    api::ReleaseentryCreate item;
    item.Entryid = e.Entryid;
    item.Versionid = e.CurrentVersionid;
    out.push_back(std::move(item));
  }
  return out;
}

api::CreateReleaseEnvParams NewCreateReleaseParams(const std::string& environment,
                                                   const std::string& bucket,
                                                   api::ReleaseCreate body,
                                                   std::chrono::seconds limit) {
  api::CreateReleaseEnvParams params;
  params.WithEnvironmentid(environment)
      .WithBucketid(bucket)
      .WithRelease(std::move(body))
      .WithTimeout(limit);
  return params;
}

// Goes through the whole list before failing, so one error names each incomplete entry. Complete
// entries cost no request here, while each incomplete one has its upload state read.
Result<std::vector<api::Entry>> CheckReleaseEntries(const transfer::Session& session,
                                                    std::vector<api::Entry> entries) {
  std::vector<api::Entry> complete;
  std::vector<std::string> problems;
  for (api::Entry& entry : entries) {
    if (entry.Complete) {
      complete.push_back(std::move(entry));
    } else {
      problems.push_back(IncompleteEntryMessage(session, entry));
    }
  }
  if (!problems.empty()) {
    // Built with the status and code of the service's own refusal, so both cases carry the same
    // numbers.
    return ork::Error(std::make_shared<api::DetailedError>(400, api::ErrorCode(kIncompleteUpload),
                                                           std::move(problems), ork::Error(),
                                                           api::Reason("", 400)));
  }
  return complete;
}

Error ReleaseCreate(const RunContext& ctx, const api::CreateReleaseEnvParams& params,
                    const std::string& badge, std::chrono::seconds entries_limit,
                    ReleaseMade* made) {
  const api::NimbaraCli& client = ctx.Client();
  auto created = client.Releases.CreateReleaseEnv(params);
  if (!created) return releasesIncompleteError(created.error());
  const api::Release& release = created->Payload;
  // Recorded before the later steps, so the caller knows of the release even if the badge fails.
  if (made) made->release = release;
  if (ctx.json) {
    // The badge's own outcome goes into this object: a declined move writes
    // no object of its own.
    RunContext badge_ctx = ctx;
    badge_ctx.json_out = nullptr;
    // Returns the badge as text starting with a comma, ready to follow other members of an object.
    // The text is empty when no badge was asked for or none was assigned. It is a lambda because
    // PrintReleaseJson takes it as a step to run, while the branch for `made` calls it directly.
    auto add_badge = [&]() -> Result<std::string> {
      if (badge.empty()) return std::string();
      std::optional<api::Badge> assigned;
      if (Error err = BadgeAdd(badge_ctx, badge, release.Releaseid, &assigned)) {
        return ork::Error::Make<BadgeAddError>(std::move(err));
      }
      if (made) made->badge = assigned;
      return assigned ? ",\"badge\":" + api::FormatJsonString(*assigned) : std::string();
    };
    if (made) {
      // Only the error is used; the member text is dropped because the caller writes its own
      // object.
      Error err = add_badge().error();
      // The release as it now is: the badge just assigned among its badges.
      if (made->badge) {
        // The release was copied before the badge was assigned, so its list lacks it. The list is
        // optional and must exist before push_back.
        if (!made->release->Badges) made->release->Badges.emplace();
        made->release->Badges->push_back(*made->badge);
      }
      return err;
    }
    return PrintReleaseJson(ctx, params.Environmentid, params.Bucketid, release, entries_limit,
                            "\"dry_run\":false", add_badge);
  }
  ctx.Print("\nCreated release (#" + std::to_string(release.Releasenum) + ") in bucket (" +
            OneLine(params.Bucketid) + ").\n");
  if (Error err =
          printReleaseInfo(ctx, params.Environmentid, params.Bucketid, release, entries_limit)) {
    return err;
  }
  if (!badge.empty()) {
    std::optional<api::Badge> assigned;
    if (Error err = BadgeAdd(ctx, badge, release.Releaseid, &assigned)) {
      return ork::Error::Make<BadgeAddError>(std::move(err));
    }
    // Stays empty after a declined move, although the function then returns success; callers must
    // look here to learn whether the badge was set.
    if (made) made->badge = std::move(assigned);
  }
  return {};
}

Error printReleaseDryRunInfo(const RunContext& ctx, const api::CreateReleaseEnvParams& params,
                             const std::vector<api::Entry>& entries) {
  // Parameters without a body are shown as an empty one.
  const api::ReleaseCreate body = params.Release.value_or(api::ReleaseCreate());
  if (ctx.json) {
    // The object is opened by the prefix, which ends at the entries member; the entries are then
    // added one at a time, and the suffix closes the object.
    JsonArrayWriter array(ctx.json_out,
                          "{" +
                              JsonObject()
                                  .Bool("dry_run", true)
                                  .String("bucket_id", params.Bucketid)
                                  .Record("release", body)
                                  .members() +
                              ",\"entries\":",
                          "}\n");
    for (const api::Entry& e : entries) {
      if (Error err = array.Add(EntryJson(e))) return err;
    }
    return array.End();
  }
  ctx.Print("Would create release in bucket (" + OneLine(params.Bucketid) + ").\n" +
            "  Notes: " + MultiLine(body.Notes.value_or("")) + "\n" +
            "  Metadata: " + OneLine(api::FormatJsonString(body.Metadata)) + "\n");
  // The local list goes through Paginate like any Lister, so paging needs no code of its own here.
  ReleaseEntryDryRunLister lister(ctx, entries);
  if (Error err = Paginate(lister, ctx.interactive)) return err;
  ctx.Println("");
  return {};
}

}  // namespace ork::cmd
