// The progress of one run of a transfer verb (copy, download, sync, pull):
// its counters, the status line that draws them on standard error while the
// work runs, and the summary line once it is over. Whether anything is
// shown is the caller's choice (typically: standard error is a terminal and
// the run is not quiet); the counters run either way.
//
//   ProgressScope scope(total_bytes, files, show);
//   ... work, telling scope.progress() ...
//   scope.Stop();                  // the line erased; the destructor does it too
//   scope.Summary("3 added, ...");  // on standard error, when shown
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/status_line.h"
#include "util/transfer_progress.h"

namespace ork {

class ProgressScope {
 public:
  /// `total_bytes` and `files` as for TransferProgress; with `show` the
  /// status line starts now.
  ProgressScope(int64_t total_bytes, size_t files, bool show);
  ~ProgressScope() { Stop(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  TransferProgress& progress() { return progress_; }
  bool shown() const { return show_; }
  /// Erases the line; later calls do nothing.
  void Stop();
  /// The closing summary, a log line of its own, when the line was shown.
  void Summary(const std::string& line) const;

 private:
  TransferProgress progress_;
  const bool show_;
  std::optional<StatusLine> line_;
};

}  // namespace ork
