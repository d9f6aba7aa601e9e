// Real trees end to end: a static site with what it needs hidden among what
// it must not publish, and a tree of links to folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

class SiteTest : public BucketTest {
 protected:
  void SetUp() override {
    BucketTest::SetUp();
    root_ = home() + "/site";
    std::filesystem::create_directories(root_);
  }
  void Put(const std::string& rel, const std::string& content) {
    const std::string path = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, content);
  }
  void Link(const std::string& rel, const std::string& target) {
    std::filesystem::create_symlink(target, root_ + "/" + rel);
  }
  RunResult Verb(const std::string& verb, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"entries", verb, root_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Ork(args);
  }
  // The remote paths, sorted.
  std::vector<std::string> RemotePaths() {
    RunResult r = Ork({"entries", "list", "--json"});
    std::vector<std::string> paths;
    for (const auto& e : nlohmann::json::parse(r.out)) paths.push_back(e.at("path"));
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  void PutSite() {
    Put("index.html", "<!DOCTYPE html><title>x</title>");
    Put("css/a.css", "a{}");
    Put("css/b.css", "b{}");
    Put("css/b.css.map", "{}");
    Put("js/app.js", "export {}");
    Put("js/app.js.map", "{}");
    Put("top.map", "{}");
    Put(".well-known/security.txt", "Contact: x");
    Put(".htaccess", "Options -Indexes");
    Put(".git/config", "[core]");
    Put(".env", "SECRET=1");
  }

  std::string root_;
};

// Every --exclude applies, `**` reaches every depth, includes publish what a
// site needs while .git and .env stay out; --exclude-from reads the same
// patterns; verify with the same options agrees, and without the includes
// leaves the included entries out instead of calling them only remote.
TEST_F(SiteTest, FiltersCompose) {
  PutSite();
  const std::vector<std::string> site = {".htaccess", ".well-known/security.txt", "css/b.css",
                                         "index.html", "js/app.js"};
  const std::vector<std::string> options = {
      "-e", "css/a.css", "-e", "**/*.map", "--include", ".well-known/**", "--include", ".htaccess"};
  RunResult sync = Verb("sync", options);
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(RemotePaths(), site);

  RunResult same = Verb("verify", options);
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(same.out, "5 identical, 0 only local, 0 only remote, 0 differ, 0 unreadable\n");

  WriteFile(home() + "/patterns", "# what never ships\r\n**/*.map  \n\ncss/a.css\r\n");
  RunResult from = Verb("verify", {"--exclude-from", home() + "/patterns", "--json"});
  EXPECT_EQ(from.status, 0) << from.out;
  auto json = nlohmann::json::parse(from.out);
  EXPECT_EQ(json.at("identical"), 3);
  EXPECT_EQ(json.at("only_remote"), nlohmann::json::array());
  EXPECT_EQ(json.at("left_out"), 2);
  RunResult text = Verb("verify", {"--exclude-from", home() + "/patterns"});
  EXPECT_EQ(text.out,
            "3 identical, 0 only local, 0 only remote, 0 differ, 0 unreadable; "
            "2 entries left out (hidden or excluded)\n");

  // A patterns file that cannot be read fails before anything is asked.
  for (const std::string verb : {"sync", "verify", "pull"}) {
    RunResult bad = Verb(verb, {"--exclude-from", home() + "/missing"});
    EXPECT_EQ(bad.status, 1) << verb;
    EXPECT_EQ(bad.out, "") << verb;
    EXPECT_EQ(bad.err, "Error! Cannot read the patterns in " + home() +
                           "/missing: No such file or directory\n")
        << verb;
  }
  EXPECT_EQ(RemotePaths(), site);
}

// Links to folders: inside the root walked as the folder, outside only with
// --follow-links, loops never; what a skipped link holds in the bucket is
// never deleted.
TEST_F(SiteTest, LinksToFolders) {
  Put("docs/gcc-12/a.txt", "a");
  Link("docs/gcc", "gcc-12");
  Link("docs/loop", ".");
  std::filesystem::create_directories(home() + "/shared/assets");
  WriteFile(home() + "/shared/assets/s.css", "s{}");
  Link("assets", "../shared/assets");

  RunResult verbose = Verb("sync", {"--dryrun", "-v"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("Skipped link to a folder outside the root: /assets\n"),
            std::string::npos)
      << verbose.out;
  EXPECT_NE(verbose.out.find("Skipped looping link: /docs/loop\n"), std::string::npos);

  RunResult first = Verb("sync", {"--json"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(nlohmann::json::parse(first.out).at("links_skipped"), 2);
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"docs/gcc-12/a.txt", "docs/gcc/a.txt"}));

  RunResult follow = Verb("sync", {"--follow-links"});
  ASSERT_EQ(follow.status, 0) << follow.err;
  EXPECT_EQ(RemotePaths(),
            (std::vector<std::string>{"assets/s.css", "docs/gcc-12/a.txt", "docs/gcc/a.txt"}));
  EXPECT_EQ(Verb("verify", {"--follow-links"}).status, 0);

  RunResult kept = Verb("sync", {"--delete"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(RemotePaths(),
            (std::vector<std::string>{"assets/s.css", "docs/gcc-12/a.txt", "docs/gcc/a.txt"}));
}

// The type an entry is stored (and served) with: short text is text, web
// formats by their extension, binary signatures win; an existing entry's
// type is set without new content by `entries update --content-type`.
TEST_F(SiteTest, ContentTypesBrowsersAccept) {
  Put("a.css", "a{}");
  Put("app.mjs", "export {}");
  Put("notes", "short");
  Put("fake.css", "\x89PNG\r\n\x1A\n" + std::string(8, '\0'));
  Put("blob", std::string("ab\x01", 3));
  ASSERT_EQ(Verb("sync").status, 0);
  const std::pair<const char*, const char*> want[] = {
      {"a.css", "text/css; charset=utf-8"},   {"app.mjs", "text/javascript; charset=utf-8"},
      {"notes", "text/plain; charset=utf-8"}, {"fake.css", "image/png"},
      {"blob", "application/octet-stream"},
  };
  for (const auto& [path, type] : want) {
    EXPECT_EQ(nlohmann::json::parse(Remote(path)).at("content_type"), type) << path;
  }

  RunResult update =
      Ork({"entries", "update", "notes", "--content-type", "text/markdown; charset=utf-8"});
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.out.find("Content Type: text/markdown; charset=utf-8\n"), std::string::npos);
  auto after = nlohmann::json::parse(Remote("notes"));
  EXPECT_EQ(after.at("content_type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(after.at("content_size"), 5);
}

// Arguments as cp users read them: a remote path ending in "/" is a folder
// to copy into, an entry there is no folder, and no verb ignores an extra
// argument.
TEST_F(SiteTest, CopyIntoAFolderAndExtraArguments) {
  Put("index.html", "<p>hi</p>");
  Put("css/a.css", "a{}");
  const std::string index = root_ + "/index.html";
  struct Case {
    std::string remote;
    std::string stored;
  };
  for (const Case& c :
       {Case{"dest/", "dest/index.html"}, Case{"/", "index.html"}, Case{"./", "index.html"},
        Case{"deep/er/", "deep/er/index.html"}, Case{"named.html", "named.html"}}) {
    RunResult r = Ork({"entries", "copy", index, c.remote});
    ASSERT_EQ(r.status, 0) << c.remote << ": " << r.err;
    EXPECT_NE(r.out.find("  Path: " + c.stored + "\n"), std::string::npos) << c.remote;
  }
  RunResult entry = Ork({"entries", "copy", index, "named.html/"});
  EXPECT_EQ(entry.status, 1);
  EXPECT_EQ(entry.err, "Error! named.html is an entry, not a folder\n");

  const std::vector<std::string> before = RemotePaths();
  const std::vector<std::vector<std::string>> extra = {
      {"entries", "copy", index, root_ + "/css/a.css", "dest/"},
      {"entries", "delete", "named.html", "index.html"},
      {"entries", "list", "x"},
      {"entries", "info", "a", "b"},
      {"entries", "update", "a", "b", "--labels", "x"},
      {"entries", "download", "a", "b"},
      {"entries", "sync", root_, "x"},
      {"entries", "verify", root_, "x"},
      {"entries", "pull", root_, "x"},
  };
  for (const auto& args : extra) {
    RunResult r = Ork(args);
    EXPECT_EQ(r.status, 1) << args[1];
    const size_t uses = args[1] == "copy" ? 2 : args[1] == "list" ? 0 : 1;
    const size_t given = args[1] == "update" ? 2 : args.size() - 2;
    const std::string message = "accepts at most " + std::to_string(uses) + " arg(s), received " +
                                std::to_string(given) + "\n";
    EXPECT_EQ(r.err.rfind("Usage:\n", 0), 0u) << args[1];
    EXPECT_TRUE(r.err.ends_with("\n" + message)) << args[1] << ": " << r.err;
  }
  EXPECT_EQ(RemotePaths(), before);
}

// The release a sync made shows the badge it was just given.
TEST_F(SiteTest, ReleaseShowsTheBadgeJustAssigned) {
  Put("index.html", "<p>hi</p>");
  RunResult r = Verb("sync", {"--release", "--badge", "live", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = nlohmann::json::parse(r.out);
  ASSERT_EQ(json.at("release").at("badges").size(), 1u) << r.out;
  EXPECT_EQ(json.at("release").at("badges")[0].at("name"), "live");
  EXPECT_EQ(json.at("badge").at("name"), "live");
  EXPECT_EQ(json.at("badge").at("releaseid"), json.at("release").at("releaseid"));
}

// Pull leaves out what the filter leaves out, says so even without a
// terminal, and counts it; verify of the pulled folder agrees. An entry at
// one of ork's own names fails in the plan.
TEST_F(SiteTest, PullLeavesOutWhatTheFilterLeavesOut) {
  PutSite();
  ASSERT_EQ(Verb("sync", {"--include", ".well-known/**", "--include", ".htaccess"}).status, 0);
  const std::string pulled = home() + "/pulled";
  RunResult pull = Ork({"entries", "pull", pulled});
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_EQ(pull.err, "2 hidden or excluded entries left out (see --verbose)\n");
  EXPECT_NE(pull.out.find("Complete! Bytes downloaded: "), std::string::npos) << pull.out;
  EXPECT_FALSE(std::filesystem::exists(pulled + "/.htaccess"));
  RunResult json = Ork({"entries", "pull", pulled, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out).at("left_out"), 2);
  RunResult verify = Ork({"entries", "verify", pulled});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_TRUE(verify.out.ends_with("; 2 entries left out (hidden or excluded)\n")) << verify.out;

  RunResult all =
      Ork({"entries", "pull", pulled, "--include", ".well-known/**", "--include", ".htaccess"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(ReadFile(pulled + "/.htaccess"), "Options -Indexes");

  ASSERT_EQ(Ork({"entries", "copy", root_ + "/index.html", "sub/.ork-pull.lock"}).status, 0);
  RunResult own = Ork({"entries", "pull", pulled});
  EXPECT_EQ(own.status, 1);
  EXPECT_NE(own.err.find("sub/.ork-pull.lock: Error! The name is one ork keeps for its own files"),
            std::string::npos)
      << own.err;
  EXPECT_FALSE(std::filesystem::exists(pulled + "/sub/.ork-pull.lock"));
}

// sync --retype gives an unchanged file's entry the type ork would send,
// without sending the bytes again.
TEST_F(SiteTest, RetypeFixesADeployedSite) {
  Put("a.css", "a{}");
  Put("b.js", "export {}");
  ASSERT_EQ(Verb("sync").status, 0);
  ASSERT_EQ(Ork({"entries", "update", "a.css", "--content-type", "text/plain"}).status, 0);
  const std::string version = nlohmann::json::parse(Remote("a.css")).at("current_versionid");

  RunResult dry = Verb("sync", {"--retype", "--dryrun"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("Would Retype Entry: a.css\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Skipped updating entry (no change): b.js\n"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(Remote("a.css")).at("content_type"), "text/plain");

  RunResult run = Verb("sync", {"--retype"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Retyped Entry: a.css\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Complete! Bytes uploaded: 0\n"), std::string::npos) << run.out;
  auto after = nlohmann::json::parse(Remote("a.css"));
  EXPECT_EQ(after.at("content_type"), "text/css; charset=utf-8");
  EXPECT_EQ(after.at("current_versionid"), version);

  RunResult again = Verb("sync", {"--retype"});
  EXPECT_NE(again.out.find("Skipped updating entry (no change): a.css\n"), std::string::npos)
      << again.out;
}

// A dry run's plan under --json names each path the run that follows
// changes, with what it does to it; unchanged files are not listed.
TEST_F(SiteTest, DryRunPlanIsWhatTheRunDoes) {
  Put("same.txt", "same");
  Put("edited.txt", "old");
  Put("gone.txt", "gone");
  ASSERT_EQ(Verb("sync").status, 0);
  Put("edited.txt", "new!");
  Put("new.txt", "new");
  std::filesystem::remove(root_ + "/gone.txt");

  RunResult dry = Verb("sync", {"--delete", "--dryrun", "--json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  auto plan = nlohmann::json::parse(dry.out).at("plan");
  EXPECT_EQ(plan, nlohmann::json::parse(R"([{"action":"update","path":"edited.txt"},
      {"action":"add","path":"new.txt"},{"action":"delete","path":"gone.txt"}])"))
      << dry.out;
  RunResult run = Verb("sync", {"--delete", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto done = nlohmann::json::parse(run.out);
  EXPECT_FALSE(done.contains("plan"));
  EXPECT_EQ(done.at("updated"), 1);
  EXPECT_EQ(done.at("added"), 1);
  EXPECT_EQ(done.at("deleted"), 1);
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"edited.txt", "new.txt", "same.txt"}));

  // Pull: a missing file is downloaded, one the pull placed and the bucket
  // changed is replaced, one changed here is refused (unless --force), one
  // the pull placed whose entry is gone is deleted.
  const std::string pulled = home() + "/pulled";
  ASSERT_EQ(Ork({"entries", "pull", pulled}).status, 0);
  Put("edited.txt", "newer");
  Put("fresh.txt", "fresh");
  std::filesystem::remove(root_ + "/new.txt");
  ASSERT_EQ(Verb("sync", {"--delete"}).status, 0);
  WriteFile(pulled + "/same.txt", "changed here");
  auto plan_of = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"entries", "pull", pulled, "--delete", "--dryrun", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = Ork(args);
    std::vector<std::string> rows;
    const auto json = nlohmann::json::parse(r.out);
    for (const auto& row : json.at("plan")) {
      rows.push_back(std::string(row.at("action")) + " " + std::string(row.at("path")));
    }
    std::sort(rows.begin(), rows.end());
    return std::make_pair(r.status, rows);
  };
  const auto [refused_status, refused] = plan_of({});
  // A refused file fails the run, so no deletion would follow it.
  EXPECT_EQ(refused_status, 1);
  EXPECT_EQ(refused, (std::vector<std::string>{"download fresh.txt", "refuse same.txt",
                                               "replace edited.txt"}));
  const auto [forced_status, forced] = plan_of({"--force"});
  EXPECT_EQ(forced_status, 0);
  EXPECT_EQ(forced, (std::vector<std::string>{"delete new.txt", "download fresh.txt",
                                              "replace edited.txt", "replace same.txt"}));
  RunResult pull = Ork({"entries", "pull", pulled, "--delete", "--force"});
  ASSERT_EQ(pull.status, 0) << pull.err;
  EXPECT_EQ(ReadFile(pulled + "/edited.txt"), "newer");
  EXPECT_EQ(ReadFile(pulled + "/fresh.txt"), "fresh");
  EXPECT_EQ(ReadFile(pulled + "/same.txt"), "same");
  EXPECT_FALSE(std::filesystem::exists(pulled + "/new.txt"));
}

}  // namespace
}  // namespace ork::e2e
