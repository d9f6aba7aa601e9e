// `entries pull` end to end: the real ork against the real dev server (with
// its fault injection for transfers cut short), and against a small hostile
// loopback server for listings no real server gives.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/test_server.h"
#include "bucket_fixture.h"
#include "util/terminal_text.h"

namespace ork::e2e {
namespace {

namespace fs = std::filesystem;

// A fragment of a fault's JSON object, not a whole one: users put the brace before it and a comma
// after it. It matches the content of one entry and not the listing, so a pull still learns what
// there is while its fetches fail.
const std::string kContentPath = R"("path_regex":".*/entries/[^/]+/content/?")";

// Splits at newlines and drops them. A newline at the end adds no empty line, and empty text gives
// an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The job lines (workers finish in any order), sorted, and the last line.
struct Parsed {
  std::vector<std::string> jobs;
  // Stays empty when the output does not end in a "Complete! " line, as after a failed run.
  std::string last;
};
// The summary has to come off before the sort, since "Complete!" would otherwise move ahead of
// "Downloaded". A summary anywhere but at the end stays among the jobs, where a comparison of the
// job list shows it.
Parsed Parse(const std::string& out) {
  Parsed p;
  p.jobs = Lines(out);
  if (!p.jobs.empty() && p.jobs.back().rfind("Complete! ", 0) == 0) {
    p.last = p.jobs.back();
    p.jobs.pop_back();
  }
  // Plain byte order, so the expected lists in the tests must be written that way: "Deleted"
  // before "Downloaded" before "Skipped", and "Skipped (" before "Skipped h".
  std::sort(p.jobs.begin(), p.jobs.end());
  return p;
}

class PullTest : public BucketTest {
 protected:
  void SetUp() override {
    BucketTest::SetUp();
    src_ = home() + "/src";
    dir_ = home() + "/mirror";
    fs::create_directories(src_);
  }
  // Puts a file in the source folder that Publish sends up.
  void Put(const std::string& rel, const std::string& content) {
    WriteFile(src_ + "/" + rel, content);
  }
  RunResult Publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"entries", "sync", src_};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = Ork(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  // One entry at `remote`, sent through `ork entries copy`.
  void Copy(const std::string& remote, const std::string& content) {
    const std::string local = home() + "/copy-src";
    WriteFile(local, content);
    RunResult r = Ork({"entries", "copy", local, remote});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  RunResult Pull(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"entries", "pull", dir_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Ork(args);
  }
  std::string Local(const std::string& rel) { return ReadFile(dir_ + "/" + rel); }
  // The pulled folder's tree, less the pull's record.
  std::vector<std::string> Mirror() {
    std::vector<std::string> tree = Tree(dir_);
    std::erase(tree, ".ork-pull.record");
    return tree;
  }
  // Publishes `content` at `rel` and pulls it, so that the pull placed it.
  void Placed(const std::string& rel, const std::string& content) {
    Put(rel, content);
    Publish();
    RunResult r = Pull();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Local(rel), content);
  }
  // Makes every content request fail, so a run that should fetch nothing shows it.
  void RefuseContent() {
    server().AddFault("{" + kContentPath + R"(,"method":"GET","count":1000,"status":500})");
  }
  // The file in which the dev server keeps the entry's current content.
  std::string StoredContent(const std::string& remote) {
    return server().data_dir() + "/content/" + JsonId(Remote(remote), "current_versionid");
  }

  std::string src_;
  std::string dir_;
};

TEST_F(PullTest, FirstPullThenUnchangedThenChangedAndAdded) {
  Put("index.html", "<html>hi</html>");
  Put("css/a.css", std::string(600, 'c'));
  Put("a/b/c.txt", Bytes(70000, 1));
  Publish();
  Copy(".env", "SECRET=1");  // hidden: never written
  Copy("a/.git/config", "x");

  RunResult first = Pull({"-v"});
  ASSERT_EQ(first.status, 0) << first.err;
  Parsed p = Parse(first.out);
  EXPECT_EQ(p.jobs, (std::vector<std::string>{
                        "Downloaded a/b/c.txt", "Downloaded css/a.css", "Downloaded index.html",
                        "Skipped hidden entry: /.env", "Skipped hidden entry: /a/.git/config"}));
  EXPECT_EQ(p.last, "Complete! Bytes downloaded: 70615");
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "css/", "css/a.css",
                                                "index.html"}));
  struct stat record {};
  ASSERT_EQ(::stat((dir_ + "/.ork-pull.record").c_str(), &record), 0);
  EXPECT_TRUE(Local("a/b/c.txt") == Bytes(70000, 1));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/index.html").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Unchanged: nothing is fetched (every content request would fail).
  RefuseContent();
  RunResult again = Pull();
  ASSERT_EQ(again.status, 0) << again.err;
  p = Parse(again.out);
  EXPECT_EQ(p.jobs, (std::vector<std::string>{"Skipped (no change): a/b/c.txt",
                                              "Skipped (no change): css/a.css",
                                              "Skipped (no change): index.html"}));
  EXPECT_EQ(p.last, "Complete! Bytes downloaded: 0");
  // An unchanged pull leaves its record as it was.
  struct stat again_record {};
  ASSERT_EQ(::stat((dir_ + "/.ork-pull.record").c_str(), &again_record), 0);
  EXPECT_EQ(again_record.st_ino, record.st_ino);
  EXPECT_EQ(again_record.st_mtim.tv_nsec, record.st_mtim.tv_nsec);
  // And a sync of the pulled folder changes nothing either.
  RunResult sync = Ork({"entries", "sync", dir_});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.out.find("Updated"), std::string::npos) << sync.out;
  EXPECT_EQ(sync.out.find("Added"), std::string::npos) << sync.out;
  server().ClearFaults();

  Put("css/a.css", std::string(650, 'C'));
  Put("new/d.txt", "dd");
  Publish();
  RunResult changed = Pull();
  ASSERT_EQ(changed.status, 0) << changed.err;
  p = Parse(changed.out);
  EXPECT_EQ(p.jobs, (std::vector<std::string>{"Downloaded css/a.css", "Downloaded new/d.txt",
                                              "Skipped (no change): a/b/c.txt",
                                              "Skipped (no change): index.html"}));
  EXPECT_EQ(p.last, "Complete! Bytes downloaded: 652");
  EXPECT_EQ(Local("css/a.css"), std::string(650, 'C'));
}

// Two names that are hard links of one file (cp -al, rsync --link-dest)
// are two names: both are pulled, and later replaced, like any others. (A
// file system that merges two names into one is not at hand here.)
TEST_F(PullTest, AHardLinkedTreeIsPulledLikeAnyOther) {
  Put("one", "same");
  Put("d/two", "same");
  Put("d/three", "same");
  Publish();
  fs::create_directories(dir_ + "/d");
  WriteFile(dir_ + "/one", "same");
  fs::create_hard_link(dir_ + "/one", dir_ + "/d/two");
  fs::create_hard_link(dir_ + "/one", dir_ + "/d/three");
  RefuseContent();
  RunResult r = Pull({"--delete"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parse(r.out).jobs,
            (std::vector<std::string>{"Skipped (no change): d/three", "Skipped (no change): d/two",
                                      "Skipped (no change): one"}));
  server().ClearFaults();
  Put("one", "ONE");
  Put("d/two", "TWO");
  Publish();
  RunResult changed = Pull({"--delete"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(Local("one"), "ONE");
  EXPECT_EQ(Local("d/two"), "TWO");
  EXPECT_EQ(Local("d/three"), "same");
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"d/", "d/three", "d/two", "one"}));
}

TEST_F(PullTest, DeleteRemovesFilesWithoutEntry) {
  Put("keep.txt", "k");
  Put("old/deeper/x.txt", "x");
  Put("placed.txt", "p");
  Publish();
  ASSERT_EQ(Pull().status, 0);
  ASSERT_EQ(::unlink((src_ + "/old/deeper/x.txt").c_str()), 0);
  ASSERT_EQ(::unlink((src_ + "/placed.txt").c_str()), 0);
  Publish({"--delete"});
  fs::create_directories(dir_ + "/empty-before");
  WriteFile(dir_ + "/stale.txt", "s");  // not the pull's: it stays
  WriteFile(dir_ + "/.hidden", "h");
  WriteFile(dir_ + "/node_modules/m.js", "m");

  RunResult r = Pull({"--delete", "-e", "node_modules"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "stale.txt: Error! not placed by pull; give --force to delete it\n");
  Parsed p = Parse(r.out);
  EXPECT_EQ(p.jobs, (std::vector<std::string>{"Deleted old/deeper/x.txt", "Deleted placed.txt",
                                              "Skipped (no change): keep.txt"}));
  EXPECT_EQ(Mirror(),
            (std::vector<std::string>{".hidden", "empty-before/", "keep.txt", "node_modules/",
                                      "node_modules/m.js", "stale.txt"}));
  RunResult forced = Pull({"--delete", "-e", "node_modules", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Parse(forced.out).jobs,
            (std::vector<std::string>{"Deleted stale.txt", "Skipped (no change): keep.txt"}));
  EXPECT_EQ(Mirror(), (std::vector<std::string>{".hidden", "empty-before/", "keep.txt",
                                                "node_modules/", "node_modules/m.js"}));

  // Without --delete nothing local goes.
  WriteFile(dir_ + "/extra.txt", "e");
  ASSERT_EQ(Pull().status, 0);
  EXPECT_TRUE(PathExists(dir_ + "/extra.txt"));

  // An empty bucket must not wipe the folder: the limit holds.
  RunResult del = Ork({"entries", "delete", "keep.txt"});
  ASSERT_EQ(del.status, 0) << del.err;
  const std::string refusal =
      "Error! Refusing to delete 2 of 2 entries (limit 1); nothing was changed\n";
  RunResult refused = Pull({"--delete", "-e", "node_modules", "--max-delete", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, refusal);
  EXPECT_EQ(refused.out, "");
  RunResult env_refused = RunOrk({"entries", "pull", dir_, "--delete", "-e", "node_modules"},
                                 KeyEnv({{"ORK_BUCKET", bucket_},
                                         {"ORK_ENVIRONMENT", server().environment()},
                                         {"ORK_MAX_DELETE", "50%"}}));
  EXPECT_EQ(env_refused.status, 1);
  EXPECT_EQ(env_refused.err, refusal);
  // A dry run shows what would go, then refuses as the real run would.
  RunResult dry = Pull({"--delete", "-e", "node_modules", "--max-delete", "1", "--dryrun"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(Parse(dry.out).jobs, (std::vector<std::string>{"Would Delete keep.txt"}));
  EXPECT_EQ(dry.err, "extra.txt: Error! not placed by pull; give --force to delete it\n" + refusal);
  EXPECT_TRUE(PathExists(dir_ + "/keep.txt"));
  EXPECT_TRUE(PathExists(dir_ + "/extra.txt"));
}

// An empty listing (a service in trouble) does not empty the folder: the
// run refuses unless a limit allows it.
TEST_F(PullTest, AnEmptyListingDoesNotEmptyTheFolder) {
  Put("a.txt", "a");
  Publish();
  ASSERT_EQ(Pull().status, 0);
  ASSERT_EQ(Ork({"entries", "delete", "a.txt"}).status, 0);
  WriteFile(dir_ + "/sub/b.txt", "b");
  const std::string refusal =
      "Error! Refusing to delete all 2 local files: the listing has nothing to keep; give "
      "--max-delete 2 to allow it; nothing was changed\n";
  RunResult r = Pull({"--delete"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refusal);
  RunResult dry = Pull({"--delete", "--dryrun"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err, "sub/b.txt: Error! not placed by pull; give --force to delete it\n" + refusal);
  EXPECT_EQ(Parse(dry.out).jobs, (std::vector<std::string>{"Would Delete a.txt"}));
  EXPECT_EQ(Local("a.txt"), "a");
  EXPECT_EQ(Local("sub/b.txt"), "b");
  // A limit given: the pull's own file goes, the other only with --force.
  RunResult limited = Pull({"--delete", "--max-delete", "2"});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "sub/b.txt: Error! not placed by pull; give --force to delete it\n");
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"sub/", "sub/b.txt"}));
  ASSERT_EQ(Pull({"--delete", "--max-delete", "1", "--force"}).status, 0);
  EXPECT_EQ(Mirror(), std::vector<std::string>{});
}

// An empty release id (an unset script variable) is refused as the option
// is read: it never means "the bucket".
TEST_F(PullTest, AnEmptyReleaseIdIsRefused) {
  Put("a.txt", "a");
  Publish();
  for (const std::vector<std::string>& empty :
       {std::vector<std::string>{"--from-release", "", "--delete"}, {"--from-release="}}) {
    RunResult r = Pull(empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("invalid argument \"\" for \"--from-release\" flag: a release id is "
                          "needed\n",
                          0),
              0u)
        << r.err;
  }
  EXPECT_FALSE(PathExists(dir_));
}

// Nothing is deleted while any entry failed: a failed fetch, or an entry
// whose upload never finished.
TEST_F(PullTest, NothingIsDeletedAfterAFailure) {
  Put("a.txt", "aaa");
  Placed("b.txt", "old b");
  ASSERT_EQ(::unlink((dir_ + "/a.txt").c_str()), 0);
  Put("b.txt", "bbb");
  Publish();
  WriteFile(dir_ + "/stale.txt", "s");
  server().AddFault("{" + kContentPath + R"(,"method":"GET","count":1000,"status":500,)" +
                    R"("body":"{\"code\":13,\"details\":[\"down\"],\"reason\":\"down\"}"})");
  RunResult failed = Pull({"--delete", "--retry", "1"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.find("a.txt: ") != std::string::npos ||
              failed.err.find("b.txt: ") != std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.out.find("Deleted"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("Complete!"), std::string::npos) << failed.out;
  EXPECT_EQ(Local("stale.txt"), "s");
  EXPECT_EQ(Local("b.txt"), "old b");  // the old file stays
  server().ClearFaults();

  // An unfinished upload: that entry fails, the others are pulled, and
  // nothing is deleted.
  ApiCall(server(), "POST",
          BucketPath(server().environment(), bucket_) + "/entry_by_path/?path=pending.bin",
          R"({"content_hash":"0123456789abcdef0123456789abcdef","content_size":10})");
  WriteFile(dir_ + "/pending.bin", "mine");
  RunResult pending = Pull({"--delete"});
  EXPECT_EQ(pending.status, 1);
  EXPECT_NE(pending.err.find(
                "pending.bin: Error! file upload did not finish and needs to be uploaded again\n"),
            std::string::npos)
      << pending.err;
  EXPECT_EQ(Parse(pending.out).jobs,
            (std::vector<std::string>{"Downloaded a.txt", "Downloaded b.txt"}));
  EXPECT_EQ(Local("pending.bin"), "mine");
  EXPECT_EQ(Local("stale.txt"), "s");
}

// --json: one object at the end says what happened, also when a file
// failed; a pull refused before any fetch prints nothing on standard output.
TEST_F(PullTest, JsonReportsWhatHappened) {
  using nlohmann::json;
  Put("a.txt", "aaa");
  Put("b.txt", "bbbb");
  Publish();
  WriteFile(dir_ + "/stale.txt", "s");

  // A refused file is one of the failures.
  RunResult first = Pull({"--json", "--delete"});
  EXPECT_EQ(first.status, 1);
  json j = json::parse(first.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << first.out;
  EXPECT_EQ(j["dry_run"], false);
  EXPECT_EQ(j["downloaded"], 2);
  EXPECT_EQ(j["replaced"], 0);
  EXPECT_EQ(j["unchanged"], 0);
  EXPECT_EQ(j["deleted"], 0);
  EXPECT_EQ(j["failed"], 1);
  EXPECT_EQ(j["failures"],
            json::array({"stale.txt: Error! not placed by pull; give --force to delete it"}));
  EXPECT_EQ(j["bytes_downloaded"], 7);
  EXPECT_TRUE(j["seconds"].is_number());
  RunResult forced = Pull({"--json", "--delete", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  j = json::parse(forced.out, nullptr, false);
  EXPECT_EQ(j["deleted"], 1);
  EXPECT_EQ(j["unchanged"], 2);
  EXPECT_EQ(j["failures"], json::array());

  RunResult quiet = Pull({"--json", "-q", "--dryrun"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  j = json::parse(quiet.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << quiet.out;
  EXPECT_EQ(j["dry_run"], true);
  EXPECT_EQ(j["unchanged"], 2);

  // The dry run counts what the run would do, and the run does it.
  Put("b.txt", "BBBBB");
  Put("c.txt", "c");
  Publish();
  ASSERT_EQ(::unlink((src_ + "/a.txt").c_str()), 0);
  Publish({"--delete"});
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"--json", "--delete"};
    if (dry) args.push_back("--dryrun");
    RunResult r = Pull(args);
    ASSERT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["dry_run"], dry);
    EXPECT_EQ(j["downloaded"], 1) << "c.txt";
    EXPECT_EQ(j["replaced"], 1) << "b.txt";
    EXPECT_EQ(j["deleted"], 1) << "a.txt";
    EXPECT_EQ(j["unchanged"], 0);
    EXPECT_EQ(j["bytes_downloaded"], dry ? 0 : 6);
  }

  Put("b.txt", "BBBBBB");
  Publish();
  server().AddFault("{" + kContentPath + R"(,"method":"GET","count":1000,"status":500})");
  RunResult failed = Pull({"--json", "--retry", "0"});
  EXPECT_EQ(failed.status, 1);
  j = json::parse(failed.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << failed.out;
  EXPECT_EQ(j["failed"], 1);
  ASSERT_EQ(j["failures"].size(), 1u);
  EXPECT_EQ(j["failures"][0].get<std::string>().rfind("b.txt: ", 0), 0u) << j["failures"];
  server().ClearFaults();

  RunResult refused = Pull({"--json", "--max-delete", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
}

TEST_F(PullTest, DryRunChangesNothing) {
  Put("a.txt", "aaa");
  Put("sub/b.txt", "bbb");
  Publish();
  // Into a folder that does not exist yet: it is not made.
  RunResult none = Pull({"--dryrun"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(Parse(none.out).jobs,
            (std::vector<std::string>{"Would Download a.txt", "Would Download sub/b.txt"}));
  EXPECT_EQ(Parse(none.out).last, "Complete! Bytes downloaded: 0");
  EXPECT_FALSE(PathExists(dir_));

  fs::create_directories(dir_);
  WriteFile(dir_ + "/a.txt", "aaa");
  WriteFile(dir_ + "/gone.txt", "g");
  // The refusals of the real run, and nothing written (not even a record).
  RunResult some = Pull({"--dryrun", "--delete"});
  EXPECT_EQ(some.status, 1);
  EXPECT_EQ(some.err, "gone.txt: Error! not placed by pull; give --force to delete it\n");
  EXPECT_EQ(Parse(some.out).jobs,
            (std::vector<std::string>{"Skipped (no change): a.txt", "Would Download sub/b.txt"}));
  RunResult forced = Pull({"--dryrun", "--delete", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Parse(forced.out).jobs,
            (std::vector<std::string>{"Skipped (no change): a.txt", "Would Delete gone.txt",
                                      "Would Download sub/b.txt"}));
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"a.txt", "gone.txt"}));
}

TEST_F(PullTest, ExcludedEntriesAreNotWritten) {
  Put("app.js", "a");
  Put("build/out.o", "o");
  Put("src/x.o", "x");
  Publish();
  RunResult r = Pull({"-e", "*/*.o", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parse(r.out).jobs,
            (std::vector<std::string>{"Downloaded app.js", "Skipped excluded entry: /build/out.o",
                                      "Skipped excluded entry: /src/x.o"}));
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"app.js"}));
}

TEST_F(PullTest, FromReleaseTakesTheReleasedVersions) {
  Put("a.txt", "version one");
  Put("b.txt", "b");
  RunResult released = Publish({"--release"});
  const size_t at = released.out.find("  Id: ");
  ASSERT_NE(at, std::string::npos) << released.out;
  // The label is 6 characters long, so the id starts at at + 6 and runs to the end of the line.
  // With the label at 40 and the newline at 82, that is 82 - 40 - 6 = 36 characters, the length of
  // a UUID.
  const std::string release = released.out.substr(at + 6, released.out.find('\n', at) - at - 6);
  // Both changes come after the release: a pull from it must give the old a.txt and no c.txt,
  // while a plain pull gives the new content.
  Put("a.txt", "version two!");
  Put("c.txt", "c");
  Publish();

  RunResult r = Pull({"--from-release", release});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parse(r.out).jobs, (std::vector<std::string>{"Downloaded a.txt", "Downloaded b.txt"}));
  EXPECT_EQ(Local("a.txt"), "version one");
  EXPECT_FALSE(PathExists(dir_ + "/c.txt"));

  RunResult current = Pull();
  ASSERT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(Local("a.txt"), "version two!");

  // A random id names no release, and that must be an error and not an empty pull.
  RunResult missing = Pull({"--from-release", RandomUuid()});
  EXPECT_EQ(missing.status, 1);
}

// A transfer cut short leaves no file under the final name, only the
// hidden temporary file; the next run resumes it and fetches the rest.
TEST_F(PullTest, AnInterruptedPullResumesOnTheNextRun) {
  const std::string big = Bytes(3 << 20, 7);
  Placed("big.bin", "the old copy");
  Put("big.bin", big);
  Publish();
  const size_t sent = 1500000;
  server().AddFault("{" + kContentPath + R"(,"method":"GET","action":"stall","bytes":)" +
                    std::to_string(sent) + R"(,"delay_ms":200})");
  RunResult cut = Pull({"--retry", "0"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("big.bin: "), std::string::npos) << cut.err;
  EXPECT_EQ(Local("big.bin"), "the old copy");
  std::vector<std::string> tree = Mirror();
  ASSERT_EQ(tree.size(), 2u) << ::testing::PrintToString(tree);
  EXPECT_EQ(tree[0].rfind(".ork-pull-", 0), 0u) << tree[0];
  EXPECT_EQ(ReadFile(dir_ + "/" + tree[0]).size(), sent);

  RunResult resumed = Pull();
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Parse(resumed.out).last,
            "Complete! Bytes downloaded: " + std::to_string(big.size() - sent));
  EXPECT_TRUE(Local("big.bin") == big);
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"big.bin"}));

  // A temporary file of a version no longer listed goes once a pull that
  // opened its folder succeeded.
  WriteFile(dir_ + "/.ork-pull-00000000-0000-4000-8000-000000000001-old.part", "stale");
  Put("big.bin", "version three");
  Publish();
  ASSERT_EQ(Pull().status, 0);
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"big.bin"}));
}

// --retry resumes a cut transfer within the same run.
TEST_F(PullTest, RetryResumesWithinTheRun) {
  const std::string big = Bytes(2 << 20, 9);
  Put("big.bin", big);
  Publish();
  const size_t sent = 1000000;
  server().AddFault("{" + kContentPath + R"(,"method":"GET","action":"stall","bytes":)" +
                    std::to_string(sent) + R"(,"delay_ms":200})");
  RunResult r = Pull({"--retry", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both attempts add up to the size of the file, 1000000 + 1097152 = 2097152, so no byte is
  // counted twice.
  EXPECT_EQ(Parse(r.out).last, "Complete! Bytes downloaded: " + std::to_string(big.size()));
  EXPECT_TRUE(Local("big.bin") == big);
}

TEST_F(PullTest, ASecondPullIntoTheSameFolderRefuses) {
  Put("a.txt", "a");
  Publish();
  fs::create_directories(dir_);
  // Another pull holds the folder's lock.
  const int held = ::open((dir_ + "/.ork-pull.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunResult r = Pull();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error! Another pull into " + dir_ + " is running (it holds " + dir_ +
                       "/.ork-pull.lock); try again once it has finished\n");
  EXPECT_FALSE(PathExists(dir_ + "/a.txt"));
  ::close(held);
  ASSERT_EQ(Pull().status, 0);
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"a.txt"}));
}

// Content that does not match the listed hash never replaces the local
// file, and is not kept for a later run to resume.
TEST_F(PullTest, AHashMismatchKeepsTheOldFile) {
  Placed("a.txt", "my old copy");
  Put("a.txt", "the real content");
  Publish();
  WriteFile(StoredContent("a.txt"), "the fake content");  // same size, other bytes
  RunResult r = Pull();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "a.txt: Error! downloaded file did not match expected hash\n");
  EXPECT_EQ(Local("a.txt"), "my old copy");
  EXPECT_EQ(Mirror(), (std::vector<std::string>{"a.txt"}));
}

// A link planted at the pull's temporary name (both ids are in the
// listing) is never opened for writing: the file it names keeps its bytes,
// also when it is shorter than the content and would pass for a prefix.
TEST_F(PullTest, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  const std::string content = Bytes(5000, 4);
  Put("a.txt", content);
  Publish();
  const std::string entry = Remote("a.txt");
  const std::string temp = dir_ + "/.ork-pull-" + JsonId(entry, "entryid") + "-" +
                           JsonId(entry, "current_versionid") + ".part";
  const std::string victim = home() + "/victim";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a hard link", [&] { fs::create_hard_link(victim, temp); }},
      {"a symbolic link", [&] { fs::create_symlink(victim, temp); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(victim, std::string(content, 0, 100));  // a "prefix" of the content
    c.plant();
    RunResult r = Pull();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Local("a.txt") == content);
    EXPECT_EQ(ReadFile(victim), std::string(content, 0, 100));
    EXPECT_EQ(Mirror(), (std::vector<std::string>{"a.txt"}));
  }
  // What cannot lose its name (a folder) makes that file fail, nothing else.
  fs::remove_all(dir_);
  fs::create_directories(temp + "/inside");
  RunResult r = Pull();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "a.txt: Error! cannot create the temporary file " +
                       fs::path(temp).filename().string() + ": File exists\n");
  EXPECT_FALSE(PathExists(dir_ + "/a.txt"));
}

// Local changes since the last pull: an edit is refused (the file stays as
// edited, the others are updated, nothing is deleted), a change of status
// alone is not; --force replaces. A dry run refuses alike.
TEST_F(PullTest, AFileEditedSincePulledIsNotReplaced) {
  Put("edited.txt", "one");
  Put("chmodded.txt", "one");
  Put("touched.txt", "one");
  Put("gone.txt", "one");
  Put("other.txt", "one");
  Publish();
  ASSERT_EQ(Pull().status, 0);
  WriteFile(dir_ + "/edited.txt", "my edit");
  ASSERT_EQ(::chmod((dir_ + "/chmodded.txt").c_str(), 0600), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/touched.txt").c_str(), nullptr, 0), 0);
  WriteFile(dir_ + "/gone.txt", "edited, then its entry went");
  for (const char* f : {"edited.txt", "chmodded.txt", "touched.txt", "other.txt"}) Put(f, "two");
  ASSERT_EQ(::unlink((src_ + "/gone.txt").c_str()), 0);
  Publish({"--delete"});

  const std::string refused =
      "edited.txt: Error! changed here since it was pulled; give --force to replace it\n";
  RunResult dry = Pull({"--dryrun", "--delete"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err, refused);
  EXPECT_EQ(Parse(dry.out).jobs,
            (std::vector<std::string>{"Would Replace chmodded.txt", "Would Replace other.txt",
                                      "Would Replace touched.txt"}));
  RunResult r = Pull({"--delete"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(Local("edited.txt"), "my edit");
  for (const char* f : {"chmodded.txt", "touched.txt", "other.txt"})
    EXPECT_EQ(Local(f), "two") << f;
  EXPECT_EQ(Local("gone.txt"), "edited, then its entry went");  // no deletions after a refusal

  // Once the edit is given up, the deletion is refused as well.
  WriteFile(dir_ + "/edited.txt", "two");
  RunResult del = Pull({"--delete"});
  EXPECT_EQ(del.status, 1);
  EXPECT_EQ(del.err, "gone.txt: Error! not placed by pull; give --force to delete it\n");
  WriteFile(dir_ + "/edited.txt", "my edit");
  RunResult forced = Pull({"--delete", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Local("edited.txt"), "two");
  EXPECT_FALSE(PathExists(dir_ + "/gone.txt"));
}

// A folder pulled before the record existed: identical files are adopted,
// a file that differs needs --force once; after that, updates go on alone.
TEST_F(PullTest, AFolderFromBeforeTheRecordIsAdopted) {
  Put("same.txt", "same");
  Put("old.txt", "old");
  Publish();
  ASSERT_EQ(Pull().status, 0);
  ASSERT_EQ(::unlink((dir_ + "/.ork-pull.record").c_str()), 0);
  Put("old.txt", "new");
  Publish();
  RunResult r = Pull();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "old.txt: Error! not placed by pull; give --force to replace it\n");
  EXPECT_EQ(Parse(r.out).jobs, (std::vector<std::string>{"Skipped (no change): same.txt"}));
  ASSERT_EQ(Pull({"--force"}).status, 0);
  EXPECT_EQ(Local("old.txt"), "new");
  Put("old.txt", "newer");
  Put("same.txt", "changed");
  Publish();
  RunResult later = Pull();
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(Local("old.txt"), "newer");
  EXPECT_EQ(Local("same.txt"), "changed");

  // A record someone else could have written is not believed: it counts as
  // missing (one note under --verbose) and is rewritten.
  ASSERT_EQ(::chmod((dir_ + "/.ork-pull.record").c_str(), 0666), 0);
  Put("old.txt", "newest");
  Publish();
  RunResult distrusted = Pull({"-v"});
  EXPECT_EQ(distrusted.status, 1);
  EXPECT_NE(distrusted.out.find("Not trusting .ork-pull.record (others may write it): it is "
                                "rewritten\n"),
            std::string::npos)
      << distrusted.out;
  EXPECT_EQ(distrusted.err, "old.txt: Error! not placed by pull; give --force to replace it\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/.ork-pull.record").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// ---- Against a hostile service --------------------------------------------------

using api::testing::TestServer;

constexpr char kEnv[] = "8d2e5f1a-4b6c-4e9d-a1f2-7c3b5e8d9a01";
constexpr char kBucket[] = "b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e";
constexpr char kContent[] = "abc";
// The MD5 of kContent. It has to change together with the content, and so does the size of 3 that
// Serve writes.
constexpr char kContentMd5[] = "900150983cd24fb0d6963f7d28e17f72";

class PullFromHostileServiceTest : public OrkTest {
 protected:
  // Lists one entry per path, each with the hash `md5` (of "abc" unless
  // given) and the size `listed_size`, and serves `content` for each;
  // on_content_ runs as the content is asked for.
  void Serve(const std::vector<std::string>& paths, const std::string& content = kContent,
             int64_t listed_size = 3, const std::string& md5 = kContentMd5) {
    std::string list = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string id = std::to_string(i + 1);
      id = "00000000-0000-4000-8000-" + std::string(12 - id.size(), '0') + id;
      if (i) list += ",";
      list += R"({"entryid":")" + std::string(id) + R"(","current_versionid":")" + std::string(id) +
              md5.substr(0, 4) + R"(","path":")" + paths[i] + R"(","complete":true,)" +
              R"("content_hash":")" + md5 + R"(","content_size":)" + std::to_string(listed_size) +
              "}";
    }
    list += "]";
    const std::string range =
        "items 0-" + std::to_string(paths.size() - 1) + "/" + std::to_string(paths.size());
    server_.SetScript(
        [this, list, range, content](const httplib::Request& req, httplib::Response& res) {
          if (req.path.find("/content/") != std::string::npos) {
            if (on_content_) on_content_();
            res.set_content(content, "application/octet-stream");
          } else if (req.path.ends_with("/entries/") && !req.has_param("starting_after")) {
            res.set_header("Content-Range", range);
            res.set_content(list, "application/json");
          } else if (req.path.ends_with("/entries/")) {
            res.set_header("Content-Range", "items */" + range.substr(range.find('/') + 1));
            res.set_content("[]", "application/json");
          } else {
            res.status = 404;
            res.set_content(R"({"reason":"path not found"})", "application/json");
          }
        });
  }
  RunResult Pull(const std::string& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"entries", "pull", dir, "--environment", kEnv, "-b", kBucket};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunOrk(args, {{"ORK_HOST", "api-local.localhost:" + std::to_string(server_.port())},
                         {"ORK_APIKEY", "k"},
                         {"ORK_LAST_UPDATE_CHECK", std::to_string(std::time(nullptr))}});
  }
  TestServer server_;
  std::function<void()> on_content_;
};

// What another program does in the folder while a download runs (here the
// service's answer does it, at the moment the content is asked for): a
// file made where there was none is not the pull's, a file changed is
// changed here. Both stay as they are, and no temporary file is left.
TEST_F(PullFromHostileServiceTest, AFileMadeOrChangedDuringTheDownloadStays) {
  const std::string dir = home() + "/mirror";
  Serve({"made.txt"});
  ASSERT_EQ(Pull(dir).status, 0);  // "abc", placed by the pull
  ASSERT_EQ(::unlink((dir + "/made.txt").c_str()), 0);
  struct Case {
    const char* name;
    const char* meanwhile;  // written to made.txt when the content is asked for
    const char* error;
  };
  const Case cases[] = {
      {"made meanwhile", "another program's",
       "made.txt: Error! not placed by pull; give --force to replace it\n"},
      {"changed meanwhile", "edited meanwhile",
       "made.txt: Error! changed here since it was pulled; give --force to replace it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "changed meanwhile") {
      // "abcd" placed by the pull, then the entry lists "abc" again.
      ASSERT_EQ(::unlink((dir + "/made.txt").c_str()), 0);
      Serve({"made.txt"}, "abcd", 4, "e2fc714c4727ee9395f324cd2e7f331f");
      ASSERT_EQ(Pull(dir).status, 0);
      Serve({"made.txt"});
    }
    const std::string meanwhile = c.meanwhile;
    on_content_ = [&] { WriteFile(dir + "/made.txt", meanwhile); };
    RunResult r = Pull(dir);
    on_content_ = nullptr;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(ReadFile(dir + "/made.txt"), meanwhile);
    std::vector<std::string> tree = Tree(dir);
    std::erase(tree, ".ork-pull.record");
    EXPECT_EQ(tree, std::vector<std::string>{"made.txt"});
  }
}

TEST_F(PullFromHostileServiceTest, NothingIsWrittenOutsideTheFolder) {
  const std::string dir = home() + "/site/mirror";
  const std::string outside = home() + "/outside";
  fs::create_directories(dir);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dir + "/lnk");
  fs::create_symlink(outside + "/victim", dir + "/leaf");
  WriteFile(outside + "/victim", "precious");
  Serve({"../x", "/etc/x", "a/../../x", "../../x", "lnk/planted", "leaf", "c", "c/d", "ok.txt",
         "esc\\u001b[2J", "tab\\there", "nl\\nx", "csi\\u009b2J"});
  RunResult r = Pull(dir);
  EXPECT_EQ(r.status, 1);
  for (const char* expected :
       {"Error! The service listed an entry with an invalid path ../x\n",
        "Error! The service listed an entry with an invalid path /etc/x\n",
        "Error! The service listed an entry with an invalid path a/../../x\n",
        "c: Error! c and c/d would meet on one local file\n",
        "c/d: Error! c and c/d would meet on one local file\n",
        "lnk/planted: open lnk: ", "leaf: Error! not placed by pull; give --force to replace it\n",
        "Error! The service listed an entry with an invalid path esc\\x1b[2J\n",
        "Error! The service listed an entry with an invalid path tab\there\n",
        "Error! The service listed an entry with an invalid path nl\\x0ax\n",
        "Error! The service listed an entry with an invalid path csi\\u009b2J\n"}) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  }
  // The link at "leaf" is not the pull's: it stays, never written through;
  // with --force it is replaced by the file.
  EXPECT_EQ(ReadFile(outside + "/victim"), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/leaf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Pull(dir, {"--force"}).status, 1);
  EXPECT_EQ(ReadFile(outside + "/victim"), "precious");
  EXPECT_EQ(ReadFile(dir + "/leaf"), "abc");
  ASSERT_EQ(::lstat((dir + "/leaf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir + "/ok.txt"), "abc");
  // Names a terminal would take as controls are never made.
  for (const char* name : {"esc\x1b[2J", "tab\there", "nl\nx",
                           "csi\xC2\x9B"
                           "2J"}) {
    EXPECT_FALSE(PathExists(dir + "/" + name)) << OneLine(name);
  }
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(Tree(outside), (std::vector<std::string>{"victim"}));
  EXPECT_FALSE(PathExists(home() + "/site/x"));
  EXPECT_FALSE(PathExists(home() + "/x"));
  EXPECT_FALSE(PathExists(dir + "/c"));
}

// An answer is bounded by the listed size, and must add up to it: the
// file fails (every attempt), nothing past the size is written, and no
// temporary file stays.
TEST_F(PullFromHostileServiceTest, AnswersAreBoundedByTheListedSize) {
  struct Case {
    const char* name;
    std::string content;
    int64_t listed_size;
    std::string error;
  };
  const Case cases[] = {
      {"1 MiB more than the size", kContent + std::string(1 << 20, 'X'), 3,
       "a.txt: Error! The service sent more bytes than the content's size\n"},
      {"fewer bytes than the size, the hash matching", kContent, 11,
       "a.txt: Error! The service sent 3 of the content's 11 bytes\n"},
  };
  for (const Case& c : cases) {
    const std::string dir = home() + "/" + std::to_string(c.listed_size);
    Serve({"a.txt"}, c.content, c.listed_size);
    RunResult r = Pull(dir);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.error) << c.name;
    EXPECT_EQ(Tree(dir), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace ork::e2e
