// The `entries` group: the remote files of one bucket. The verbs here are
// thin: they read their options, call the entry operations of the transfer
// layer and print.
#include "cmd/entries.h"

#include "api/errors.h"
#include "api/format_json.h"
#include "cmd/lister.h"
#include "cmd/scope.h"
#include "transfer/entry_ops.h"
#include "transfer/local_files.h"
#include "transfer/source_file.h"
#include "util/redacted_url.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

struct EntriesCopyOptions {
  std::string labels;
  std::string metadata;
  int64_t timeout = 0;
  int64_t retry = transfer::DefaultRetry;
};
EntriesCopyOptions copy_options;

struct EntriesUpdateOptions {
  std::string labels;
  std::string metadata;
};
EntriesUpdateOptions update_options;

struct EntriesInfoOptions {
  std::string version;
};
EntriesInfoOptions info_options;

// The --labels and --metadata of copy and update: absent unless given.
struct LabelsAndMetadata {
  transfer::Labels labels;
  api::JsonValue metadata;
  bool any = false;
};

Result<LabelsAndMetadata> ReadLabelsAndMetadata(Command& cmd, const std::string& labels,
                                                const std::string& metadata) {
  LabelsAndMetadata out;
  if (cmd.FlagChanged("labels")) {
    out.labels = transfer::parseLabels(labels);
    out.any = true;
  }
  if (cmd.FlagChanged("metadata")) {
    auto parsed = transfer::parseMetadata(metadata);
    if (!parsed) return parsed.error();
    out.metadata = std::move(*parsed);
    out.any = true;
  }
  return out;
}

std::string JoinLabels(const std::optional<std::vector<std::string>>& labels) {
  std::string out;
  if (!labels) return out;
  for (size_t i = 0; i < labels->size(); ++i) {
    if (i) out += ", ";
    out += (*labels)[i];
  }
  return out;
}

/// The entry report: a blank line, "Entry Info:", the fields, a blank line.
void printEntryInfo(Command& cmd, const api::Entry& e) {
  std::string text = "\nEntry Info:\n";
  text += "  Path: " + OneLine(e.Path.value_or("")) + "\n";
  text += "  Id: " + OneLine(e.Entryid) + "\n";
  text += "  Last Modified: " + FormatOptionalTime(e.LastModified) + "\n";
  text += "  Content Size: " + std::to_string(e.ContentSize.value_or(0)) + "\n";
  text += "  Content Hash: " + OneLine(e.ContentHash.value_or("")) + "\n";
  text += "  Content Type: " + OneLine(e.ContentType.value_or("")) + "\n";
  text += "  Content Link: " + OneLine(e.ContentLink) + "\n";
  text += "  Labels: " + OneLine(JoinLabels(e.Labels)) + "\n";
  text += "  Metadata: " + OneLine(api::FormatJsonString(e.Metadata)) + "\n";
  text += "  Current Version: " + OneLine(e.CurrentVersionid) + "\n";
  // A signed URL is a credential (a live upload address): its query stays out.
  text += "  Signed URL: " + OneLine(RedactedUrl(e.SignedURL.value_or(""))) + "\n";
  text += "\n";
  cmd.Print(text);
}

/// The entries of a bucket, a page at a time as the entry operations fetch
/// them (cursor-paged, under the entry-list time limit).
class EntryLister final : public Lister<api::Entry> {
 public:
  EntryLister(const RunContext& ctx, std::string environmentID, std::string bucket_id)
      : Lister(ctx), EnvironmentID(std::move(environmentID)), BucketID(std::move(bucket_id)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t per_page) override {
    return NewSeekParams(per_page);
  }
  Result<Page<api::Entry>> FetchPage(PaginationParams& params) override {
    if (!Client) return NoClientError();
    const auto& client = Client;
    return transfer::FetchEntriesPage(*client, EnvironmentID, BucketID, params);
  }
  Error Item(api::Entry entry) override {
    Ctx.Printf("  %s %12lld %s\n", FormatOptionalTime(entry.LastModified).c_str(),
               static_cast<long long>(entry.ContentSize.value_or(0)),
               OneLine(entry.Path.value_or("")).c_str());
    return {};
  }
  void NotFound() override { Ctx.Println("No Entries found for current bucket."); }

  const std::string EnvironmentID;
  const std::string BucketID;

 protected:
  void PrintHeader(int64_t total) override {
    Ctx.Print(std::to_string(total) + " entries for current bucket (" + OneLine(BucketID) +
              "): \n");
  }
};

}  // namespace

transfer::Session NewEntrySession(Command& cmd) {
  transfer::Session s;
  s.cli = cli;
  s.environmentID = environmentID;
  s.bucketId = bucketId;
  s.out = cmd.OutOrStdout();
  s.verbose = verbose;
  return s;
}

Error entriesPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  return validateBucketAndEnvironment(cmd);
}

Error entriesCommandList(Command& cmd, const Args& /*args*/) {
  const RunContext ctx = CurrentContext(cmd);
  EntryLister lister(ctx, environmentID, bucketId);
  return Paginate(lister, interactive);
}

Error entriesCommandCopy(Command& cmd, const Args& args) {
  const std::string& local_path = args[0];
  // The path the entry is stored at, looked up by the same text.
  const std::string remote_path = transfer::CleanRemotePath(args[1]);
  if (remote_path.empty()) {
    return Error::New("Error! The remote path \"" + OneLine(args[1]) +
                      "\" names no file: give a path such as dir/name.txt");
  }
  auto timeout = GetTimeout(cmd);
  if (!timeout) return timeout.error();
  auto extra = ReadLabelsAndMetadata(cmd, copy_options.labels, copy_options.metadata);
  if (!extra) return extra.error();

  transfer::Session session = NewEntrySession(cmd);
  session.retry = static_cast<int>(std::clamp<int64_t>(copy_options.retry, 0, 1000));
  session.upload_timeout = *timeout;
  auto existing = transfer::getEntryByPath(session, remote_path, "", /*missing_is_error=*/false);
  if (!existing) return existing.error();
  auto file = transfer::SourceFile::Open(local_path);
  if (!file) return file.error();
  auto outcome = *existing ? transfer::updateEntry(session, **existing, remote_path, *file,
                                                   extra->labels, extra->metadata, dryRun)
                           : transfer::createEntry(session, remote_path, *file, extra->labels,
                                                   dryRun, extra->metadata);
  if (!outcome) return outcome.error();
  if (outcome->entry) printEntryInfo(cmd, *outcome->entry);
  return {};
}

Error entriesCommandUpdate(Command& cmd, const Args& args) {
  const std::string& remote_path = args[0];
  if (!cmd.FlagChanged("labels") && !cmd.FlagChanged("metadata")) {
    return Error::New("Nothing to update. Provide --labels or --metadata with update.");
  }
  auto extra = ReadLabelsAndMetadata(cmd, update_options.labels, update_options.metadata);
  if (!extra) return extra.error();
  api::EntryUpdate body;
  body.Labels = extra->labels;
  body.Metadata = extra->metadata;

  transfer::Session session = NewEntrySession(cmd);
  auto entry = transfer::getEntryByPath(session, remote_path, "", /*missing_is_error=*/true);
  if (!entry) return entry.error();
  if (dryRun) {
    cmd.Printf("Would Update Entry: %s\n", OneLine(remote_path).c_str());
    return {};
  }
  api::UpdateEntryEnvParams params;
  params.WithEnvironmentid(environmentID)
      .WithBucketid(bucketId)
      .WithEntryid((*entry)->Entryid)
      .WithEntry(std::move(body))
      .WithTimeout(transfer::TimeoutEntryCRUD);
  auto updated = cli->Entries.UpdateEntryEnv(params);
  if (!updated) return api::httpResponseError(updated.error());
  cmd.Printf("Updated Entry: %s\n", OneLine(updated->Payload.Path.value_or("")).c_str());
  printEntryInfo(cmd, updated->Payload);
  return {};
}

Error entriesCommandInfo(Command& cmd, const Args& args) {
  transfer::Session session = NewEntrySession(cmd);
  auto entry = transfer::getEntryByPath(session, args[0], info_options.version, true);
  if (!entry) return entry.error();
  printEntryInfo(cmd, **entry);
  return {};
}

Error entriesCommandDelete(Command& cmd, const Args& args) {
  transfer::Session session = NewEntrySession(cmd);
  auto entry = transfer::getEntryByPath(session, args[0], "", /*missing_is_error=*/true);
  if (!entry) return entry.error();
  return transfer::deleteEntry(session, (*entry)->Entryid, args[0], dryRun);
}

void AddEntriesCommands(Command& root) {
  Command& entries = root.AddCommand(NewCommand("entries", "Manage Entries for current bucket"));
  entries.persistent_pre_run = entriesPreRun;
  AddDryRunOption(entries.PersistentFlags());
  AddBucketOption(entries.PersistentFlags());
  AddEnvironmentOption(entries.PersistentFlags());

  AddVerb(entries, "list", "List Entries for current bucket", entriesCommandList);

  Command& copy =
      AddVerb(entries, "copy [local_path] [remote_path]",
              "Create Entry for current bucket from a local file", entriesCommandCopy, MinArgs(2));
  copy.Flags().String("labels", 'l', &copy_options.labels, "", "Comma separated list of labels.");
  copy.Flags().String("metadata", 'm', &copy_options.metadata, "",
                      "JSON metadata associated with this entry.");
  copy.Flags().Int64("timeout", 't', &copy_options.timeout, 0,
                     "Upload timeout in seconds (default is no timeout).");
  copy.Flags().Int64("retry", 0, &copy_options.retry, transfer::DefaultRetry,
                     "Number of times to retry syncing a file (default is 3).");

  Command& update = AddVerb(entries, "update [remote_path]", "Update Entry for current bucket",
                            entriesCommandUpdate, MinArgs(1));
  update.Flags().String("labels", 'l', &update_options.labels, "",
                        "Comma separated list of labels.");
  update.Flags().String("metadata", 'm', &update_options.metadata, "",
                        "JSON metadata associated with this entry.");

  Command& info = AddVerb(entries, "info [remote_path]", "Get Entry info from current bucket",
                          entriesCommandInfo, MinArgs(1));
  info.Flags().String("version", 'V', &info_options.version, "",
                      "Retrieve information for a specific entry version.");

  AddEntriesDownloadCommand(entries);

  AddVerb(entries, "delete [remote_path]", "Delete Entry from current bucket", entriesCommandDelete,
          MinArgs(1));

  AddEntriesSyncCommand(entries);
}

}  // namespace ork::cmd
