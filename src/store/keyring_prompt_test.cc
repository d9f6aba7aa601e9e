#include "store/keyring_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace ork {
namespace {

// Runs keyringPrompt with `input` on a pipe; returns its result and what it
// wrote to the error descriptor.
Result<std::string> RunPrompt(const std::string& input, std::string* written) {
  int in[2];
  int err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(err), 0);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  Result<std::string> got = keyringPrompt("Enter passphrase to unlock /home/u/.ork/", in[0], err[1]);
  close(in[0]);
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

}  // namespace
}  // namespace ork
