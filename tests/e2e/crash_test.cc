// Runs cut short by SIGKILL at random moments, then one run to the end: a
// sync must leave the bucket holding the tree (each file once, every hash
// right), a pull must leave the folder holding the bucket with no temporary
// or lock file. The moments are drawn below the duration of a complete run,
// measured first, from a fixed seed that the output shows.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kFiles = 2000;
constexpr int kKills = 4;
constexpr uint32_t kSeed = 20261216;

class CrashTest : public BucketTest {
 protected:
  // kFiles small files in folders of 100, each of its own bytes.
  void MakeTree(const std::string& root) {
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
      WriteFile(root + "/" + rel, "file " + std::to_string(i) + "\n" + std::string(i % 300, 'x'));
      paths_.insert(rel);
    }
  }

  // Runs ork, killed with SIGKILL once `limit` has passed.
  RunResult Run(const std::vector<std::string>& args, milliseconds limit) {
    RunOptions o;
    o.env = Env();
    o.env.emplace("HOME", home());
    o.cwd = home();
    o.timeout = limit;
    return RunProgram(OrkBinary(), args, o);
  }

  // Runs `measure` to the end to learn how long a complete run takes, then
  // `args` kKills times, each killed at a random moment below that.
  // `between` runs after each killed run.
  void KillAtRandomMoments(const std::vector<std::string>& measure,
                           const std::vector<std::string>& args,
                           const std::function<void(int k)>& between = {}) {
    std::mt19937 random(kSeed);
    const auto start = Clock::now();
    RunResult measured = Run(measure, std::chrono::seconds(600));
    const auto whole = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_EQ(measured.status, 0) << measured.err;
    std::printf("[  crash   ] seed %u; a complete run took %lld ms\n", kSeed,
                static_cast<long long>(whole.count()));
    for (int k = 0; k < kKills; ++k) {
      const auto at = milliseconds(std::uniform_int_distribution<long long>(
          whole.count() / 10, std::max<long long>(whole.count() * 6 / 10, 1))(random));
      RunResult r = Run(args, at);
      std::printf(
          "[  crash   ] run %d, kill at %lld ms: %s\n", k + 1, static_cast<long long>(at.count()),
          r.timed_out ? "killed" : ("ended by itself, status " + std::to_string(r.status)).c_str());
      if (!r.timed_out && !between) {
        EXPECT_EQ(r.status, 0) << r.err;
      }
      if (between) between(k);
    }
  }

  // Every entry of the bucket by path, as `entries list --json` shows it.
  std::map<std::string, int> Listed() {
    RunResult r = Run({"entries", "list", "--json"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> seen;
    auto list = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(list.is_array()) << r.out.substr(0, 200);
    if (!list.is_array()) return seen;
    for (const auto& e : list) ++seen[e.value("path", std::string())];
    return seen;
  }

  std::set<std::string> paths_;
};

TEST_F(CrashTest, SyncKilledAtRandomMomentsConvergesOnTheNextRun) {
  const std::string tree = home() + "/tree";
  MakeTree(tree);
  // Measured into a bucket of its own: the bucket under test starts empty.
  const std::string scratch = CreateBucketHttp(server(), server().environment(), "scratch");
  KillAtRandomMoments({"entries", "sync", tree, "-b", scratch}, {"entries", "sync", tree});

  RunResult last = Run({"entries", "sync", tree}, std::chrono::seconds(600));
  ASSERT_EQ(last.status, 0) << last.err;
  RunResult verify = Run({"entries", "verify", tree}, std::chrono::seconds(120));
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  std::map<std::string, int> listed = Listed();
  EXPECT_EQ(listed.size(), paths_.size());
  for (const auto& p : paths_) EXPECT_EQ(listed[p], 1) << p;
}

TEST_F(CrashTest, PullKilledAtRandomMomentsConvergesOnTheNextRun) {
  const std::string tree = home() + "/tree";
  MakeTree(tree);
  RunResult fill = Run({"entries", "sync", tree}, std::chrono::seconds(600));
  ASSERT_EQ(fill.status, 0) << fill.err;
  // Measured into a folder of its own: the folder under test starts empty.
  const std::string dir = home() + "/pulled";
  // Between the kills, someone edits files the killed runs had placed:
  // those edits must survive every later run, without --force too.
  std::map<std::string, std::string> edits;
  auto edit = [&](int k) {
    std::vector<std::string> placed;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = fs::relative(e.path(), dir).string();
      if (e.is_regular_file() && e.path().filename().string()[0] != '.' && !edits.contains(rel)) {
        placed.push_back(rel);
      }
    }
    std::sort(placed.begin(), placed.end());
    for (size_t i = 0; i < placed.size() && i < 3; ++i) {
      const std::string& rel = placed[(i * 7919 + static_cast<size_t>(k)) % placed.size()];
      edits[rel] = "edited here after run " + std::to_string(k + 1) + "\n";
      WriteFile(dir + "/" + rel, edits[rel]);
    }
  };
  fs::create_directories(dir);
  KillAtRandomMoments({"entries", "pull", home() + "/scratch"}, {"entries", "pull", dir}, edit);

  RunResult last = Run({"entries", "pull", dir}, std::chrono::seconds(600));
  std::set<std::string> refused;
  for (const auto& [rel, text] : edits) {
    refused.insert(rel + ": Error! changed here since it was pulled; give --force to replace it");
    EXPECT_EQ(ReadFile(dir + "/" + rel), text) << rel;
  }
  std::set<std::string> errors;
  std::istringstream err(last.err);
  for (std::string line; std::getline(err, line);) errors.insert(line);
  EXPECT_EQ(errors, refused);
  EXPECT_EQ(last.status, edits.empty() ? 0 : 1) << last.err;
  RunResult verify = Run({"entries", "verify", dir}, std::chrono::seconds(120));
  std::set<std::string> differ;
  for (const auto& [rel, text] : edits) differ.insert("* " + rel);
  std::istringstream out(verify.out);
  std::set<std::string> seen;
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("* ", 0) == 0 || line.rfind("+ ", 0) == 0 || line.rfind("- ", 0) == 0) {
      seen.insert(line);
    }
  }
  EXPECT_EQ(seen, differ) << verify.out << verify.err;
  std::vector<std::string> stray;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == ".ork-pull.record") continue;
    if (name.rfind(".ork-pull", 0) == 0) stray.push_back(e.path().string());
    if (e.is_regular_file()) ++files;
  }
  EXPECT_EQ(stray, std::vector<std::string>{}) << "temporary or lock files left";
  EXPECT_EQ(files, paths_.size());
}

}  // namespace
}  // namespace ork::e2e
