// Replays the seed corpus of every fuzz target (fuzz/<name>/corpus/) as an
// ordinary test, so that the normal build checks each target's properties
// on its seeds and on every regression input kept there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fuzz_support.h"

namespace ork::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = ORK_FUZZ_DIR;

std::vector<fs::path> CorpusFiles(const std::string& name) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kFuzzDir / name / "corpus", ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusReplay : public ::testing::Test {
 public:
  CorpusReplay(std::string name, TargetFn fn) : name_(std::move(name)), fn_(fn) {}
  void TestBody() override {
    const std::vector<fs::path> files = CorpusFiles(name_);
    ASSERT_FALSE(files.empty()) << "no seed corpus in " << (kFuzzDir / name_ / "corpus");
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SetFailureHandler([&](const std::string& what) {
        ADD_FAILURE() << file.filename().string() << ": " << what;
      });
      fn_(data);
      SetFailureHandler(nullptr);
    }
  }

 private:
  std::string name_;
  TargetFn fn_;
};

// Every folder of fuzz/ that holds a corpus belongs to a target built here.
TEST(FuzzCorpus, EveryCorpusHasItsTarget) {
  for (const auto& e : fs::directory_iterator(kFuzzDir)) {
    if (!fs::is_directory(e.path() / "corpus")) continue;
    EXPECT_TRUE(Targets().count(e.path().filename().string()))
        << "no target for " << e.path().filename();
  }
}

}  // namespace
}  // namespace ork::fuzz

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (const auto& [name, fn] : ork::fuzz::Targets()) {
    ::testing::RegisterTest("CorpusReplay", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [name = name, fn = fn]() -> ::testing::Test* {
                              return new ork::fuzz::CorpusReplay(name, fn);
                            });
  }
  return RUN_ALL_TESTS();
}
