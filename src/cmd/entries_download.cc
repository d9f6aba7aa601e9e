// `entries download`: one entry's content into a file or onto standard
// output, resumable, checked against the service's hash.
//
// The verb is a script around the transfer layer's fetch: the target is
// opened (transfer/download.h), the content status fetched, the resume
// decision taken (transfer::ContentFetch), the content fetched, and the
// whole checked against the hash and the size.
#include <unistd.h>

#include <chrono>
#include <utility>

#include "api/client.h"
#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "transfer/download.h"
#include "transfer/fetch.h"
#include "util/log.h"
#include "util/progress_scope.h"
#include "util/standard_streams.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

using transfer::ContentFetch;
using transfer::LocalFileState;
using transfer::ResumeAction;
using transfer::ResumeStep;
using transfer::Session;

bool ShowProgress(const RunContext& ctx, const std::string& target) {
  if (ctx.quiet || !ctx.stderr_terminal) return false;
  // Content going to the terminal itself would be torn by the line.
  return !(target == "-" && Streams().OutputIsTerminal());
}

Error validateHash(const RunContext& ctx, const std::string& expected, const std::string& actual) {
  if (ctx.interactive && ctx.verbose)
    ctx.Printf("Verifying hash %s\n\n", OneLine(expected).c_str());
  if (expected == actual) return {};
  return Error::New("Error! downloaded file did not match expected hash");
}

// The content status and what the download does with it: fails, verifies
// what is there, or fetches (from an offset).
struct Plan {
  transfer::ContentStatus status;
  ResumeAction action;
};

Result<Plan> compareLocalFile(const Session& s, const std::string& entry_id,
                              const std::string& version_id, const ContentFetch& fetch) {
  auto status = transfer::getContentStatus(s, entry_id, version_id, /*missing_is_error=*/false);
  if (!status) return status.error();
  ResumeAction action = fetch.Decide(*status);
  if (action.step == ResumeStep::kFail) return Error::New(action.reason);
  return Plan{**status, std::move(action)};  // no status is a failure
}

// `remote_path` names the entry on the progress line.
Error downloadEntry(const RunContext& ctx, const Session& s, const std::string& entry_id,
                    const std::string& remote_path, const EntriesDownloadOptions& options,
                    const std::string& target) {
  api::GetContentEnvParams params;
  params.WithEnvironmentid(s.environmentID).WithBucketid(s.bucketId).WithEntryid(entry_id);
  if (!options.version.empty()) params.WithVersionid(options.version);
  // The whole transfer's limit; without --timeout (zero) none at all.
  params.WithTimeout(std::chrono::seconds(options.timeout));

  auto fetch = transfer::createDownloadBuffer(ctx.out, target, options.resume, ctx.force);
  if (!fetch) return fetch.error();
  auto plan = compareLocalFile(s, entry_id, options.version, *fetch);
  if (!plan) return plan.error();
  const transfer::ContentStatus& status = plan->status;
  const ResumeAction& action = plan->action;
  // Only now, with content to replace it with, is a replaced file emptied.
  if (fetch->local().kind == LocalFileState::Kind::kReplaced) {
    if (Error err = transfer::ReplaceDownloadTarget(*fetch, target)) return err;
  }
  if (action.check_now) {
    if (Error err = validateHash(ctx, status.UploadHash, fetch->Sum())) return err;
  }

  if (action.step == ResumeStep::kFetch || action.step == ResumeStep::kFetchFrom) {
    ProgressScope scope(status.UploadLength, 0, ShowProgress(ctx, target));
    TransferProgress& progress = scope.progress();
    progress.Skipped(action.offset);  // the bytes the destination holds already
    progress.Started(remote_path);
    transfer::FetchHooks hooks;
    hooks.progress = &progress;
    hooks.continuing = [&ctx](int64_t offset) {
      if (ctx.interactive) {
        ctx.Printf("Continuing incomplete download from %lld\n",
                   static_cast<long long>(offset - 1));
      }
    };
    hooks.started_over = [&](const std::string& reason) {
      progress.Skipped(-action.offset);
      if (ctx.verbose) LogLine(reason);
    };
    if (Error err = fetch->Fetch(*s.cli, params, status, action, hooks)) return err;
  }

  if (Error err = fetch->Close()) return err;
  if (ctx.interactive) ctx.Printf("Downloaded %s\n", OneLine(target).c_str());
  if (Error err = validateHash(ctx, status.UploadHash, fetch->Sum())) return err;
  return fetch->CheckSize(status);
}

}  // namespace

Error entriesCommandDownload(RunContext& ctx, const EntriesDownloadOptions& options,
                             const Args& args) {
  const std::string target = options.output.empty() ? args.at(0) : options.output;
  if (ctx.json && target == "-") {
    return Error::New(
        "Error! --json cannot be used with --output - (the content is written to standard "
        "output).");
  }
  Session s = NewEntrySession(ctx);
  auto entry = transfer::getEntryByPath(s, args.at(0), options.version,
                                        /*missing_is_error=*/true);
  if (!entry) return entry.error();
  if (Error err = downloadEntry(ctx, s, (*entry)->Entryid, args.at(0), options, target)) return err;
  if (ctx.json) {
    PrintJson(ctx, JsonObject()
                       .String("action", "download")
                       .String("path", target)
                       .Raw("entry", EntryJson(**entry)));
  }
  return {};
}

void AddEntriesDownloadCommand(Command& entries) {
  AddVerb<EntriesDownloadOptions>(
      entries, "download [remote_path]", "Download Entry content from current bucket",
      entriesCommandDownload,
      [](OptionSet& f, EntriesDownloadOptions& o) {
        f.String("version", 'V', &o.version, "", "Download specific entry version.");
        f.String(
            "output", 'o', &o.output, "",
            "Writes to a specific filename rather than the remote one. Specify '-' for stdout.");
        f.Bool("continue", 'c', &o.resume, false, "Continue downloading a file.");
        f.Int64("timeout", 't', &o.timeout, 0,
                "Download timeout in seconds (default is no timeout).");
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));
}

}  // namespace ork::cmd
