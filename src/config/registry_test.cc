#include "config/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "support/temp_folder.h"
#include "util/log.h"

namespace ork::config {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the maps, the log text and the registry start
// out empty every time.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tmp_ / ".config/ork";
    // An entry holding empty text is returned as such, not as nullopt, so a test can tell a
    // variable that is set but empty from one that is absent.
    reg_.SetEnvLookup([this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    });
    SetLogSink([this](std::string_view line) { log_ += std::string(line) + "\n"; });
  }
  // The sink captures this fixture, which is destroyed after TearDown; left in place, a later log
  // line would write to a dead object.
  void TearDown() override { SetLogSink(nullptr); }
  std::string FilePath() const { return folder_ + "/config.yaml"; }
  std::string ReadFile() const { return testing::ReadFile(FilePath()); }
  // Writes behind the registry's back, replacing any earlier content; the registry sees the text
  // only at the next LoadConfig.
  void WriteFile(const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(FilePath()) << text;
  }
  // Binds the three selection keys the way the command tree does.
  void BindSelection() {
    for (const char* key : {"bucket", "environment", "project"}) {
      reg_.BindOption(key, [this, key] {
        auto it = options_.find(key);
        // A key absent from options_ reports changed = false with an empty default, so lower
        // layers decide; an entry, even an empty one, counts as given on the command line.
        return it == options_.end() ? BoundValue{} : BoundValue{true, it->second};
      });
    }
  }

  testing::TempFolder tmp_{"config"};
  std::string folder_, log_;
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> options_;  // changed options
  Registry reg_;
};

// A variable read for a command keeps an empty value (which the ORK_
// layer skips) and is never a setting.
TEST_F(RegistryTest, VariablesAreReadAsSetAndStayOutOfTheSettings) {
  env_["ORK_MAX_DELETE"] = "";
  env_["CI"] = "true";
  EXPECT_EQ(reg_.Variable("ORK_MAX_DELETE"), std::optional<std::string>(""));
  EXPECT_EQ(reg_.EnvValue("max_delete"), std::nullopt);
  EXPECT_EQ(reg_.Variable("CI"), std::optional<std::string>("true"));
  EXPECT_EQ(reg_.Variable("HOME_NOT_SET_HERE"), std::nullopt);
  reg_.LoadConfig(folder_);
  EXPECT_FALSE(reg_.IsSet("max_delete"));
  EXPECT_TRUE(reg_.AllSettings().empty());
}

// The three bound keys appear in the new file in alphabetical order, although nothing has given
// them a value yet.
TEST_F(RegistryTest, FirstRunCreatesFolderAndFile) {
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(ReadFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");
  struct stat st;
  ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        // The process mask can only be read by setting it, so it is set to 0 and put back at once.
        // With a mask of 077 the expected mode is 0644 & ~077 = 0600.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  // A missing file is the normal first run, so nothing may be logged.
  EXPECT_EQ(log_, "");
}

TEST_F(RegistryTest, PrecedenceTable) {
  struct Case {
    const char* desc;
    std::optional<std::string> set, option, env, file;
    std::string want;
    bool is_set;
  };
  // In the four layer columns {} means the layer says nothing, while "" means it supplies empty
  // text. An empty option or Set still hides the layers below it; an empty environment variable
  // does not.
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
    // The registry is reused for all rows. Its environment lookup has to survive Reset, since it
    // is installed only in SetUp and later rows still expect env_ to be read.
    reg_.Reset();
    env_.clear();
    options_.clear();
    if (c.file) {
      // The file says "Bucket", Set below says "BUCKET" and the reads use two more spellings, so
      // each row also checks that case is ignored.
      WriteFile("Bucket: " + *c.file + "\n");
    } else {
      // Removing a file that does not exist is no error, so this also works before the folder has
      // been created.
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
  // Reading "colour" and "size" above must not have added either of them to the known keys.
  EXPECT_TRUE(reg_.AllSettings().empty());
}

// Keys that differ in case only are one key: the last one wins, and a
// list or mapping before it does not make the plain value that wins be
// written as YAML of its own (an empty one vanished, taking the structure
// of the next line with it).
TEST_F(RegistryTest, LastOfKeysDifferingInCaseWins) {
  WriteFile("Bucket: [a, {b: c}]\nbucket: ~\nTheme: x\ntheme: {mode: dark}\nz: last\n");
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(reg_.GetString("bucket"), "");
  reg_.WriteConfig();
  Registry again;
  again.SetEnvLookup([](const std::string&) { return std::nullopt; });
  again.LoadConfig(folder_);
  EXPECT_EQ(again.GetString("bucket"), "");
  EXPECT_EQ(again.GetString("theme"), "{mode: dark}");
  EXPECT_EQ(again.GetString("z"), "last");
  EXPECT_EQ(again.AllSettings(), (std::map<std::string, std::string>{
                                     {"bucket", ""}, {"theme", "{mode: dark}"}, {"z", "last"}}));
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
      // What YAML 1.1 or 1.2 reads as another kind stays text.
      {"y", "\"y\""},
      {"-1", "\"-1\""},
      {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},
      {".5", "\".5\""},
      {"-.inf", "\"-.inf\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"a: b", "\"a: b\""},
      {"#x", "\"#x\""},
      {"...", "\"...\""},
      // Every character YAML does not allow raw is escaped; non-characters
      // YAML allows stay as they are.
      {"del\x7f", "\"del\\x7F\""},
      {"\uFFFE\uFFFF", "\"\\uFFFE\\uFFFF\""},
      {"\uFDD0 \U0010FFFF caf\u00e9", "\uFDD0 \U0010FFFF caf\u00e9"},
      {"c1 \u0080 \u0085", "\"c1 \\x80 \\N\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"\uFEFFbom \u2028", "\"\\uFEFFbom \\L\""},
      {"tab\tq\"b\\", "\"tab\\tq\\\"b\\\\\""},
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
  for (const std::string value : {"a: b", "#hash", "- item", "x\ny", "\"q\"", " pad ", "bell\a",
                                  "del\x7f", "c1 \u0080", "cr at end\r", "cr\rinside", "\r\n"}) {
    SCOPED_TRACE(value);
    reg_.Set("k", value);
    Registry back;
    back.SetEnvLookup([](const std::string&) { return std::nullopt; });
    back.LoadConfig(folder_);
    EXPECT_EQ(back.GetString("k"), value);
  }
}

// YAML holds UTF-8 text only: a value with other bytes would come back as
// another value, so it is refused and the file and the run keep the old one.
TEST_F(RegistryTest, ValueThatIsNotUtf8IsRefused) {
  std::vector<std::string> logged;
  // Takes the place of the fixture's sink and refers to a local vector, so it is removed again
  // before the test ends.
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  reg_.LoadConfig(folder_);
  ASSERT_FALSE(reg_.Set("bucket", "kept"));
  const std::string before = ReadFile();
  // The first value needs an explicit length because it contains a NUL. The others are a lead byte
  // without its continuation byte and an encoded surrogate, which UTF-8 forbids.
  for (const std::string& value :
       {std::string("no\0\xf7", 4), std::string("\xc3("), std::string("\xed\xa0\x80")}) {
    SCOPED_TRACE(value);
    Error err = reg_.Set("Bucket", value);
    ASSERT_TRUE(err);
    // The key was passed as "Bucket" but is reported in lower case, the form in which keys are
    // kept.
    EXPECT_EQ(err.Text(), "the value of bucket is not valid UTF-8 text");
    EXPECT_EQ(reg_.GetString("bucket"), "kept");
    EXPECT_EQ(ReadFile(), before);
  }
  SetLogSink(nullptr);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Error writing config: the value of bucket is not valid UTF-8 text");
  // Valid UTF-8, NUL included, is kept exactly.
  const std::string nul("a\0b \xc3\xa9", 6);
  ASSERT_FALSE(reg_.Set("bucket", nul));
  Registry back;
  back.SetEnvLookup([](const std::string&) { return std::nullopt; });
  back.LoadConfig(folder_);
  EXPECT_EQ(back.GetString("bucket"), nul);
}

// Each broken file goes to a backup of its own; no backup is overwritten.
// The last two are read by yaml-cpp, but would be written back changed.
TEST_F(RegistryTest, BrokenFileIsMovedAsideAndReplaced) {
  // An empty reason stands for a message worded by the YAML parser; only the fixed text in front
  // of it is then checked.
  const std::pair<const char*, const char*> broken[] = {
      {"bucket: [unclosed\n", ""},
      {"- a list\n", "the file does not hold a mapping of settings"},
      {"{{{\n", ""},
      {"bucket: caf\xe9\n", "the file is not valid UTF-8 text"},
      {"la\x01st: x\n", "the file holds a control character"},
  };
  BindSelection();
  for (size_t i = 0; i < std::size(broken); ++i) {
    const auto& [text, reason] = broken[i];
    SCOPED_TRACE(text);
    log_.clear();
    WriteFile(text);
    reg_.LoadConfig(folder_);
    EXPECT_EQ(ReadFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");
    // Backups pile up in the same folder across the loop: case 0 goes to "config.yaml.bak", case 1
    // to "config.yaml.bak.1", and so on.
    const std::string backup = FilePath() + ".bak" + (i ? "." + std::to_string(i) : "");
    EXPECT_EQ(testing::ReadFile(backup), text);
    EXPECT_NE(log_.find("Error reading config file: " + std::string(reason)), std::string::npos)
        << log_;
    EXPECT_NE(log_.find("(moved it to " + backup + ")"), std::string::npos) << log_;
  }
}

// A file that cannot be read is left where it is and reported; no write of
// the run replaces it, and a FIFO in its place does not hold the program.
TEST_F(RegistryTest, UnreadableFileIsLeftInPlace) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* problem;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // Clears what the previous case left at the path, which may be a FIFO or a folder, so that the
    // next one can be made there.
    fs::remove_all(FilePath());
    fs::create_directories(folder_);
    c.make(FilePath());
    reg_.LoadConfig(folder_);
    EXPECT_EQ(log_, "Error reading config file: " + FilePath() + " " + c.problem + "\n");
    Error err = reg_.Set("bucket", "b");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("not replacing " + FilePath()), std::string::npos) << err.Text();
    // Set applies the value before it tries to write, so the failed write does not undo it.
    EXPECT_EQ(reg_.GetString("bucket"), "b");  // in effect for the run
    struct stat st;
    ASSERT_EQ(lstat(FilePath().c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_FALSE(fs::exists(FilePath() + ".bak"));
  }
}

TEST_F(RegistryTest, WriteFailuresAreLoggedReturnedAndTheValueStays) {
  reg_.LoadConfig(folder_);
  fs::remove(FilePath());
  fs::create_directory(FilePath());  // a folder where the file should be
  Error err = reg_.Set("bucket", "b");
  ASSERT_TRUE(err);
  const std::string why = "not replacing " + FilePath() +
                          ", which could not be read: " + FilePath() + " is not a regular file";
  EXPECT_EQ(err.Text(), why);
  EXPECT_EQ(reg_.GetString("bucket"), "b");
  EXPECT_EQ(log_, "Error writing config: " + why + "\n");
  EXPECT_TRUE(reg_.ClearSettings());
  EXPECT_TRUE(reg_.WriteConfig());
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(folder_)) {
    EXPECT_EQ(e.path().filename(), "config.yaml") << e.path();
  }
}

// The file is replaced whole: a reader never sees it empty or half-written.
TEST_F(RegistryTest, ConcurrentReadersSeeWholeFiles) {
  BindSelection();
  reg_.LoadConfig(folder_);
  // A long value makes each write bigger, giving the reader more chance to catch a file that was
  // rewritten in place.
  const std::string value(4000, 'v');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string text = testing::ReadFile(FilePath());
      ++reads;
      // The keys are sorted, so "project: " starts the last line; a file cut short would lack it
      // or the closing newline.
      if (text.empty() || text.back() != '\n' || text.find("project: ") == std::string::npos) {
        ++torn;
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(reg_.Set("bucket", value + std::to_string(i)));
  }
  // The reader loops until it sees this flag, so it has to be set before the join.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// Through a symbolic link, the file it leads to is replaced; the link stays.
TEST_F(RegistryTest, WritesThroughASymlinkReplaceItsTarget) {
  fs::create_directories(folder_);
  const std::string real = tmp_.Write("dotfiles/ork.yaml", "bucket: a\n");
  // A relative link is resolved from the folder that holds it: two levels up from .config/ork is
  // the temporary folder, where dotfiles lies.
  fs::create_symlink("../../dotfiles/ork.yaml", FilePath());
  reg_.LoadConfig(folder_);
  EXPECT_EQ(reg_.GetString("bucket"), "a");
  ASSERT_FALSE(reg_.Set("bucket", "b"));
  EXPECT_TRUE(fs::is_symlink(FilePath()));
  EXPECT_EQ(testing::ReadFile(real), "bucket: b\n");
}

TEST_F(RegistryTest, UncreatableFolderIsLogged) {
  // A regular file stands where a parent folder would be needed, so creating the folder fails
  // whatever the user's permissions.
  reg_.LoadConfig(tmp_.Write("blocker", "x") + "/ork");
  EXPECT_NE(log_.find("Error creating config file: "), std::string::npos) << log_;
}

// A write keeps every byte of the lines it does not set: comments, order,
// quoting, numbers and nulls, nested values, the spelling of keys.
TEST_F(RegistryTest, WriteBackKeepsTheFileAsWritten) {
  const std::string text =
      "# my settings\n"
      "Bucket: x  # the current one\n"
      "environment: e1\n"
      "last_update_check: 1700000000\n"
      "Theme: dark\n"
      "nested:\n  a: 1\n  b: [x, y]\n"
      "flag: true\n"
      "hr: 65\n"
      "empty:\n"
      "nothing: ~\n";
  WriteFile(text);
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(reg_.GetString("bucket"), "x");
  EXPECT_EQ(reg_.GetString("THEME"), "dark");
  EXPECT_EQ(reg_.GetString("nested"), "{a: 1, b: [x, y]}");
  EXPECT_EQ(reg_.GetString("nothing"), "");
  ASSERT_FALSE(reg_.WriteConfig());
  EXPECT_EQ(ReadFile(), text);
  ASSERT_FALSE(reg_.Set("bucket", "new"));
  std::string want = text;
  want.replace(want.find("Bucket: x"), 9, "Bucket: new");
  EXPECT_EQ(ReadFile(), want);
  EXPECT_EQ(log_, "");
  // It reads back the same, with the one change.
  Registry again;
  again.SetEnvLookup([](const std::string&) { return std::nullopt; });
  again.LoadConfig(folder_);
  auto settings = reg_.AllSettings();
  settings.erase("project");  // bound, not in the file
  EXPECT_EQ(again.AllSettings(), settings);
}

// Each case: a file, the value given to bucket, and the file after the
// write. Only lines holding the key change; a new key goes after the last
// top-level one; a file that is not one block mapping is written whole.
TEST_F(RegistryTest, AWriteChangesOnlyTheKeysItSets) {
  struct Case {
    const char* name;
    std::string before;
    std::string value;
    std::string after;
  };
  const Case cases[] = {
      {"a new key after the last one, before a closing comment", "a: 1\n# end\n", "b",
       "a: 1\nbucket: b\n# end\n"},
      {"no line break at the end", "a: 1", "b", "a: 1\nbucket: b\n"},
      {"an indented mapping", "  a: 1\n  b: 2\n", "v", "  a: 1\n  b: 2\n  bucket: v\n"},
      {"a second document stays", "bucket: x\n---\nother: doc\n...\n", "new",
       "bucket: new\n---\nother: doc\n...\n"},
      {"keys differing in case stay apart", "Custom: 1\nCUSTOM: 2\ncustom: 3\nBUCKET: x\n", "new",
       "Custom: 1\nCUSTOM: 2\ncustom: 3\nBUCKET: new\n"},
      {"the key twice in other cases", "Bucket: a\nbucket: b\n", "c", "Bucket: c\nbucket: c\n"},
      {"a block scalar", "bucket: |\n  long\n  text\nz: 1\n", "new", "bucket: new\nz: 1\n"},
      {"an empty value with a comment", "bucket: # none yet\nz: 1\n", "new",
       "bucket: new # none yet\nz: 1\n"},
      {"a quoted key", "\"bucket\": 'x'\n", "new", "\"bucket\": new\n"},
      {"a list", "bucket:\n  - a\n  - b\n# c\nz: 1\n", "new", "bucket: new\n# c\nz: 1\n"},
      {"a tag and an anchor nobody uses", "bucket: !!str &b 5\n", "new", "bucket: new\n"},
      {"a value that needs quotes", "bucket: x\n", "65", "bucket: \"65\"\n"},
      {"non-characters elsewhere stay", "o: \"\\uFFFE\\uFDD0 \\U0010FFFF\"\nbucket: x\n", "new",
       "o: \"\\uFFFE\\uFDD0 \\U0010FFFF\"\nbucket: new\n"},
      {"a key that is a list stays", "? [a, b]\n: c\nk: v\n", "new",
       "? [a, b]\n: c\nk: v\nbucket: new\n"},
      {"a flow mapping is written whole", "{bucket: x, hr: 65}\n", "new",
       "bucket: new\nhr: \"65\"\n"},
      {"an empty file is written whole", "", "new", "bucket: new\n"},
      {"keys that need quotes, written whole", "{\"...\": x, \"#k\": z, \"n\": 1}", "new",
       "\"#k\": z\n\"...\": x\nbucket: new\n\"n\": \"1\"\n"},
      {"JSON with non-characters is written whole, each kept",
       "{\"a\": \"\\uFFFE\\uFFFF\\uFDD0\", \"b\": \"\\uDBFF\\uDFFF\\u007F\", \"n\": 65, \"z\": "
       "null}",
       "new",
       "a: \"\\uFFFE\\uFFFF\uFDD0\"\nb: \"\U0010FFFF\\x7F\"\nbucket: new\n\"n\": \"65\"\nz: "
       "\"\"\n"},
      {"lines ending in CR LF", "a: 1\r\nb: 2\r\n", "new", "a: 1\r\nb: 2\r\nbucket: new\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg_.Reset();
    log_.clear();
    WriteFile(c.before);
    reg_.LoadConfig(folder_);
    ASSERT_FALSE(reg_.Set("bucket", c.value));
    EXPECT_EQ(ReadFile(), c.after);
    EXPECT_EQ(log_, "");
  }
}

// A change that would not read back as the same settings (here the anchor
// another key uses goes with the old value) writes the file whole instead,
// and says so once.
TEST_F(RegistryTest, AChangeThatWouldNotReadBackWritesTheFileWhole) {
  WriteFile("bucket: &a x\nother: *a\n");
  reg_.LoadConfig(folder_);
  ASSERT_FALSE(reg_.Set("bucket", "new"));
  EXPECT_EQ(ReadFile(), "bucket: new\nother: x\n");
  EXPECT_EQ(log_, "Rewriting config file " + FilePath() +
                      " in full: changed in place it would not have read back the same\n");
}

// The file is read again just before a write: what another run or an
// editor changed meanwhile stays.
TEST_F(RegistryTest, AWriteKeepsChangesMadeSinceTheStart) {
  WriteFile("bucket: a\nenvironment: e\n");
  BindSelection();
  reg_.LoadConfig(folder_);
  WriteFile("bucket: a\nenvironment: other-run  # changed meanwhile\nnew: key\n");
  ASSERT_FALSE(reg_.Set("last_update_check", "1700000000"));
  EXPECT_EQ(ReadFile(),
            "bucket: a\nenvironment: other-run  # changed meanwhile\nnew: key\n"
            "last_update_check: \"1700000000\"\n");
  EXPECT_EQ(reg_.GetString("environment"), "e");  // the run keeps what it read
  // Broken meanwhile: moved aside like any broken file, and written whole
  // from what this run read.
  WriteFile("bucket: [oops\n");
  ASSERT_FALSE(reg_.Set("bucket", "b"));
  EXPECT_EQ(ReadFile(), "bucket: b\nenvironment: e\n");
  EXPECT_EQ(testing::ReadFile(FilePath() + ".bak"), "bucket: [oops\n");
}

// Values from ORK_ variables are this run's: no write stores them, not
// the file's creation, not the update check's.
TEST_F(RegistryTest, EnvironmentValuesAreNotStored) {
  env_["ORK_BUCKET"] = "b";
  BindSelection();
  reg_.LoadConfig(folder_);
  EXPECT_EQ(ReadFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");
  EXPECT_EQ(reg_.GetString("bucket"), "b");
  ASSERT_FALSE(reg_.Set("last_update_check", "1700000000"));
  EXPECT_EQ(ReadFile(),
            "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\nlast_update_check: \"1700000000\"\n");
}

// `config clear` empties the keys the program owns and keeps every other.
TEST_F(RegistryTest, ClearSettingsEmptiesTheOwnedKeys) {
  WriteFile("# mine\nbucket: b\nEnvironment: e\nproject: p\nlast_update_check: \"5\"\nother: o\n");
  BindSelection();
  reg_.LoadConfig(folder_);
  ASSERT_FALSE(reg_.ClearSettings());
  EXPECT_EQ(ReadFile(),
            "# mine\nbucket: \"\"\nEnvironment: \"\"\nproject: \"\"\nlast_update_check: \"\"\n"
            "other: o\n");
  for (const char* k : {"bucket", "environment", "project", "last_update_check"}) {
    EXPECT_FALSE(reg_.IsSet(k)) << k;
  }
  EXPECT_EQ(reg_.GetString("other"), "o");
}

// What a YAML 1.2 reader must refuse is moved aside like any broken file
// (yaml-cpp read the first ones as settings); what it must read is read
// (yaml-cpp refused or misread the last ones).
TEST_F(RegistryTest, OnlyYamlIsReadAsSettings) {
  const char* const broken[] = {
      "key: \"missing closing quote\n",
      "key: 'missing closing quote\n",
      "k: v\n%YAML 1.2\n",
      "k: [a\n,b]\n",
      "key: &a x\nother: *b\n",
      "- a\nb: c\n",
      // Aliases that would make a value of 10^9 words.
      "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, "
      "*c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, "
      "*e]\n"
      "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\nh: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, "
      "*g]\n"
      "i: [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\n",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    log_.clear();
    fs::remove_all(folder_);
    WriteFile(text);
    reg_.LoadConfig(folder_);
    EXPECT_EQ(testing::ReadFile(FilePath() + ".bak"), text);
    EXPECT_NE(log_.find("Error reading config file: "), std::string::npos) << log_;
  }
  const std::pair<const char*, std::map<std::string, std::string>> valid[] = {
      {"? [a, b]\n: c\nbucket: x\n", {{"bucket", "x"}}},
      {"{a: b}: c\nbucket: x\n", {{"bucket", "x"}}},
      {"k: >+\n  keep\n\n", {{"k", "keep\n\n"}}},
      {"k: \"\\_ and \\/\"\n", {{"k", "\u00a0 and /"}}},
      {"k: &a\nl: *a\n", {{"k", ""}, {"l", ""}}},
      {"bucket: x\n---\n[second, document]\n", {{"bucket", "x"}}},
      {"k: ''''''''''''''''''''''''''''''\n", {{"k", std::string(14, '\'')}}},
      // Single-quoted text, which libfyaml 0.7.12 misreads after runs of ''.
      {" '''''''''''''''''''St5ctypeIcE''''''''': v\n", {{"'''''''''st5ctypeice''''", "v"}}},
      {"k: 'it''s'\nl: 'a  \n\n  b\n  c '\nm: 'x\n  '\n",
       {{"k", "it's"}, {"l", "a\nb c "}, {"m", "x "}}},
  };
  for (const auto& [text, settings] : valid) {
    SCOPED_TRACE(text);
    log_.clear();
    fs::remove_all(folder_);
    WriteFile(text);
    reg_.Reset();
    reg_.LoadConfig(folder_);
    EXPECT_EQ(log_, "");
    EXPECT_EQ(reg_.AllSettings(), settings);
    EXPECT_EQ(ReadFile(), text);
  }
}

TEST(DefaultConfigPath, UsesHome) {
  const char* old = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("HOME", "/some/home", 1);
  auto p = GetDefaultConfigPath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "/some/home/.config/ork");
  if (old) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace ork::config
