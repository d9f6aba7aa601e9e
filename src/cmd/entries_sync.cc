// `entries sync`: make the bucket mirror a local directory.
#include "cmd/entries.h"

namespace ork::cmd {
namespace {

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

}  // namespace

Error entriesCommandSync(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }

void addEntriesSyncCommand(Command& entries) {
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
  s.Int64("timeout", 't', &syncOptions.timeout, 0,
          "Upload timeout in seconds (default is no timeout).");
  s.Int64("retry", 0, &syncOptions.retry, 3,
          "Number of times to retry syncing a file (default is 3).");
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
