#include "util/prompt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/fd_io.h"
#include "util/standard_streams.h"
#include "util/writer.h"

namespace ork {

std::shared_ptr<PromptRunner> TestingPrompt;

ConfirmPrompt::ConfirmPrompt(std::string label, bool default_yes, PromptTo to)
    : label_(std::move(label)), default_yes_(default_yes), to_(to) {}

namespace {

// Reads one line from standard input byte by byte, so that nothing after the
// line is consumed. Returns false on end of input, interrupt or error.
bool ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) return false;   // EINTR from Ctrl-C counts as an interrupt
    if (n == 0) return false;  // end of input counts as no
    if (c == '\n') return true;
    if (c == '\x03' || c == '\x04') return false;
    line->push_back(c);
  }
}

// The carriage return is included so that a line ending in CRLF still compares equal to "y".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

Result<std::string> ConfirmPrompt::Run() {
  const bool to_stderr = to_ == PromptTo::kStandardError;
  const bool tty = to_stderr ? Streams().ErrorIsTerminal() : Streams().OutputIsTerminal();
  std::string question =
      tty ? "\x1b[32m?\x1b[0m \x1b[1m" + label_ + "?\x1b[0m " : "? " + label_ + "? ";
  question += default_yes_ ? "[Y/n] " : "[y/N] ";
  auto say = [to_stderr](const std::string& text) {
    if (to_stderr) {
      (void)StderrWriter()->Write(text);
    } else {
      WriteAll(STDOUT_FILENO, text);
    }
  };
  std::fflush(stdout);
  say(question);
  std::string line;
  if (!ReadLine(&line)) {
    say("\n");
    return Error::New("^C");
  }
  std::string answer = Trim(line);
  if (answer == "y" || answer == "Y" || (answer.empty() && default_yes_)) return answer;
  return Error::New("");
}

std::shared_ptr<PromptRunner> ConfirmationPrompt(std::string label, bool default_yes, PromptTo to) {
  if (TestingPrompt) return TestingPrompt;
  return std::make_shared<ConfirmPrompt>(std::move(label), default_yes, to);
}

}  // namespace ork
