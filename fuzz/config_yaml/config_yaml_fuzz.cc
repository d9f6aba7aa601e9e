// The configuration file (config.yaml) and what the program writes back.
//
// Input: the file's text. Whatever it holds, loading it never fails the
// run; the settings it gives, written back and loaded again, are the same
// settings, and writing them a second time gives the same text. A value set
// from the command line (the input's first line, set as "bucket") reads
// back unchanged from the file written for it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/registry.h"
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
  const auto settings = first->AllSettings();
  const std::string written = first->SettingsYaml();
  Empty();
  WriteFile(written);
  const auto second = Load();
  FUZZ_CHECK(second->AllSettings() == settings,
             "settings of " + Show(data) + " changed when written as " + Show(written));
  FUZZ_CHECK(second->SettingsYaml() == written, "written twice differently: " + Show(written) +
                                                    " then " + Show(second->SettingsYaml()));

  const std::string value(SplitInput(data, 2)[0]);
  if (!second->Set("bucket", value)) {
    const auto third = Load();
    FUZZ_CHECK(
        third->GetString("bucket") == value,
        "bucket set to " + Show(value) + " reads back as " + Show(third->GetString("bucket")));
  }
  ork::SetLogSink(nullptr);
}
