// A one-line status at the bottom of a terminal while long work runs (the
// progress of a download or a sync): drawn on standard error from a render
// callback, redrawn by a thread of its own at most a few times a second, and
// erased when stopped.
//
// While a status line is shown, every other write to the same terminal goes
// through a StatusLinePause: FdWriter (so StdoutWriter, StderrWriter and
// SyncWriter over them) and LogLine do that already. The pause clears the
// line, lets the write through and draws the line again after it, so output
// never tears the line and the line never sits in the middle of output.
//
//   StatusLine status([&] { return "12.0 MiB of 40.0 MiB"; }, StatusLine::OnStderr());
//   status.Start();
//   ... work; print as usual ...
//   status.Stop();   // erased; the destructor stops too
//
// Whether to show one at all is the caller's choice (typically: standard
// error is a terminal and the run is not quiet). While one is shown, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT erase it before they end the process as they
// would have (Ctrl-C: status 130 in the shell).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ork {

class StatusLine {
 public:
  /// Returns the line's text; called on the status line's thread, so it
  /// must be safe to call concurrently with the work (read atomics) and
  /// must not print. Control characters are shown escaped, and the text is
  /// cut to the terminal's width.
  using Render = std::function<std::string()>;

  struct Options {
    /// The terminal the line is drawn on.
    int fd = 2;
    /// Standard output shows on the same terminal: writes to it clear the
    /// line as well.
    bool stdout_shared = false;
    /// Least time between two draws of the thread; the first draw comes one
    /// interval after Start, so quick work shows nothing.
    std::chrono::milliseconds interval{200};
    /// Columns available; 0 asks the terminal (80 when it cannot tell).
    int width = 0;
  };
  /// Standard error, sharing it with standard output when that is a terminal.
  static Options OnStderr();

  StatusLine(Render render, Options options);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  /// Starts the thread and becomes the process's shown status line. Only
  /// one is shown at a time: Start while another is shown does nothing.
  void Start();
  /// Stops the thread and erases the line; the line is no longer shown.
  /// Later calls do nothing.
  void Stop();

  /// The columns the line may fill: Options::width, else the terminal's.
  int Width() const;

  /// Number of times the line was drawn by the thread (not counting the
  /// redraws after paused writes).
  int Draws() const;

 private:
  friend class StatusLinePause;
  void Run();
  void DrawLocked(const std::string& text);
  void ClearLocked();
  void WriteLocked(std::string_view bytes) const;

  Render render_;
  Options options_;
  std::thread thread_;
  std::condition_variable wake_;
  // The fields below are guarded by the process-wide terminal lock.
  bool started_ = false;
  bool stopping_ = false;
  bool shown_ = false;         // the line is on the screen now
  bool at_line_start_ = true;  // the cursor is at the start of a line
  std::string text_;           // what the line shows when drawn
  int draws_ = 0;
};

/// Put around a write to descriptor `fd` of exactly `data`: when a status
/// line is shown on the terminal that `fd` reaches, it is cleared while the
/// write runs and drawn again after it (once the output is back at the start
/// of a line). Writes to that terminal from several threads are serialised
/// while a status line is shown. Costs one atomic load when none is.
class StatusLinePause {
 public:
  StatusLinePause(int fd, std::string_view data);
  ~StatusLinePause();
  StatusLinePause(const StatusLinePause&) = delete;
  StatusLinePause& operator=(const StatusLinePause&) = delete;

 private:
  StatusLine* line_ = nullptr;  // set while the terminal lock is held
  bool ends_line_ = false;
  bool empty_ = true;
};

}  // namespace ork
