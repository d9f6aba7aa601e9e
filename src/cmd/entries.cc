// The `entries` group: the remote files of one bucket.
#include "cmd/entry_pager.h"
#include "cmd/root.h"
#include "cmd/scope.h"

namespace ork::cmd {
namespace {

struct EntriesCopyOptions {
  std::string labels;
  std::string metadata;
  int64_t timeout = 0;
  int64_t retry = 3;
};
EntriesCopyOptions copyOptions;

struct EntriesUpdateOptions {
  std::string labels;
  std::string metadata;
};
EntriesUpdateOptions updateOptions;

struct EntriesInfoOptions {
  std::string version;
};
EntriesInfoOptions infoOptions;

struct EntriesDownloadOptions {
  std::string version;
  std::string output;
  bool resume = false;  // --continue
  int64_t timeout = 0;
};
EntriesDownloadOptions downloadOptions;

struct EntriesSyncOptions {
  bool deleteMissing = false;  // --delete
  std::string exclude;
  int64_t timeout = 0;
  int64_t retry = 3;
  bool release = false;
  std::string releaseNotes;
  std::string releaseMetadata;
  std::string badge;
};
EntriesSyncOptions syncOptions;

constexpr const char* kRetryHelp = "Number of times to retry syncing a file (default is 3).";
constexpr const char* kUploadTimeoutHelp = "Upload timeout in seconds (default is no timeout).";

}  // namespace

/// Pre-run of every `entries` command.
Error entriesPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  return validateBucketAndEnvironment(cmd);
}

// ENTRIES: command bodies.
Error entriesCommandList(Command& cmd, const Args& /*args*/) {
  EntryPager pager(environmentID, bucketId, cmd);
  return Paginate(pager, interactive);
}
Error entriesCommandCopy(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error entriesCommandUpdate(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error entriesCommandInfo(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error entriesCommandDownload(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error entriesCommandDelete(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error entriesCommandSync(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }

void addEntriesCommands(Command& root) {
  Command& entries = root.AddCommand(newCommand("entries", "Manage Entries for current bucket"));
  entries.persistent_pre_run = entriesPreRun;
  AddDryRunOption(entries.PersistentFlags());
  AddBucketOption(entries.PersistentFlags());
  AddEnvironmentOption(entries.PersistentFlags());

  addVerb(entries, "list", "List Entries for current bucket", entriesCommandList);

  Command& copy =
      addVerb(entries, "copy [local_path] [remote_path]",
              "Create Entry for current bucket from a local file", entriesCommandCopy, MinArgs(2));
  copy.Flags().String("labels", 'l', &copyOptions.labels, "", "Comma separated list of labels.");
  copy.Flags().String("metadata", 'm', &copyOptions.metadata, "",
                      "JSON metadata associated with this entry.");
  copy.Flags().Int64("timeout", 't', &copyOptions.timeout, 0, kUploadTimeoutHelp);
  copy.Flags().Int64("retry", 0, &copyOptions.retry, 3, kRetryHelp);

  Command& update = addVerb(entries, "update [remote_path]", "Update Entry for current bucket",
                            entriesCommandUpdate, MinArgs(1));
  update.Flags().String("labels", 'l', &updateOptions.labels, "",
                        "Comma separated list of labels.");
  update.Flags().String("metadata", 'm', &updateOptions.metadata, "",
                        "JSON metadata associated with this entry.");

  Command& info = addVerb(entries, "info [remote_path]", "Get Entry info from current bucket",
                          entriesCommandInfo, MinArgs(1));
  info.Flags().String("version", 'V', &infoOptions.version, "",
                      "Retrieve information for a specific entry version.");

  Command& download = entries.AddCommand(
      newCommand("download [remote_path]", "Download Entry content from current bucket"));
  download.args = MinArgs(1);
  download.run = entriesCommandDownload;
  download.Flags().String("version", 'V', &downloadOptions.version, "",
                          "Download specific entry version.");
  download.Flags().String(
      "output", 'o', &downloadOptions.output, "",
      "Writes to a specific filename rather than the remote one. Specify '-' for stdout.");
  download.Flags().Bool("continue", 'c', &downloadOptions.resume, false,
                        "Continue downloading a file.");
  download.Flags().Int64("timeout", 't', &downloadOptions.timeout, 0,
                         "Download timeout in seconds (default is no timeout).");

  addVerb(entries, "delete [remote_path]", "Delete Entry from current bucket", entriesCommandDelete,
          MinArgs(1));

  auto sync = std::make_unique<Command>(
      "sync [local_dir_path]", "Sync Entries from local directory for current bucket",
      "Sync Entries from local directory for current bucket.\n"
      "\t\t\tAutomatically creates, updates, and deletes entries\n"
      "\t\t\twithin the bucket to match the files in the local directory.");
  sync->args = MinArgs(1);
  sync->run = entriesCommandSync;
  OptionSet& s = sync->Flags();
  s.Bool("delete", 'd', &syncOptions.deleteMissing, false,
         "Entries that do not exist locally are deleted during sync.");
  s.String("exclude", 'e', &syncOptions.exclude, "",
           "Exclude files and folders matching this pattern.");
  s.Int64("timeout", 't', &syncOptions.timeout, 0, kUploadTimeoutHelp);
  s.Int64("retry", 0, &syncOptions.retry, 3, kRetryHelp);
  s.Bool("release", 'r', &syncOptions.release, false,
         "Creates a release containing the files that were synced.");
  s.String("release-notes", 'n', &syncOptions.releaseNotes, "",
           "If release flag is set, notes associated with the release.");
  s.String("release-metadata", 'm', &syncOptions.releaseMetadata, "",
           "If release flag is set, JSON metadata associated with this release.");
  s.String("badge", 0, &syncOptions.badge, "",
           "If release flag is set, badge to be assigned to the release");
  entries.AddCommand(std::move(sync));
}

}  // namespace ork::cmd
