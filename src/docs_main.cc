// ork-docs: writes the manual pages and the shell completion scripts of
// `ork`, made from its command tree, at build time.
//
//   ork-docs OUTDIR DATE [JSON_MD]
//
// OUTDIR/man/ gets ork.1 and one page per command, OUTDIR/completion/ the
// bash, zsh and fish scripts (ork, _ork, ork.fish). The tree is built as
// `ork` builds it, but no command runs: no home folder, configuration,
// credential store or network is touched. With JSON_MD (docs/json.md),
// OUTDIR/man/ also gets ork-json.7, the --json forms, from that document.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cmd/completion.h"
#include "cmd/manual.h"
#include "cmd/root.h"
#include "util/log.h"

namespace {

// A whole file, at most a few MiB (a document of the source tree).
bool ReadText(const std::filesystem::path& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream all;
  all << f.rdbuf();
  if (!f || all.str().size() > (4u << 20)) {
    ork::LogLine("ork-docs: cannot read " + path.string());
    return false;
  }
  *text = all.str();
  return true;
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    ork::LogLine("ork-docs: cannot write " + path.string());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    ork::LogLine("usage: ork-docs OUTDIR DATE [JSON_MD]");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out / "man", ec);
  std::filesystem::create_directories(out / "completion", ec);
  if (ec) {
    ork::LogLine("ork-docs: cannot make " + out.string() + ": " + ec.message());
    return 1;
  }

  auto root = ork::cmd::NewRootCommand();
  ork::shell::ManPageHeader header{argv[2], root->Name() + " " + root->version, "User Commands"};
  for (const auto& page : ork::cmd::ManPages(*root, header)) {
    if (!WriteText(out / "man" / page.name, page.text)) return 1;
  }
  if (argc == 4) {
    std::string markdown;
    if (!ReadText(argv[3], &markdown)) return 1;
    ork::shell::ManPageHeader misc = header;
    misc.manual = "Miscellaneous Information Manual";
    if (!WriteText(out / "man" / "ork-json.7",
                   ork::shell::ManPageFromMarkdown("ork-json", 7, misc, "ork COMMAND --json",
                                                   markdown, {"ork"}))) {
      return 1;
    }
  }
  using ork::shell::CompletionShell;
  const std::pair<const char*, CompletionShell> scripts[] = {
      {"ork", CompletionShell::kBash},
      {"_ork", CompletionShell::kZsh},
      {"ork.fish", CompletionShell::kFish},
  };
  for (const auto& [name, shell] : scripts) {
    if (!WriteText(out / "completion" / name, ork::cmd::CompletionScriptFor(*root, shell))) {
      return 1;
    }
  }
  return 0;
}
