// The `badges` group: named pointers from a bucket to one of its releases.
#include "cmd/badges.h"

#include <algorithm>

#include "api/errors.h"
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "cmd/release_info.h"
#include "cmd/run_state.h"
#include "cmd/runner.h"
#include "cmd/scope.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

/// "latest" and "_latest" are reserved in any letter case.
Error checkBadgeNameLatest(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "latest" || lower == "_latest") {
    return Error::New("Error: '" + OneLine(lower) + "' is a reserved badge name.");
  }
  return {};
}

/// The badge of that name in the context's bucket; none (and no error) when
/// the service does not know it.
Result<std::optional<api::Badge>> getBadge(const RunContext& ctx, const std::string& name) {
  const api::NimbaraCli& client = ctx.Client();
  api::GetBadgeEnvParams request;
  request.WithEnvironmentid(ctx.environmentID).WithBucketid(ctx.bucketId).WithBadgename(name);
  auto response = client.Badges.GetBadgeEnv(request);
  if (response) return std::optional<api::Badge>(std::move(response->Payload));
  if (api::GetErrorStatusCode(response.error()) == 404) return std::optional<api::Badge>();
  return api::httpResponseError(response.error());
}

/// An ASCII letter or digit, "-" or "_" (whatever the locale).
bool IsBadgeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

/// The one-line form of the release a badge points to now, for the move and
/// remove questions.
Result<std::string> BadgeReleaseLine(const RunContext& ctx, const api::Badge& badge) {
  if (!badge.Releaseid || badge.Releaseid->empty()) return std::string("  (release not known)");
  auto release = getRelease(ctx, *badge.Releaseid);
  if (!release) return release.error();
  return FormatRelease(*release);
}

constexpr size_t kNameShown = 50;

/// One badge with the name column width as it was after its page was measured.
struct BadgeRow {
  api::Badge badge;
  int width = 0;
};

/// The badges of a bucket. The name column is as wide as the longest name
/// fetched so far; the width is measured on the fetching thread and travels
/// to the printing thread with each page's items.
class BadgeLister final : public Lister<BadgeRow> {
 public:
  explicit BadgeLister(const RunContext& ctx)
      : Lister(ctx), EnvironmentID(ctx.environmentID), BucketId(ctx.bucketId) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    return NewPagedParams(per_page);
  }
  /// Widens the name column for every longer name of the page.
  Result<Page<BadgeRow>> FetchPage(PaginationParams& params) override {
    const auto& client = Client;
    api::ListBadgesEnvParams request;
    request.WithEnvironmentid(EnvironmentID).WithBucketid(BucketId);
    params.PaginateRequest(request);
    auto response = client->Badges.ListBadgesEnv(request);
    if (!response) return api::httpResponseError(response.error());
    std::vector<api::Badge>& badges = response->Payload;
    for (const api::Badge& b : badges) {
      const size_t len = b.Name ? b.Name->size() : 0;
      if (len > static_cast<size_t>(width_)) width_ = static_cast<int>(len);
    }
    Page<BadgeRow> page;
    page.items.reserve(badges.size());
    for (api::Badge& b : badges) page.items.push_back(BadgeRow{std::move(b), width_});
    page.info = NewPageInfo(response->ContentRange, "", static_cast<int64_t>(page.items.size()));
    return page;
  }
  /// "  <created>  <name right-aligned to the width>  (<release id>)"; names
  /// longer than 50 bytes print cut, ending in "...".
  Error Item(BadgeRow row) override {
    const std::string name = OneLine(CutText(row.badge.Name.value_or(""), kNameShown));
    ctx.Printf("  %s  %*s  (%s)\n", FormatOptionalTime(row.badge.Created).c_str(), row.width,
               name.c_str(), OneLine(row.badge.Releaseid.value_or("")).c_str());
    return {};
  }
  void NotFound() override { ctx.Println("No Badges found for current bucket."); }

  const std::string EnvironmentID;
  const std::string BucketId;

 protected:
  void PrintHeader(int64_t /*total*/) override {
    ctx.Print("Badges for current bucket (" + OneLine(BucketId) + "): \n");
  }

 private:
  /// Written and read on the fetching thread only.
  int width_ = 0;
};

}  // namespace

Error validateBadgeName(const std::string& name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsBadgeNameChar)) {
    return Error::New(
        "Error: badge name contains invalid characters. Only letters, numbers, dash, and "
        "underscore are allowed.");
  }
  return checkBadgeNameLatest(name);
}

Error BadgeAdd(const RunContext& ctx, const std::string& name, const std::string& release_id,
               std::optional<api::Badge>* assigned) {
  const api::NimbaraCli& client = ctx.Client();
  auto existing = getBadge(ctx, name);
  if (!existing) return existing.error();
  if (*existing && ctx.interactive) {
    auto current = BadgeReleaseLine(ctx, **existing);
    if (!current) return current.error();
    if (!Confirm(
            ctx, "Continue?",
            "This badge already exists and will be moved from this release:\n" + *current + "\n")) {
      return {};
    }
  }
  api::BadgeAssign body;
  body.Name = name;
  body.Releaseid = release_id;
  api::UpdateBadgeEnvParams request;
  request.WithEnvironmentid(ctx.environmentID)
      .WithBucketid(ctx.bucketId)
      .WithBadge(std::move(body));
  auto response = client.Badges.UpdateBadgeEnv(request);
  if (!response) return api::httpResponseError(response.error());
  const api::Badge& badge = response->Payload;
  if (assigned) *assigned = badge;
  ctx.Print("\nAdded badge '" + OneLine(badge.Name.value_or("")) + "' to release (" +
            OneLine(badge.Releaseid.value_or("")) + ").\n");
  return {};
}

Error badgeCommandAdd(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  if (Error err = validateBadgeName(args.at(0))) return err;
  std::optional<api::Badge> assigned;
  if (Error err = BadgeAdd(ctx, args.at(0), args.at(1), &assigned)) return err;
  // A declined move has written {"canceled": true} already.
  if (ctx.json && assigned) PrintJson(ctx, JsonObject().Record("badge", *assigned));
  return {};
}

Error badgeCommandRemove(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  const std::string& name = args.at(0);
  if (Error err = validateBadgeName(name)) return err;
  const api::NimbaraCli& client = ctx.Client();
  auto badge = getBadge(ctx, name);
  if (!badge) return badge.error();
  if (!*badge) return Error::New("Error: badge does not exist.");
  auto current = BadgeReleaseLine(ctx, **badge);
  if (!current) return current.error();
  if (!Confirm(ctx, "Continue?",
               "You will remove the badge '" + OneLine(name) + "' from this release:\n" + *current +
                   "\n")) {
    return {};
  }
  api::DeleteBadgeEnvParams request;
  request.WithEnvironmentid(ctx.environmentID).WithBucketid(ctx.bucketId).WithBadgename(name);
  auto response = client.Badges.DeleteBadgeEnv(request);
  if (!response) return api::httpResponseError(response.error());
  if (ctx.json) PrintJson(ctx, JsonObject().Record("badge", **badge).Bool("removed", true));
  ctx.Print("\nRemoved badge '" + OneLine(name) + "' from bucket (" + OneLine(ctx.bucketId) +
            ").\n");
  return {};
}

Error badgeCommandList(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  BadgeLister lister(ctx);
  return PaginateOrJson<BadgeRow>(
      ctx, lister, [](const BadgeRow& row) { return api::FormatJsonString(row.badge); });
}

void AddBadgesCommands(Command& root) {
  Command& badges = root.AddCommand(NewCommand("badges", "Manage badges for a release"));
  DeclareNeeds(badges, Needs::kBucket);
  AddBucketOption(badges.PersistentFlags());
  AddEnvironmentOption(badges.PersistentFlags());

  const BindFunc<NoOptions> json_only = [](OptionSet& f, NoOptions&) { AddJsonOption(f); };
  AddVerb<NoOptions>(badges, "add [badge_name] [release_id]", "Add a badge to a release",
                     badgeCommandAdd, json_only, MinArgs(2));

  AddVerb<NoOptions>(badges, "remove [badge_name]", "Remove a badge", badgeCommandRemove, json_only,
                     MinArgs(1));

  AddVerb<NoOptions>(badges, "list", "List badges in the current bucket", badgeCommandList,
                     json_only, MinArgs(0));
}

}  // namespace ork::cmd
