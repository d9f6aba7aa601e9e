// The configuration file (config.yaml) and what the program writes back.
//
// Input: the file's text. Whatever it holds, loading it never fails the
// run. A value set from the command line (the input's first line, set as
// "bucket") reads back unchanged from the file written for it, and every
// other setting the file held reads back unchanged too; a write that sets
// nothing leaves the file's bytes as they were. The whole-file form of the
// settings reads back as the same settings.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/registry.h"
#include "config/yaml_file.h"
#include "fuzz_support.h"
#include "util/log.h"

namespace ork::fuzz {
namespace {

namespace fs = std::filesystem;

// A folder of this process, emptied before each input and removed at exit
// (the name outlives every static, so the exit handler can still read it).
const std::string& Folder() {
  static const std::string* folder = [] {
    // Memory-backed where there is one: every write is flushed to disk.
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    auto* t = new std::string((base / "ork-fuzz-config-XXXXXX").string());
    if (!::mkdtemp(t->data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Folder(), ec);
    });
    return t;
  }();
  return *folder;
}

void Empty() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Folder(), ec)) fs::remove_all(e.path(), ec);
}

void WriteFile(std::string_view text) {
  const std::string path = Folder() + "/config.yaml";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// A registry over the folder, with no environment and the usual keys bound.
std::unique_ptr<config::Registry> Load() {
  auto r = std::make_unique<config::Registry>();
  r->SetEnvLookup([](const std::string&) { return std::nullopt; });
  for (const char* key : {"project", "environment", "bucket", "last_update_check"}) {
    r->BindOption(key, [] { return config::BoundValue{}; });
  }
  r->LoadConfig(Folder());
  return r;
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(config_yaml) {
  using namespace ork::fuzz;
  if (data.size() > 64 * 1024) return;
  ork::SetLogSink([](std::string_view) {});
  Empty();
  WriteFile(data);
  const auto first = Load();
  auto settings = first->AllSettings();
  const std::string loaded = ReadAll(Folder() + "/config.yaml");

  FUZZ_CHECK(!first->WriteConfig(), "cannot write back " + Show(data));
  FUZZ_CHECK(ReadAll(Folder() + "/config.yaml") == loaded,
             "writing back " + Show(loaded) + " changed it");

  if (auto file = ork::config::ReadSettingsFile(loaded)) {
    const std::string whole = ork::config::FreshSettingsFile(file->settings);
    auto again = ork::config::ReadSettingsFile(whole);
    FUZZ_CHECK(again && again->settings == file->settings, "settings of " + Show(loaded) +
                                                               " written whole as " + Show(whole) +
                                                               " read back differently");
  }

  const std::string value(SplitInput(data, 2)[0]);
  if (!first->Set("bucket", value)) {
    const auto second = Load();
    settings["bucket"] = value;
    FUZZ_CHECK(second->AllSettings() == settings,
               "after bucket set to " + Show(value) + " in " + Show(loaded) + ", " +
                   Show(ReadAll(Folder() + "/config.yaml")) + " reads back differently");
  }
  ork::SetLogSink(nullptr);
}
