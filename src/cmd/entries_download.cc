// `entries download`: one entry's content into a file or onto standard
// output, resumable, checked against the service's hash.
#include "cmd/entries.h"

namespace ork::cmd {
namespace {

struct EntriesDownloadOptions {
  std::string version;
  std::string output;
  bool resume = false;  // --continue
  int64_t timeout = 0;
};
EntriesDownloadOptions downloadOptions;

}  // namespace

Error entriesCommandDownload(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }

void addEntriesDownloadCommand(Command& entries) {
  Command& download =
      addVerb(entries, "download [remote_path]", "Download Entry content from current bucket",
              entriesCommandDownload, MinArgs(1));
  download.Flags().String("version", 'V', &downloadOptions.version, "",
                          "Download specific entry version.");
  download.Flags().String(
      "output", 'o', &downloadOptions.output, "",
      "Writes to a specific filename rather than the remote one. Specify '-' for stdout.");
  download.Flags().Bool("continue", 'c', &downloadOptions.resume, false,
                        "Continue downloading a file.");
  download.Flags().Int64("timeout", 't', &downloadOptions.timeout, 0,
                         "Download timeout in seconds (default is no timeout).");
}

}  // namespace ork::cmd
