// Log lines: plain lines on standard error, no time stamp or prefix.
// Tests may redirect them with SetLogSink.
#pragma once

#include <functional>
#include <string_view>

namespace ork {

/// Writes `line` and a line end to the log sink (standard error by default).
void LogLine(std::string_view line);

/// Replaces the sink; an empty function restores standard error.
void SetLogSink(std::function<void(std::string_view)> sink);

}  // namespace ork
