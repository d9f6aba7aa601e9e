// Reading the API key from standard input, over sockets and pipes (the terminal's echo
// handling is shared with the keyring prompt and tested there).
#include "cmd/login.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ork::cmd {
namespace {

// ReadKeyFromInput over a stream fed `input` (then closed) from a thread, so
// that an input larger than the buffer cannot block the test; a reader that
// stops early ends the writer without a SIGPIPE.
Result<std::string> ReadFrom(const std::string& input) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return Error::New("socketpair");
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fds[1]);
  });
  Result<std::string> got = ReadKeyFromInput(fds[0]);
  ::close(fds[0]);  // a writer still writing gets EPIPE and stops
  writer.join();
  return got;
}

TEST(ReadKeyFromInput, TheFirstLineTrimmed) {
  const std::string longest(kMaxKeyLine, 'k');
  struct Case {
    const char* name;
    std::string input;
    std::string key;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain line", "secret-key\n", "secret-key"},
           {"no line end", "secret-key", "secret-key"},
           {"blanks and CR around", " \t secret-key \r\n", "secret-key"},
           {"only the first line", "first\nsecond\n", "first"},
           {"inner blanks kept", "a b\n", "a b"},
           {"the longest line", longest + "\nmore", longest},
           {"the longest line at the end", longest, longest},
       }) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ReadFrom(c.input);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.key);
  }
}

TEST(ReadKeyFromInput, RefusesEmptyAndOverlongLines) {
  const std::string empty = "Error! No API key on standard input: its first line is empty.";
  const std::string too_long =
      "Error! The first line of standard input is longer than 4 KiB: it cannot be an API key.";
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no input", "", empty},
           {"an empty line", "\nsecret-key\n", empty},
           {"a blank line", " \t\r\n", empty},
           {"one byte too long", std::string(kMaxKeyLine + 1, 'k') + "\n", too_long},
           {"a huge line without end", std::string(1 << 20, 'k'), too_long},
       }) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ReadFrom(c.input);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(ReadKeyFromInput, AnUnreadableInputSaysWhy) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Result<std::string> got = ReadKeyFromInput(fds[1]);  // the write end cannot be read
  ::close(fds[1]);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("Error! Cannot read the API key from standard input: ", 0), 0u)
      << got.error().Text();
}

}  // namespace
}  // namespace ork::cmd
