/*
 * Runs status lines against pipes instead of a terminal and compares the bytes that arrive.
 * PipeCapture collects them on a thread of its own, Redirect puts a pipe behind a standard
 * descriptor, and OptionsFor sets a fixed width and a short interval so that draws come quickly. A
 * typical case starts a line, waits for its first draw, writes through the program's writers and
 * stops the line. Finish() comes only after Stop(), since until then the line's thread may still
 * write to the pipe.
 */
#include "util/status_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "util/log.h"
#include "util/writer.h"

namespace ork {
namespace {

using namespace std::chrono_literals;

// Must match the erase sequence of the implementation, which is private to its own file.
constexpr std::string_view kClear = "\r\x1b[K";

// Collects what is written to a pipe; Finish() closes the write end and
// returns everything. A reader thread keeps the pipe from filling up.
class PipeCapture {
 public:
  PipeCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fds_[0], buf, sizeof buf);
        // End of file comes only once every copy of the write end is closed, so a Redirect still
        // alive would keep Finish() waiting in join().
        if (n <= 0) break;
        got_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~PipeCapture() { Finish(); }
  int fd() const { return fds_[1]; }
  std::string Finish() {
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
      // Marks the capture as finished, so the destructor or a second call skips the close and the
      // join.
      fds_[1] = -1;
      reader_.join();
      ::close(fds_[0]);
    }
    // Needs no lock: join() has already ended the thread that appends.
    return got_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string got_;
};

// Points a standard descriptor at a capture for the lifetime of the object.
class Redirect {
 public:
  Redirect(int fd, const PipeCapture& to) : fd_(fd), saved_(::dup(fd)) { ::dup2(to.fd(), fd); }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

StatusLine::Options OptionsFor(int fd, std::chrono::milliseconds interval = 5ms) {
  StatusLine::Options o;
  o.fd = fd;
  o.interval = interval;
  o.width = 80;
  return o;
}

// Bounded wait for the thread's first draw.
void WaitForDraw(const StatusLine& line) {
  // Up to 1000 sleeps of 5 ms, so at least five seconds pass before giving up. A failed ASSERT
  // returns from this helper only; the calling test goes on.
  for (int i = 0; i < 1000 && line.Draws() < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(line.Draws(), 1);
}

// The bytes of one draw: the text overwrites from column 0, and the erase removes what a longer
// earlier text left behind.
std::string Drawn(std::string_view text) { return "\r" + std::string(text) + "\x1b[K"; }

TEST(StatusLine, WritesToItsTerminalClearTheLineAndRedrawItAfter) {
  PipeCapture term;
  StatusLine line([] { return "3 of 9"; }, OptionsFor(term.fd()));
  line.Start();
  WaitForDraw(line);
  FdWriter out(term.fd());
  ASSERT_TRUE(out.Write("first\n").ok());
  ASSERT_TRUE(out.Write("second\n").ok());
  line.Stop();
  std::string got = term.Finish();

  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(got.rfind(Drawn("3 of 9"), 0), 0u) << got;  // drawn before anything else
  for (std::string_view msg : {"first\n", "second\n"}) {
    size_t at = got.find(msg);
    ASSERT_NE(at, std::string::npos) << got;
    // Cleared right before, drawn again right after.
    EXPECT_EQ(got.substr(at - kClear.size(), kClear.size()), kClear) << got;
    EXPECT_EQ(got.substr(at + msg.size(), Drawn("3 of 9").size()), Drawn("3 of 9")) << got;
  }
  // Erased at the end, and nothing drawn after that.
  ASSERT_GE(got.size(), kClear.size());
  EXPECT_EQ(got.substr(got.size() - kClear.size()), kClear) << got;
}

TEST(StatusLine, OutputEndingMidLineKeepsTheLineHiddenUntilTheLineEnds) {
  PipeCapture term;
  StatusLine line([] { return "busy"; }, OptionsFor(term.fd()));
  line.Start();
  WaitForDraw(line);
  FdWriter out(term.fd());
  ASSERT_TRUE(out.Write("Continue? ").ok());
  // Read after the write has marked the cursor as mid-line, so the count cannot move again until a
  // line end is written.
  int before = line.Draws();
  // Several intervals pass: the thread must not draw into the half line.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(line.Draws(), before);
  ASSERT_TRUE(out.Write("yes\n").ok());
  line.Stop();
  std::string got = term.Finish();
  // The second write finds the line already hidden and clears nothing, so the two halves meet with
  // no erase between them; its newline then brings the redraw.
  EXPECT_NE(got.find(std::string(kClear) + "Continue? yes\n" + Drawn("busy")), std::string::npos)
      << got;
}

TEST(StatusLine, ThreadDrawsAtMostOncePerInterval) {
  PipeCapture term;
  std::atomic<int> renders{0};
  StatusLine line(
      [&] {
        ++renders;
        return "n";
      },
      OptionsFor(term.fd(), 40ms));
  auto start = std::chrono::steady_clock::now();
  line.Start();
  std::this_thread::sleep_for(300ms);
  line.Stop();
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Uses the measured time, so a slow machine raises the bound too: 300 ms / 40 ms gives 7, and
  // the extra one makes 8.
  int bound = static_cast<int>(elapsed / 40ms) + 1;
  EXPECT_GE(line.Draws(), 1);
  EXPECT_LE(line.Draws(), bound);
  EXPECT_LE(renders.load(), bound);
}

TEST(StatusLine, StopErasesOnceAndLaterWritesPassUntouched) {
  PipeCapture term;
  StatusLine line([] { return "x"; }, OptionsFor(term.fd()));
  line.Start();
  WaitForDraw(line);
  line.Stop();
  line.Stop();
  FdWriter out(term.fd());
  ASSERT_TRUE(out.Write("after\n").ok());
  std::string got = term.Finish();
  ASSERT_GE(got.size(), kClear.size() + 6);
  EXPECT_EQ(got.substr(got.size() - 6), "after\n");
  EXPECT_EQ(got.substr(got.size() - 6 - kClear.size(), kClear.size()), kClear) << got;
  // A second Stop() that erased again would leave two clears side by side.
  EXPECT_EQ(got.find(std::string(kClear) + std::string(kClear)), std::string::npos) << got;
}

TEST(StatusLine, QuickWorkShowsNothing) {
  PipeCapture term;
  StatusLine line([] { return "x"; }, OptionsFor(term.fd(), 10s));
  line.Start();
  // Stop() wakes the thread out of its ten-second wait, and a line that was never drawn needs no
  // erase.
  line.Stop();
  EXPECT_EQ(term.Finish(), "");
  EXPECT_EQ(line.Draws(), 0);
}

TEST(StatusLine, TextIsEscapedAndCutToTheWidth) {
  struct Case {
    std::string text;
    int width;
    std::string shown;
  };
  // One column stays free, so width 10 shows 9 characters. The limit counts bytes: width 4 allows
  // 3, where one two-byte character fits and a second would need 4.
  const Case cases[] = {
      {"ab\x1b[2Jcd", 80, "ab\\x1b[2Jcd"},
      {"0123456789abcdef", 10, "012345678"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 4, "\xc3\xa9"},  // never cut inside a character
  };
  for (const Case& c : cases) {
    PipeCapture term;
    StatusLine::Options o = OptionsFor(term.fd());
    o.width = c.width;
    StatusLine line([&] { return c.text; }, o);
    line.Start();
    WaitForDraw(line);
    line.Stop();
    EXPECT_EQ(term.Finish().rfind(Drawn(c.shown), 0), 0u) << c.shown;
  }
}

TEST(StatusLine, LogLinesAndSharedStandardOutputClearTheLine) {
  PipeCapture term;
  std::string got;
  {
    Redirect err(STDERR_FILENO, term);
    Redirect out(STDOUT_FILENO, term);
    StatusLine::Options o = OptionsFor(STDERR_FILENO);
    // Without this flag a write to descriptor 1 would not pause the line, whose own descriptor is
    // 2.
    o.stdout_shared = true;
    StatusLine line([] { return "busy"; }, o);
    line.Start();
    WaitForDraw(line);
    LogLine("a log line");
    ASSERT_TRUE(StdoutWriter()->Write("an output line\n").ok());
    line.Stop();
  }
  got = term.Finish();
  for (std::string_view msg : {"a log line\n", "an output line\n"}) {
    EXPECT_NE(got.find(std::string(kClear) + std::string(msg) + Drawn("busy")), std::string::npos)
        << got;
  }
}

TEST(StatusLine, StandardOutputOnAnotherDeviceIsNotPaused) {
  PipeCapture term, other;
  {
    Redirect out(STDOUT_FILENO, other);
    // stdout_shared keeps its default of false, so the write below neither clears nor redraws the
    // line.
    StatusLine line([] { return "busy"; }, OptionsFor(term.fd()));
    line.Start();
    WaitForDraw(line);
    ASSERT_TRUE(StdoutWriter()->Write("data\n").ok());
    line.Stop();
  }
  EXPECT_EQ(other.Finish(), "data\n");
  EXPECT_EQ(term.Finish().find("data"), std::string::npos);
}

TEST(StatusLine, OnlyOneLineIsShownAtATime) {
  PipeCapture first, second;
  StatusLine a([] { return "a"; }, OptionsFor(first.fd()));
  StatusLine b([] { return "b"; }, OptionsFor(second.fd()));
  a.Start();
  b.Start();
  WaitForDraw(a);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(b.Draws(), 0);
  // b never got a thread, and since it is not the shown line, stopping it leaves a's line and the
  // signal handlers in place.
  b.Stop();
  a.Stop();
  EXPECT_EQ(second.Finish(), "");
}

}  // namespace
}  // namespace ork
