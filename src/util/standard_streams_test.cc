/*
 * Checks that answers come from the real descriptor once and are then kept, and that fixed answers
 * replace and later restore the process's own. OutputTo swaps standard output around the first
 * questions; the same questions asked after it is gone must still give the old answers.
 */
#include "util/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

namespace ork {
namespace {

// Standard output pointed elsewhere while a case runs.
class OutputTo {
 public:
  explicit OutputTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    // Text already buffered must reach the old output before descriptor 1 changes.
    std::fflush(stdout);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
    } else {
      ::close(STDOUT_FILENO);
    }
  }
  ~OutputTo() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(StandardStreamsTest, AnswersComeFromTheDescriptorAsFirstFound) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    const char* what;
    int fd;  // -1: closed
    bool terminal;
    bool character_device;
  };
  const Case cases[] = {
      {"pipe", p[1], false, false},
      {"/dev/null", devnull, false, true},  // a character device, not a terminal
      {"terminal", slave, true, true},
      {"closed", -1, false, false},
  };
  for (const auto& c : cases) {
    bool terminal = false;
    bool device = false;
    // A fresh object for each case, since kept answers would carry over to the next.
    StandardStreams streams;
    {
      // Results are only stored inside this block and checked after it, because a failure message
      // printed here would go to the case's descriptor.
      OutputTo out(c.fd);
      terminal = streams.OutputIsTerminal();
      device = streams.OutputIsCharacterDevice();
    }
    EXPECT_EQ(terminal, c.terminal) << c.what;
    EXPECT_EQ(device, c.character_device) << c.what;
    // Kept for the run: the descriptor is not asked again.
    EXPECT_EQ(streams.OutputIsTerminal(), c.terminal) << c.what;
    EXPECT_EQ(streams.OutputIsCharacterDevice(), c.character_device) << c.what;
  }
  for (int fd : {p[0], p[1], devnull, master, slave}) ::close(fd);
}

TEST(StandardStreamsTest, FixedAnswersHoldWhileInstalled) {
  const StandardStreams* process = &Streams();
  {
    ScopedStandardStreams fixed({.input_terminal = true, .error_terminal = true});
    EXPECT_NE(&Streams(), process);
    EXPECT_TRUE(Streams().InputIsTerminal());
    EXPECT_FALSE(Streams().OutputIsTerminal());
    EXPECT_TRUE(Streams().ErrorIsTerminal());
    EXPECT_FALSE(Streams().OutputIsCharacterDevice());
    {
      // The inner flags replace all four answers rather than adding to the outer ones, so input is
      // no longer a terminal here.
      ScopedStandardStreams inner({.output_terminal = true});
      EXPECT_TRUE(Streams().OutputIsTerminal());
      EXPECT_FALSE(Streams().InputIsTerminal());
    }
    EXPECT_TRUE(Streams().InputIsTerminal());
  }
  EXPECT_EQ(&Streams(), process);
}

}  // namespace
}  // namespace ork
