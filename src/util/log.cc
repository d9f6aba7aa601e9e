/*
 * Passes diagnostic lines to a replaceable sink or, when none is set, to standard error. One mutex
 * covers both the sink and the output, so replacing the sink waits for a line in progress.
 */
#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "util/status_line.h"

namespace ork {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void LogLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    // Runs with the mutex held, so a sink must not call LogLine or SetLogSink itself.
    Sink()(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  StatusLinePause pause(STDERR_FILENO, text);  // a status line on standard error stays whole
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void SetLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

void ProgrammingError(std::string_view what) {
  LogLine("ork: programming error: " + std::string(what));
  std::abort();
}

void DiagnosedError::Report() const {
  // The exchange lets one caller through, even when several threads report at once.
  if (reported_.exchange(true)) return;
  for (const std::string& line : lines_) LogLine(line);
}

void ReportDiagnostics(const Error& err) {
  if (auto* diagnosed = err.As<DiagnosedError>()) diagnosed->Report();
}

}  // namespace ork
