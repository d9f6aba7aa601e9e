// The README's usage examples, run one after the other against the dev
// server as its reader would run them: `ork` on PATH, a HOME of its own, a
// private keyring, the ids of the test's project, environment and buckets
// in the variables the examples name. An example whose command or option
// this build does not have is skipped while kSkipUnknownCommands holds, and
// the test then reports itself skipped (never passed) with the reason;
// without it, such an example fails the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

// Every command the README shows exists: an unknown command or option in
// an example is a failure. (True lets examples run ahead of the program.)
constexpr bool kSkipUnknownCommands = false;

// The fenced ```sh blocks of the section `heading` ("## Usage").
std::vector<std::string> ShellBlocks(const std::string& markdown, const std::string& heading) {
  std::vector<std::string> blocks;
  std::istringstream in(markdown);
  std::string line;
  bool in_section = false, in_block = false;
  std::string block;
  while (std::getline(in, line)) {
    if (!in_block && line.rfind("## ", 0) == 0) {
      in_section = line == heading;
      continue;
    }
    if (!in_section) continue;
    if (!in_block && line == "```sh") {
      in_block = true;
      block.clear();
    } else if (in_block && line == "```") {
      in_block = false;
      blocks.push_back(block);
    } else if (in_block) {
      block += line + "\n";
    }
  }
  return blocks;
}

TEST(ReadmeBlocksTest, OnlyTheSectionsShellBlocks) {
  std::string md =
      "# t\n```sh\nnot this\n```\n## Usage\ntext\n```sh\nork a\nork b\n```\n```json\n{}\n```\n"
      "```sh\nork c\n```\n## Next\n```sh\nnor this\n```\n";
  EXPECT_EQ(ShellBlocks(md, "## Usage"), (std::vector<std::string>{"ork a\nork b\n", "ork c\n"}));
}

class ReadmeTest : public BucketTest {};

TEST_F(ReadmeTest, UsageExamplesRun) {
  std::string readme = ReadFile(std::string(ORK_SOURCE_DIR) + "/README.md");
  auto blocks = ShellBlocks(readme, "## Usage");
  ASSERT_GE(blocks.size(), 5u) << "no usage examples found in README.md";

  // The reader's folder: the program on PATH, a small site to publish.
  ork::testing::TempFolder work("readme");
  std::filesystem::create_directories(work / "bin");
  std::filesystem::create_symlink(OrkBinary(), work / "bin/ork");
  WriteFile(work / "site/index.html", "<h1>hello</h1>\n");
  WriteFile(work / "site/css/site.css", "body { color: teal; }\n");
  std::string live = CreateBucketHttp(server(), server().environment(), "readme-live");

  std::map<std::string, std::string> env = ServiceEnv({
      {"PATH", work.path() + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")},
      {"SERVICE_KEY", server().apikey()},
      {"PROJECT_ID", server().project()},
      {"ENVIRONMENT_ID", server().environment()},
      {"BUCKET_ID", bucket_},
      {"LIVE_BUCKET_ID", live},
  });
  // Logged in already, so that the later examples run while the login
  // example is skipped.
  ASSERT_EQ(RunOrk({"auth", "login", server().apikey()}, env).status, 0);

  RunOptions options;
  options.cwd = work.path();
  options.env = env;
  options.env["HOME"] = home();
  options.timeout = std::chrono::seconds(120);
  std::vector<std::string> skipped;
  int ran = 0;
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    // The release the examples name: the newest in the bucket, once made.
    std::string releases = ApiCall(
        server(), "GET", BucketPath(server().environment(), bucket_) + "/releases/?per_page=100");
    options.env["RELEASE_ID"] = JsonId(releases, "releaseid");

    // First each `ork` of the block with --help: a command or option this
    // build does not know is reported as "unknown ...".
    RunResult probe = RunProgram(
        "/bin/bash",
        {"-c", "ork() { command ork \"$@\" --help >/dev/null 2>>\"$PROBE\" || true; }\n" + block},
        [&] {
          RunOptions p = options;
          p.env["PROBE"] = work / "probe.txt";
          return p;
        }());
    std::string unknown = ReadFile(work / "probe.txt");
    std::filesystem::remove(work / "probe.txt");
    if (unknown.find("unknown") != std::string::npos) {
      EXPECT_TRUE(kSkipUnknownCommands) << unknown;
      skipped.push_back(block.substr(0, block.find('\n')) + " (" +
                        unknown.substr(0, unknown.find('\n')) + ")");
      continue;
    }
    RunResult r = RunProgram("/bin/bash", {"-c", "set -euo pipefail\n" + block}, options);
    EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    ++ran;
  }
  EXPECT_GE(ran, 3) << "too few README examples ran";

  // What the examples that ran left behind.
  if (std::filesystem::exists(work / "site.css")) {
    EXPECT_EQ(ReadFile(work / "site.css"), "body { color: teal; }\n");
  }
  if (std::filesystem::exists(work / "deploy")) {
    EXPECT_EQ(ReadFile(work / "deploy/index.html"), "<h1>hello</h1>\n");
  }
  if (!skipped.empty()) {
    std::string list;
    for (const auto& s : skipped) list += "\n  " + s;
    GTEST_SKIP() << skipped.size() << " README example(s) need what this build lacks:" << list;
  }
}

}  // namespace
}  // namespace ork::e2e
