#include "config/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "util/log.h"

namespace ork::config {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ork-config-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    folder_ = (fs::path(dir_) / ".config" / "ork").string();
    reg_.SetEnvLookup([this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    });
    SetLogSink([this](std::string_view line) { log_ += std::string(line) + "\n"; });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    fs::remove_all(dir_);
  }
  std::string FilePath() const { return folder_ + "/config.yaml"; }
  std::string ReadFile() const {
    std::ifstream in(FilePath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(FilePath()) << text;
  }
  // Binds the three selection keys the way the command tree does.
  void BindSelection() {
    for (const char* key : {"bucket", "environment", "project"}) {
      reg_.BindOption(key, [this, key] {
        auto it = options_.find(key);
        return it == options_.end() ? BoundValue{} : BoundValue{true, it->second};
      });
    }
  }

  std::string dir_, folder_, log_;
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> options_;  // changed options
  Registry reg_;
};

TEST_F(RegistryTest, FirstRunCreatesFolderAndFile) {
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(ReadFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");
  struct stat st;
  ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  EXPECT_EQ(log_, "");
}

TEST_F(RegistryTest, PrecedenceTable) {
  struct Case {
    const char* desc;
    std::optional<std::string> set, option, env, file;
    std::string want;
    bool is_set;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, "", false},
      {"file", {}, {}, {}, "f", "f", true},
      {"env beats file", {}, {}, "e", "f", "e", true},
      {"empty env is unset", {}, {}, "", "f", "f", true},
      {"option beats env", {}, "o", "e", "f", "o", true},
      {"option given empty", {}, "", "e", "f", "", false},
      {"set beats all", "s", "o", "e", "f", "s", true},
      {"set to empty", "", "o", "e", "f", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    reg_.Reset();
    env_.clear();
    options_.clear();
    if (c.file) {
      WriteFile("Bucket: " + *c.file + "\n");
    } else {
      fs::remove(FilePath());
    }
    if (c.env) env_["ORK_BUCKET"] = *c.env;
    if (c.option) options_["bucket"] = *c.option;
    BindSelection();
    reg_.LoadConfig(folder_);
    if (c.set) reg_.Set("BUCKET", *c.set);
    EXPECT_EQ(reg_.GetString("bucket"), c.want);
    EXPECT_EQ(reg_.GetString("Bucket"), c.want);
    EXPECT_EQ(reg_.IsSet("bucket"), c.is_set);
  }
}

TEST_F(RegistryTest, EnvAloneDoesNotMakeAKeyKnown) {
  env_["ORK_COLOUR"] = "red";
  reg_.LoadConfig(folder_);
  EXPECT_FALSE(reg_.IsSet("colour"));
  EXPECT_EQ(reg_.GetString("colour"), "red");  // reads still see the variable
  EXPECT_EQ(reg_.GetString("size"), "");
  EXPECT_TRUE(reg_.AllSettings().empty());
}

TEST_F(RegistryTest, RoundTripKeepsUnknownKeysAndLowerCasesNames) {
  WriteFile(
      "Bucket: x\n"
      "environment: e1\n"
      "last_update_check: 1700000000\n"
      "Theme: dark\n"
      "nested:\n  a: 1\n  b: [x, y]\n"
      "flag: true\n"
      "empty:\n");
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(reg_.GetString("bucket"), "x");
  EXPECT_EQ(reg_.GetString("THEME"), "dark");
  reg_.WriteConfig();
  EXPECT_EQ(ReadFile(),
            "bucket: x\n"
            "empty: \"\"\n"
            "environment: e1\n"
            "flag: \"true\"\n"
            "last_update_check: \"1700000000\"\n"
            "nested:\n  a: 1\n  b: [x, y]\n"
            "project: \"\"\n"
            "theme: dark\n");
  // And it reads back the same.
  Registry again;
  again.SetEnvLookup([](const std::string&) { return std::nullopt; });
  again.LoadConfig(folder_);
  EXPECT_EQ(again.AllSettings(), reg_.AllSettings());
}

TEST_F(RegistryTest, QuotingOfValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"1700000000", "\"1700000000\""},
      {"1.5", "\"1.5\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"3f9a0c52-8e5b-4c1e-9f1d-2b7c8a6e4d10", "3f9a0c52-8e5b-4c1e-9f1d-2b7c8a6e4d10"},
      {"plain text", "plain text"},
  };
  reg_.LoadConfig(folder_);
  for (const auto& [value, written] : cases) {
    SCOPED_TRACE(value);
    reg_.Set("k", value);
    EXPECT_EQ(ReadFile(), "k: " + written + "\n");
    Registry back;
    back.SetEnvLookup([](const std::string&) { return std::nullopt; });
    back.LoadConfig(folder_);
    EXPECT_EQ(back.GetString("k"), value);
  }
  for (const std::string value : {"a: b", "#hash", "- item", "x\ny", "\"q\"", " pad "}) {
    SCOPED_TRACE(value);
    reg_.Set("k", value);
    Registry back;
    back.SetEnvLookup([](const std::string&) { return std::nullopt; });
    back.LoadConfig(folder_);
    EXPECT_EQ(back.GetString("k"), value);
  }
}

TEST_F(RegistryTest, EnvironmentValueReachesTheFileOnWrite) {
  env_["ORK_BUCKET"] = "b";
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(ReadFile(), "bucket: b\nenvironment: \"\"\nproject: \"\"\n");
  reg_.Set("last_update_check", "1700000000");
  EXPECT_EQ(ReadFile(),
            "bucket: b\nenvironment: \"\"\nlast_update_check: \"1700000000\"\nproject: \"\"\n");
}

TEST_F(RegistryTest, ClearSettingsEmptiesEveryKnownKey) {
  WriteFile("bucket: b\nenvironment: e\nproject: p\nlast_update_check: \"5\"\nother: o\n");
  BindSelection();
  reg_.LoadConfig(folder_);
  reg_.ClearSettings();
  EXPECT_EQ(ReadFile(),
            "bucket: \"\"\nenvironment: \"\"\nlast_update_check: \"\"\nother: \"\"\nproject: \"\"\n");
  for (const auto& [k, v] : reg_.AllSettings()) EXPECT_FALSE(reg_.IsSet(k)) << k;
}

TEST_F(RegistryTest, BrokenFileIsMovedAsideAndReplaced) {
  WriteFile("bucket: [unclosed\n");
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(ReadFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");
  std::ifstream bak(FilePath() + ".bak");
  std::stringstream ss;
  ss << bak.rdbuf();
  EXPECT_EQ(ss.str(), "bucket: [unclosed\n");
  EXPECT_NE(log_.find("Error reading config file: "), std::string::npos) << log_;
}

TEST_F(RegistryTest, WriteFailuresAreLoggedAndTheValueStays) {
  reg_.LoadConfig(folder_);
  fs::remove(FilePath());
  fs::create_directory(FilePath());  // a folder where the file should be
  reg_.Set("bucket", "b");
  EXPECT_EQ(reg_.GetString("bucket"), "b");
  EXPECT_EQ(log_.rfind("Error writing config: open " + FilePath() + ": is a directory", 0), 0u)
      << log_;
}

TEST_F(RegistryTest, UncreatableFolderIsLogged) {
  std::ofstream(dir_ + "/blocker") << "x";
  reg_.LoadConfig(dir_ + "/blocker/ork");
  EXPECT_NE(log_.find("Error creating config file: "), std::string::npos) << log_;
}

TEST(DefaultConfigPath, UsesHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/some/home", 1);
  auto p = GetDefaultConfigPath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "/some/home/.config/ork");
  if (old) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace ork::config
