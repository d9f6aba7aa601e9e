// The one route for diagnostics: plain lines on standard error, no time
// stamp or prefix, one whole write per line, safe from several threads, and
// aware of a status line on the terminal (it is cleared and redrawn around
// the line). Nothing else in the program writes to standard error, apart
// from the terminal prompts that read an answer there. Tests may redirect
// the lines with SetLogSink.
//
// An error can carry lines of its own for this route (DiagnosedError): the
// translation of a failed service call keeps its cause there instead of
// printing it, and whoever ends up with the error reports them once
// (ReportDiagnostics): the shell before the error's own text, the sync as
// each job fails.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ork {

/// Writes `line` and a line end to the log sink (standard error by default).
void LogLine(std::string_view line);

/// Replaces the sink; an empty function restores standard error.
void SetLogSink(std::function<void(std::string_view)> sink);

/// Logs "ork: programming error: <what>" and ends the process at once.
[[noreturn]] void ProgrammingError(std::string_view what);

/// An error with diagnostic lines for the log besides its text.
class DiagnosedError final : public ErrorValue {
 public:
  DiagnosedError(std::string text, std::vector<std::string> lines)
      : text_(std::move(text)), lines_(std::move(lines)) {}
  std::string Error() const override { return text_; }
  const std::vector<std::string>& lines() const { return lines_; }
  /// Logs the lines the first time it is called; later calls do nothing.
  void Report() const;

 private:
  std::string text_;
  std::vector<std::string> lines_;
  mutable std::atomic<bool> reported_{false};
};

/// Reports the diagnostic lines that `err` (or a cause it wraps) carries and
/// that were not reported yet.
void ReportDiagnostics(const Error& err);

}  // namespace ork
