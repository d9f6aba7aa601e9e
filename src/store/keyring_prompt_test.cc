/*
 * Drives keyringPrompt over pipes and a pseudo-terminal, and InputAtEnd over one descriptor of
 * each kind it tells apart. Pipes serve where only the returned text and the written prompt
 * matter; the pseudo-terminal is needed for echo, which pipes do not have. The terminal test runs
 * the prompt in a thread, since it has to type while the prompt is waiting.
 */
#include "store/keyring_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace ork::store {
namespace {

// Runs keyringPrompt with `input` on a pipe; returns its result and what it
// wrote to the error descriptor.
Result<std::string> RunPrompt(const std::string& input, std::string* written) {
  int in[2];
  int err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(err), 0);
  // Nobody reads yet, so the input must fit into the pipe's buffer or this write would block.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closed before the prompt runs, so input without a newline ends instead of leaving the read
  // waiting.
  close(in[1]);
  Result<std::string> got =
      keyringPrompt("Enter passphrase to unlock /home/u/.ork/", in[0], err[1]);
  close(in[0]);
  // While this end stays open the loop below would never see the end of the pipe.
  close(err[1]);
  written->clear();
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) written->append(buf, n);
  close(err[0]);
  return got;
}

TEST(KeyringPrompt, ReadsOneTrimmedLine) {
  const std::string prompt = "Enter passphrase to unlock /home/u/.ork/: ";
  struct Case {
    std::string input;
    std::string want;
  };
  // The second case strips the space, tab and carriage return at the edges, keeps the inner blank
  // and ignores the next line. The last one shows that an empty line is a valid answer, unlike no
  // input at all.
  const Case cases[] = {
      {"secret\n", "secret"},
      {"  two words \t\r\nnext line\n", "two words"},
      {"no line end", "no line end"},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    std::string written;
    Result<std::string> got = RunPrompt(c.input, &written);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(written, prompt + "\n") << "the typed text is never echoed";
  }
}

TEST(KeyringPrompt, EndOfInputIsAnErrorAndStillEndsTheLine) {
  std::string written;
  Result<std::string> got = RunPrompt("", &written);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "reading the passphrase: end of input");
  EXPECT_EQ(written, "Enter passphrase to unlock /home/u/.ork/: \n");
}

// Reads what is available on `fd` within `ms` milliseconds.
std::string Drain(int fd, int ms) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  // The limit applies to each wait, not to the whole call: every chunk that arrives starts it
  // again.
  while (poll(&p, 1, ms) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(KeyringPrompt, TerminalEchoIsOffWhileTypingAndRestoredAfter) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // If echo were off already, the wait below would end before the prompt had switched anything.
  ASSERT_TRUE(before.c_lflag & ECHO);

  // Stands until the thread assigns its result; `got` may be read only after the join.
  Result<std::string> got = Error::New("not run");
  std::thread prompt([&] { got = keyringPrompt("Passphrase", slave, err[1]); });
  // Type only once echo is off (switching it off flushes pending input).
  bool echo_off = false;
  // Gives up after 5000 sleeps of a millisecond, so a prompt that leaves echo on fails the test
  // instead of hanging it.
  for (int i = 0; i < 5000 && !echo_off; ++i) {
    termios now;
    echo_off = tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO);
    if (!echo_off) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(echo_off);
  const std::string typed = " hunter2 \n";
  // What is written to the master arrives as typed input on the slave, and an echo would come back
  // on the master, where it is looked for below.
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  prompt.join();

  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "hunter2");
  EXPECT_EQ(Drain(master, 50).find("hunter2"), std::string::npos) << "typed text was echoed";
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO) << "echo restored";
  close(err[1]);
  EXPECT_EQ(Drain(err[0], 50), "Passphrase: \n");
  close(err[0]);
  close(master);
  close(slave);
}

// What may still answer a prompt and what cannot, told without reading.
TEST(InputAtEnd, TellsSpentInputsFromLiveOnes) {
  int drained[2], waiting[2], holding[2];
  ASSERT_EQ(pipe(drained), 0);
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(holding), 0);
  close(drained[1]);  // writer gone, nothing left
  ASSERT_EQ(write(holding[1], "p\n", 2), 2);
  close(holding[1]);  // writer gone, a line left
  char path[] = "/tmp/ork-input-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file usable, and nothing is left in /tmp even if an assertion
  // fails later.
  unlink(path);
  ASSERT_EQ(write(file, "pass\n", 5), 5);
  int null = open("/dev/null", O_RDONLY);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

  EXPECT_TRUE(InputAtEnd(drained[0])) << "a pipe whose writers are gone";
  EXPECT_FALSE(InputAtEnd(waiting[0])) << "a pipe still open for writing";
  EXPECT_FALSE(InputAtEnd(holding[0])) << "a pipe holding a line";
  // Writing five bytes left the offset at 5, which equals the size; the rewind below makes it 0,
  // with five bytes to go.
  EXPECT_TRUE(InputAtEnd(file)) << "a file read to its end";
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  EXPECT_FALSE(InputAtEnd(file)) << "a file with bytes left";
  EXPECT_TRUE(InputAtEnd(null)) << "/dev/null";
  EXPECT_FALSE(InputAtEnd(slave)) << "a terminal";
  EXPECT_TRUE(InputAtEnd(-1)) << "no descriptor at all";
  char c;
  // Still readable after InputAtEnd looked at this pipe, so the check took no byte.
  EXPECT_EQ(read(holding[0], &c, 1), 1) << "nothing was read";

  // The write ends of `drained` and `holding` were closed above and must not be closed twice.
  for (int fd : {drained[0], waiting[0], waiting[1], holding[0], file, null, master, slave}) {
    close(fd);
  }
}

}  // namespace
}  // namespace ork::store
