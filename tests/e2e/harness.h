// Runs the real `ork` binary for end-to-end tests.
//
//   OrkTest fixture: every test gets its own empty HOME; RunOrk() runs the
//   program there with the given arguments, extra environment and standard
//   input, and returns what it printed and how it ended. Every run is killed
//   after a time limit, so no test can hang.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace ork::e2e {

struct RunResult {
  std::string out;  ///< Standard output.
  std::string err;  ///< Standard error.
  int status = -1;  ///< Exit status; -1 when killed by a signal.
  bool timed_out = false;
  long max_rss_kib = 0;  ///< The child's peak resident memory.
};

struct RunOptions {
  /// Variables added to (or replacing in) the environment.
  std::map<std::string, std::string> env;
  /// Text fed to standard input, which is then closed.
  std::string stdin_text;
  /// Working directory of the child; empty: the test's HOME.
  std::string cwd;
  /// The child is killed after this long.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

/// Path of the `ork` binary under test.
const std::string& OrkBinary();

/// Runs `program` with `args`. The environment is the test process's own,
/// without any ORK_ variables, XDG_CACHE_HOME or CI, plus `options.env`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options);

/// Runs `program` with `args` on a pseudo-terminal (through script(1)), so
/// that standard output and standard error are a terminal, followed by
/// `shell_tail` (e.g. a redirection). RunResult::out is what the terminal
/// showed (script(1) comes with Debian's essential bsdutils).
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options, const std::string& shell_tail = "");

/// `arg` quoted for a POSIX shell.
std::string ShellQuote(const std::string& arg);

/// `n` deterministic bytes of every value (line ends and escapes included).
std::string Bytes(size_t n, uint32_t seed);

/// True when `text` holds a control character other than line feed and tab,
/// raw or as a UTF-8 encoded C1 code point.
bool HasRawControl(const std::string& text);

/// Every file and folder below `root` (hidden ones too), sorted, "/" after
/// folders.
std::vector<std::string> Tree(const std::string& root);

/// Whole files: ReadFile (empty text when it cannot be read) and WriteFile
/// (parent folders made on the way); PathExists (a link is not followed).
using ork::testing::PathExists;
using ork::testing::ReadFile;
using ork::testing::WriteFile;

/// Fixture with a private HOME per test.
class OrkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Runs ork with HOME set to home().
  RunResult RunOrk(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {},
                   const std::string& stdin_text = "");
  RunResult RunOrkWith(const std::vector<std::string>& args, RunOptions options);

  const std::string& home() const { return home_->path(); }
  /// ~/.config/ork/config.yaml of the test's HOME.
  std::string ConfigPath() const { return *home_ / ".config/ork/config.yaml"; }

 private:
  std::optional<ork::testing::TempFolder> home_;
};

}  // namespace ork::e2e
