// `entries sync` end to end: the real ork against the real dev server.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

// Runs `entries sync` and `entries verify` on a local folder and checks the output, the exit
// status and what the bucket holds afterwards. Put writes files below root_, Sync or Verify runs
// the program on that folder, Parse splits a sync's output into first line, jobs and summary, and
// RemotePaths asks the service through `entries list`. Job lines are mostly sorted before
// comparison, because workers finish in no fixed order; tests about order look at the raw text.
// Faults are added to the server just before the run they are meant to hit.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Works on its own copy, so the caller's order survives and a braced pick such as {lines[1],
// lines[2]} can be passed directly.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SyncTest : public BucketTest {
 protected:
  // root_ lies inside home(), so the base fixture is set up before the folder is made.
  void SetUp() override {
    BucketTest::SetUp();
    root_ = home() + "/site";
    mkdir(root_.c_str(), 0755);
  }
  RunResult Sync(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"entries", "sync", root_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunOrk(args, Env());
  }
  void Put(const std::string& rel, const std::string& content) {
    std::string path = root_ + "/" + rel;
    // Makes the parent folders from the top down. The search starts behind the slash that follows
    // root_, so for "a/b.txt" it creates just root_/a. When a second file goes into the same
    // folder, mkdir fails because the folder exists, and that is harmless.
    for (size_t p = path.find('/', root_.size() + 1); p != std::string::npos;
         p = path.find('/', p + 1)) {
      mkdir(path.substr(0, p).c_str(), 0755);
    }
    WriteFile(path, content);
  }
  // The remote paths, as the service lists them.
  std::vector<std::string> RemotePaths() {
    RunResult r = RunOrk({"entries", "list"}, Env());
    std::vector<std::string> paths;
    for (const std::string& line : Lines(r.out)) {
      // Entry lines are indented by two blanks, which tells them from headings and from the "No
      // Entries" message; an empty bucket therefore gives an empty list. The path is what follows
      // the last blank, so a remote path with a blank inside would be cut short.
      if (line.rfind("  ", 0) == 0) paths.push_back(line.substr(line.rfind(' ') + 1));
    }
    return Sorted(paths);
  }
  // Lines between "Calculating..." and the summary, sorted (workers run in
  // any order), and the summary itself.
  struct Parsed {
    std::vector<std::string> jobs;
    std::string first, last;
  };
  // Empty output gives empty fields, and a single line becomes both first and last. With -v the
  // skip notes come before "Calculating...", so they land in first and jobs; tests of verbose runs
  // use last or the raw text.
  static Parsed Parse(const std::string& out) {
    auto lines = Lines(out);
    Parsed p;
    if (lines.empty()) return p;
    p.first = lines.front();
    p.last = lines.back();
    // With fewer than two lines the range would start behind its own end.
    if (lines.size() >= 2) p.jobs.assign(lines.begin() + 1, lines.end() - 1);
    p.jobs = Sorted(p.jobs);
    return p;
  }
  std::string root_;
};

TEST_F(SyncTest, FirstSyncThenUnchangedThenChanged) {
  Put("index.html", "<html><body>hi</body></html>");
  Put("css/a.css", std::string(600, 'c'));
  Put("a/b.txt", std::string(700, 'b'));
  Put(".env", "SECRET=1");
  Put(".git/config", "x");

  RunResult first = Sync();
  ASSERT_EQ(first.status, 0) << first.err;
  Parsed p = Parse(first.out);
  EXPECT_EQ(p.first, "Calculating...");
  EXPECT_EQ(p.jobs, (std::vector<std::string>{"Added Entry: a/b.txt", "Added Entry: css/a.css",
                                              "Added Entry: index.html"}));
  // 28 bytes of index.html, 600 of css/a.css and 700 of a/b.txt make 1328. The hidden file and
  // folder add nothing.
  EXPECT_EQ(p.last, "Complete! Bytes uploaded: 1328");
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"a/b.txt", "css/a.css", "index.html"}));

  RunResult again = Sync();
  ASSERT_EQ(again.status, 0) << again.err;
  p = Parse(again.out);
  EXPECT_EQ(p.jobs, (std::vector<std::string>{"Skipped updating entry (no change): a/b.txt",
                                              "Skipped updating entry (no change): css/a.css",
                                              "Skipped updating entry (no change): index.html"}));
  EXPECT_EQ(p.last, "Complete! Bytes uploaded: 0");

  // Both length and content change, while the other two files stay as they were, so the summary
  // must count these 650 bytes alone.
  Put("css/a.css", std::string(650, 'C'));
  RunResult changed = Sync({"-v"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  // Searched in the raw text because Parse would sort the two lines apart. The byte count must
  // directly follow the job it belongs to, even with several workers printing.
  EXPECT_NE(changed.out.find("Updated Entry: css/a.css\nBytes uploaded: 650\n"), std::string::npos)
      << changed.out;
  // Verbose mode shows the skip notes in walk order before anything else.
  EXPECT_EQ(changed.out.rfind("Skipped hidden file: /.env\nSkipped hidden folder: /.git\n"
                              "Calculating...\n",
                              0),
            0u)
      << changed.out;
  EXPECT_EQ(Parse(changed.out).last, "Complete! Bytes uploaded: 650");
}

TEST_F(SyncTest, DeleteRemovesEntriesWithoutLocalFile) {
  Put("keep.txt", std::string(600, 'k'));
  Put(".env", "x");
  Put("node_modules/x.js", "y");
  Put("old.txt", "z");
  // Everything goes up first (hidden and excluded files through copy).
  ASSERT_EQ(Sync().status, 0);
  // The sync walk passes over hidden files, but copy sends the one file it is told to. That way
  // the bucket gets an entry for .env which a later sync does not match with a local file.
  for (const char* rel : {".env", "node_modules/x.js"}) {
    RunResult c = RunOrk({"entries", "copy", root_ + "/" + rel, rel}, Env());
    ASSERT_EQ(c.status, 0) << c.err;
  }
  ASSERT_EQ(unlink((root_ + "/old.txt").c_str()), 0);

  // Excluded and hidden files still exist locally, but for --delete they count as absent, so their
  // entries go as well. The dry run must announce exactly the deletions that the real run below
  // carries out.
  RunResult dry = Sync({"--delete", "--exclude", "node_modules", "--dryrun"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Parse(dry.out).jobs,
            (std::vector<std::string>{
                "Skipped updating entry (no change): keep.txt", "Would Delete Entry: .env",
                "Would Delete Entry: node_modules/x.js", "Would Delete Entry: old.txt"}));
  // The dry run left the four entries in place.
  EXPECT_EQ(RemotePaths().size(), 4u);

  RunResult r = Sync({"--delete", "-e", "node_modules"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parse(r.out).jobs,
            (std::vector<std::string>{"Deleted Entry: .env", "Deleted Entry: node_modules/x.js",
                                      "Deleted Entry: old.txt",
                                      "Skipped updating entry (no change): keep.txt"}));
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"keep.txt"}));
  // Local files are never touched.
  EXPECT_EQ(ReadFile(root_ + "/.env"), "x");
  // Leaving a file out of the sync removes its entry from the bucket, not the file from the disk.
  EXPECT_EQ(ReadFile(root_ + "/node_modules/x.js"), "y");
}

// A mirror must not lose an entry while the upload that would replace it
// failed: deletions run last, and not at all after a failed job.
TEST_F(SyncTest, DeletionsRunLastAndNotAfterAFailure) {
  Put("keep.txt", std::string(600, 'k'));
  Put("old.txt", "o");
  Put("moved/a.txt", "a");
  ASSERT_EQ(Sync().status, 0);
  ASSERT_EQ(unlink((root_ + "/old.txt").c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/moved/a.txt").c_str()), 0);
  Put("keep.txt", std::string(600, 'K'));
  Put("new.txt", "n");

  // Matches the upload of content alone, so requests that create or list entries still work. The
  // count of 10 is more than the two uploads due, and --retry 0 keeps the run from trying again.
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":10,"status":500})");
  RunResult failed = Sync({"--delete", "--retry", "0"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.find("Deleted Entry"), std::string::npos) << failed.out;
  // Both entries without a local file are still there. new.txt is listed as well, since its entry
  // is made before the content is sent.
  EXPECT_EQ(RemotePaths(),
            (std::vector<std::string>{"keep.txt", "moved/a.txt", "new.txt", "old.txt"}));

  server().ClearFaults();
  RunResult r = Sync({"--delete"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every other line comes before the deletions.
  auto lines = Lines(r.out);
  // "Calculating...", two updates, two deletions and the summary. The positions are checked on the
  // unsorted lines; sorting is done just within each pair, whose order is open.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  // The failed run had made the entry new.txt before its upload failed.
  EXPECT_EQ(Sorted({lines[1], lines[2]}),
            (std::vector<std::string>{"Updated Entry: keep.txt", "Updated Entry: new.txt"}));
  EXPECT_EQ(Sorted({lines[3], lines[4]}),
            (std::vector<std::string>{"Deleted Entry: moved/a.txt", "Deleted Entry: old.txt"}));
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"keep.txt", "new.txt"}));
}

// The delete guard: a plan that deletes more than allowed changes nothing,
// and its dry run predicts the refusal.
TEST_F(SyncTest, MaxDeleteRefusesBeforeAnyChange) {
  for (int i = 0; i < 10; ++i) Put("f" + std::to_string(i) + ".txt", std::to_string(i));
  ASSERT_EQ(Sync().status, 0);
  // Three of the ten entries lose their file, and one new file waits to be added. The refusal
  // counts against the entries in the bucket, so it says 3 of 10 whatever the number of local
  // files.
  for (int i = 0; i < 3; ++i) unlink((root_ + "/f" + std::to_string(i) + ".txt").c_str());
  Put("added.txt", "new");
  auto refusal = [](int limit) {
    return "Error! Refusing to delete 3 of 10 entries (limit " + std::to_string(limit) +
           "); nothing was changed\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string variable;  // ORK_MAX_DELETE; empty: unset
    int limit;
  };
  // A plan is refused when its deletions exceed the limit. For 29% of 10 entries that is 2.9, cut
  // to 2, and 3 is more than 2. In the fifth case the variable's 50% would allow 5 deletions, so a
  // refusal with limit 1 proves that the option was used.
  const Case refused[] = {
      {{"--max-delete", "2"}, "", 2},
      {{"--max-delete", "0"}, "", 0},
      {{"--max-delete", "29%"}, "", 2},  // 2.9 rounds down
      {{}, "2", 2},
      {{"--max-delete", "1"}, "50%", 1},  // the option wins
      {{"--release", "--badge", "b"}, "0", 0},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " ORK_MAX_DELETE=" + c.variable);
    std::vector<std::string> args = {"entries", "sync", root_, "--delete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto env = Env();
    if (!c.variable.empty()) env["ORK_MAX_DELETE"] = c.variable;
    RunResult r = RunOrk(args, env);
    EXPECT_EQ(r.status, 1);
    // No job line follows: the plan is counted as a whole before the first job starts.
    EXPECT_EQ(r.out, "Calculating...\n");
    EXPECT_EQ(r.err, refusal(c.limit));
  }
  // Still ten, so added.txt was not uploaded either; the refusal stops additions as well as
  // deletions.
  EXPECT_EQ(RemotePaths().size(), 10u);
  // One of the refused runs asked for a release with a badge. It must not have made one from the
  // unchanged bucket.
  EXPECT_EQ(Ork({"releases", "list"}).out, "No Releases found for current bucket.\n");

  // The dry run shows every job, then ends with the same refusal.
  RunResult dry = Sync({"--delete", "--max-delete", "2", "--dryrun"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err, refusal(2));
  auto lines = Lines(dry.out);
  // Unlike the real run, the dry run lists its jobs before it refuses, so the user can see which
  // three entries are meant.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("Would Delete"); }),
            3);
  EXPECT_EQ(dry.out.find("Complete!"), std::string::npos) << dry.out;

  // Without --delete the limit has no effect; 100% lifts the variable's.
  auto env = Env();
  env["ORK_MAX_DELETE"] = "0";
  // Uploads added.txt and deletes nothing, which brings the bucket to 11 entries.
  RunResult plain = RunOrk({"entries", "sync", root_, "--max-delete", "0"}, env);
  EXPECT_EQ(plain.status, 0) << plain.err;
  RunResult lifted = RunOrk({"entries", "sync", root_, "--delete", "--max-delete", "100%"}, env);
  EXPECT_EQ(lifted.status, 0) << lifted.err;
  // The 11 entries less the three whose files are gone: seven old files and added.txt.
  EXPECT_EQ(RemotePaths().size(), 8u);
}

// A folder left empty (a build step that failed) does not empty the
// bucket: the run refuses unless a limit allows it.
TEST_F(SyncTest, AnEmptyFolderDoesNotDeleteTheWholeBucket) {
  Put("a.txt", "a");
  Put("d/b.txt", "b");
  ASSERT_EQ(Sync().status, 0);
  ASSERT_EQ(unlink((root_ + "/a.txt").c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/d/b.txt").c_str()), 0);
  Put(".hidden", "never synced: the folder still has nothing to keep");
  const std::string refusal =
      "Error! Refusing to delete all 2 entries: the folder has nothing to keep; give "
      "--max-delete 2 to allow it; nothing was changed\n";
  RunResult r = Sync({"--delete"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Calculating...\n");
  EXPECT_EQ(r.err, refusal);
  RunResult dry = Sync({"--delete", "--dryrun"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err, refusal);
  EXPECT_EQ(Sorted(Lines(dry.out)),
            (std::vector<std::string>{"Calculating...", "Would Delete Entry: a.txt",
                                      "Would Delete Entry: d/b.txt"}));
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"a.txt", "d/b.txt"}));

  auto env = Env();
  env["ORK_MAX_DELETE"] = "100%";  // a limit given: the limit decides
  RunResult allowed = RunOrk({"entries", "sync", root_, "--delete"}, env);
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(RemotePaths(), std::vector<std::string>{});
}

// A bad option value is rejected while the arguments are parsed, in the framework's wording. The
// variable goes through a check of its own, whose message names the variable and the accepted
// forms. The empty string is a bad value too, not a way to say "no limit".
TEST_F(SyncTest, MaxDeleteValuesAreChecked) {
  for (const char* bad : {"x", "-1", "10%%", "101%", ""}) {
    SCOPED_TRACE(bad);
    RunResult r = Sync({"--delete", "--max-delete", bad});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 looks at the start of the text alone, so this asks whether the message
    // begins that way.
    EXPECT_EQ(r.err.rfind(std::string("invalid argument \"") + bad + "\" for \"--max-delete\"", 0),
              0u)
        << r.err;
  }
  auto env = Env();
  env["ORK_MAX_DELETE"] = "ten";
  RunResult r = RunOrk({"entries", "sync", root_, "--delete"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error! ORK_MAX_DELETE=\"ten\": want a whole number of entries, or a percentage "
            "such as 10%\n");
}

TEST_F(SyncTest, DeleteKeepsWhatAnUnreadableFolderHolds) {
  // Permission bits do not stop root, so the folder would be readable and the test would show
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Put("open/a.txt", "a");
  Put("locked/b.txt", "b");
  ASSERT_EQ(Sync().status, 0);
  ASSERT_EQ(chmod((root_ + "/locked").c_str(), 0), 0);
  RunResult r = Sync({"--delete"});
  // The mode is restored before the first assertion, because a failing ASSERT leaves the test at
  // once and the folder would stay locked.
  chmod((root_ + "/locked").c_str(), 0755);
  ASSERT_EQ(r.status, 0) << r.err;
  // A folder that cannot be read says nothing about its files. Its entry is kept, although the
  // walk found no local file for it, and the run still succeeds.
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"locked/b.txt", "open/a.txt"}));
}

// Two local files must never share one remote path, and a name that
// cannot be stored as it is must not be altered on the way: the sync (and
// its dry run) refuses before any change.
TEST_F(SyncTest, NamesThatCannotBeStoredAsThemselvesRefuse) {
  struct Case {
    std::vector<std::string> files;
    std::string error;
  };
  // Blanks, tabs and the no-break space (the bytes c2 a0) are cut from the ends of a path, which
  // makes two names fall together. In the nbsp case the files are created in the opposite order to
  // the message, so the message does not depend on it. The byte ff cannot occur in UTF-8 and is
  // shown escaped.
  const Case cases[] = {
      {{"trail", "trail "}, "Error! trail and trail  would both be stored as trail"},
      {{"d/x", "d/x\t"}, "Error! d/x and d/x\t would both be stored as d/x"},
      {{" lead", "lead"}, "Error!  lead and lead would both be stored as lead"},
      {{"nbsp\xc2\xa0", "nbsp"}, "Error! nbsp and nbsp\xc2\xa0 would both be stored as nbsp"},
      {{"ok", "bad\xff"}, "Error! bad\\xff: the name is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Starts from an empty folder, or the names of the previous case would cause its error again.
    std::filesystem::remove_all(root_);
    mkdir(root_.c_str(), 0755);
    for (const std::string& f : c.files) Put(f, f);
    // One dry and one real run; both must stop with the same text, before the first job line.
    for (const char* dry : {"--dryrun", "--delete"}) {
      RunResult r = Sync({dry});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "Calculating...\n");
      EXPECT_EQ(r.err, c.error + "; nothing was changed\n");
    }
    EXPECT_TRUE(RemotePaths().empty());
  }
}

// A local name reaches the terminal escaped, also in the error that names
// the file (the dev server refuses control characters in paths).
TEST_F(SyncTest, LocalNamesAreShownEscaped) {
  // The escape character and the bell enclose a sequence that sets the window title on many
  // terminals. Printed raw it would act on the user's screen, so it has to appear as \x1b and
  // \x07.
  Put("x\x1b]0;owned\a", "x");
  for (const char* dry : {"--dryrun", "-v"}) {
    RunResult r = Sync({dry});
    // The dry run sends no upload, so the server has nothing to refuse and the run succeeds. The
    // real run gets as far as the refusal, and the error must name the file in the same escaped
    // form.
    if (std::string(dry) == "--dryrun") {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out,
                "Calculating...\nWould Add Entry: x\\x1b]0;owned\\x07\n"
                "Complete! Bytes uploaded: 0\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "x\\x1b]0;owned\\x07: Error! path contains control characters\n");
    }
  }
}

// A name that cleaning would change is refused, not stored trimmed: a pull
// would bring back another name. Sync, its dry run and verify all refuse
// before any change; leaving the name out lets the rest through.
TEST_F(SyncTest, NamesCleaningWouldChangeAreRefused) {
  struct Case {
    std::string name;
    std::string shown;   // escaped
    std::string stored;  // escaped
  };
  const Case cases[] = {
      {" onfocus=x", " onfocus=x", "onfocus=x"},
      {"notes.txt ", "notes.txt ", "notes.txt"},
      {"sub/trail\t", "sub/trail\t", "sub/trail"},
      {"para\u2029", "para\u2029", "para"},
      {"Icon\r", "Icon\\x0d", "Icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove_all(root_);
    mkdir(root_.c_str(), 0755);
    Put("ok.txt", "ok");
    Put(c.name, "x");
    const std::string want = "Error! " + c.shown + ": would be stored as " + c.stored +
                             "; rename it or leave it out with --exclude; nothing was changed\n";
    for (const char* mode : {"--dryrun", "--delete"}) {
      RunResult r = Sync({mode});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, want);
    }
    RunResult v = RunOrk({"entries", "verify", root_}, Env());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, want);
    EXPECT_TRUE(RemotePaths().empty());
  }
  // Left out, the name is no longer in the way.
  RunResult left = Sync({"--exclude", "**/Icon?"});
  ASSERT_EQ(left.status, 0) << left.err;
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"ok.txt"}));
}

// The folder is read as the system resolves the name the user gave:
// "lnk/.." is the parent of the link's target, for the walk and the uploads.
TEST_F(SyncTest, TheFolderIsTheOneTheSystemResolves) {
  Put("inner/x", std::string(600, 'x'));
  Put("y", std::string(600, 'y'));
  WriteFile(home() + "/beside", "not part of the site");
  // The link points to site/inner, so lnk/.. is the site folder for the system. Shortening the
  // name as text would give the home folder instead, and `beside` would turn up in the bucket.
  ASSERT_EQ(symlink("site/inner", (home() + "/lnk").c_str()), 0);
  RunResult r = RunOrk({"entries", "sync", home() + "/lnk/.."}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"inner/x", "y"}));
}

TEST_F(SyncTest, ExcludeForms) {
  struct Case {
    std::vector<std::string> exclude;
    std::vector<std::string> remote;
  };
  Put("a.tmp", "1");
  Put("b.txt", "2");
  Put("build/x.map", "3");
  Put("build/x.js", "4");
  Put("sub/a.tmp", "5");
  // Patterns are matched against the path from the synced folder, and a star does not cross a
  // slash: "*.tmp" drops a.tmp but keeps sub/a.tmp. An absolute path inside the folder works too
  // and takes everything below it along. A pattern with an unclosed bracket matches nothing and is
  // no error.
  const Case cases[] = {
      {{"-e", "*.tmp"}, {"b.txt", "build/x.js", "build/x.map", "sub/a.tmp"}},
      {{"-e", "build/*.map"}, {"a.tmp", "b.txt", "build/x.js", "sub/a.tmp"}},
      {{"-e", root_ + "/build"}, {"a.tmp", "b.txt", "sub/a.tmp"}},
      {{"-e", "[ab].*"}, {"build/x.js", "build/x.map", "sub/a.tmp"}},
      {{"-e", "[unclosed"}, {"a.tmp", "b.txt", "build/x.js", "build/x.map", "sub/a.tmp"}},
  };
  for (const Case& c : cases) {
    // The cases share one bucket. With --delete each run leaves just what its pattern lets
    // through, so the result does not depend on the case before.
    std::vector<std::string> args = {"--delete"};
    args.insert(args.end(), c.exclude.begin(), c.exclude.end());
    RunResult r = Sync(args);
    ASSERT_EQ(r.status, 0) << c.exclude.back() << ": " << r.err;
    EXPECT_EQ(RemotePaths(), c.remote) << c.exclude.back();
  }
}

TEST_F(SyncTest, ReleaseWithNotesMetadataAndBadge) {
  Put("one.txt", std::string(600, '1'));
  Put("two.txt", std::string(600, '2'));
  // The dry run has to describe the release without making it. An entry gets its version through
  // the upload, so the text can only say that it is known later.
  RunResult dry =
      Sync({"--release", "-n", "first", "-m", R"({"ci":1})", "--badge", "stable", "--dryrun"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("Complete! Bytes uploaded: 0\nWould create release in bucket (" + bucket_ +
                         ").\n  Notes: first\n  Metadata: {\"ci\":1}\n  Entries:\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("  - one.txt  (version: known after creation)\n"), std::string::npos);
  EXPECT_TRUE(RemotePaths().empty());

  RunResult r = Sync({"--release", "-n", "first", "-m", R"({"ci":1})", "--badge", "stable"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Number 1 shows that the dry run before did not use up a release number.
  EXPECT_NE(r.out.find("\nCreated release (#1) in bucket (" + bucket_ + ").\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Notes: first\n  Metadata: {\"ci\":1}\n  Entries:\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nAdded badge 'stable' to release ("), std::string::npos) << r.out;
  RunResult badges = RunOrk({"badges", "list"}, Env());
  EXPECT_NE(badges.out.find("stable"), std::string::npos) << badges.out;
}

TEST_F(SyncTest, AFailedReleaseOrBadgeFailsTheRun) {
  Put("r.txt", std::string(600, 'r'));
  // The common end of both faults: it adds the answer's body and closes the object that the first
  // half leaves open. The body is JSON inside a JSON string, hence the escaped quotes. Its detail
  // "down" is what the error messages repeat.
  const std::string down =
      R"(,"body":"{\"code\":7,\"details\":[\"down\"],\"reason\":\"Unknown error\"}"})";
  server().AddFault(R"({"method":"POST","path":"*/releases/","status":500)" + down);
  RunResult create = Sync({"--release"});
  EXPECT_EQ(create.status, 1);
  EXPECT_EQ(create.err, "Error! Creating release Error! down\n");
  // The files are uploaded before the release is attempted, so the summary is printed although the
  // run fails.
  EXPECT_EQ(Parse(create.out).last, "Complete! Bytes uploaded: 600");

  // The release is made; only its badge fails: the release stays.
  server().AddFault(R"({"method":"PUT","path":"*/badges/","status":500)" + down);
  // The first fault has been used up by now. The release therefore succeeds, as number 1, and the
  // second fault hits the badge.
  RunResult badge = Sync({"--release", "--badge", "nightly"});
  EXPECT_EQ(badge.status, 1);
  EXPECT_EQ(badge.err, "Error adding badge! Error! down\n");
  EXPECT_NE(badge.out.find("Created release (#1)"), std::string::npos) << badge.out;
}

TEST_F(SyncTest, BadBadgeFailsBeforeAnyFileIsRead) {
  // Two things are wrong here, the badge and the missing folder. Seeing just the badge error
  // proves that the badge is checked first.
  RunResult r =
      RunOrk({"entries", "sync", home() + "/missing", "--release", "--badge", "a b"}, Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: badge name contains invalid characters. Only letters, numbers, dash, and "
            "underscore are allowed.\n");
  // Without --release the badge is not looked at; the directory is.
  RunResult plain = RunOrk({"entries", "sync", home() + "/missing", "--badge", "a b"}, Env());
  EXPECT_EQ(plain.err, "Path (" + home() + "/missing) does not exist, or is not a directory!\n");
}

TEST_F(SyncTest, BadReleaseMetadataFailsAfterUploads) {
  Put("m.txt", std::string(600, 'm'));
  // The metadata is parsed when the release is made, after the uploads. The run fails, but the
  // entry it sent stays in the bucket.
  RunResult r = Sync({"--release", "-m", "{broken"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Parse(r.out).last, "Complete! Bytes uploaded: 600");
  EXPECT_EQ(r.err.rfind("Error parsing metadata: ", 0), 0u) << r.err;
  EXPECT_EQ(RemotePaths(), (std::vector<std::string>{"m.txt"}));
}

TEST_F(SyncTest, FirstQueuedErrorIsReported) {
  for (int i = 0; i < 4; ++i) Put("f" + std::to_string(i) + ".txt", std::string(600 + i, 'f'));
  // The first PUT fails at once, the second only after a pause: the first
  // failure is queued first, whichever file it hits.
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":1,"status":500})");
  server().AddFault(
      R"({"method":"PUT","path":"/upload/*","count":1,"status":503,"delay_ms":1500})");
  // Without retries each fault costs one file its upload; which of the four files are hit is left
  // to the workers.
  RunResult r = Sync({"--retry", "0"});
  EXPECT_EQ(r.status, 1);
  std::smatch m;
  const std::string prefix = "Error uploading file " + root_ + "/";
  auto lines = Lines(r.out);
  std::vector<std::string> failed;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) {
      // Takes the name out of a line such as "Error uploading file <root_>/f2.txt. Retrying",
      // between the prefix and the full stop.
      failed.push_back(line.substr(prefix.size(), line.find(". Retrying") - prefix.size()));
    }
  }
  ASSERT_EQ(failed.size(), 2u) << r.out;
  EXPECT_EQ(lines.back().rfind("Complete!", 0), std::string::npos);
  const std::string hint =
      "Connection may have timed out. Try increasing the timeout with the --timeout flag.\n";
  // Each refusal is told as it happens; the rest is the report.
  std::string report;
  std::vector<std::string> told;
  for (const std::string& line : Lines(r.err)) {
    if (line.rfind("Storage answered ", 0) == 0) {
      told.push_back(line);
    } else {
      report += line + "\n";
    }
  }
  // Both failures bring their hint, but a single error ends the report. It must name the file
  // whose failure was printed first.
  EXPECT_EQ(report, hint + hint + failed[0] + ": Error! Something went wrong...\n");
  // Sorted, since this test makes no claim about the order of these two lines.
  EXPECT_EQ(Sorted(told), (std::vector<std::string>{"Storage answered 500 Internal Server Error: ",
                                                    "Storage answered 503 Service Unavailable: "}));
}

TEST_F(SyncTest, EmptyDirectoryAndBucket) {
  RunResult r = Sync();
  ASSERT_EQ(r.status, 0) << r.err;
  // No job lines at all: the first line is followed directly by the summary, and an empty folder
  // is not an error.
  EXPECT_EQ(r.out, "Calculating...\nComplete! Bytes uploaded: 0\n");
  RunResult quiet = Sync({"-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(SyncTest, MoreThanOnePageOfEntries) {
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    std::string rel = "p/" + std::to_string(100 + i) + ".txt";
    Put(rel, "x" + std::to_string(i));
    expected.push_back("Skipped updating entry (no change): " + rel);
  }
  ASSERT_EQ(Sync().status, 0);
  RunResult again = Sync();
  ASSERT_EQ(again.status, 0) << again.err;
  // The second run has to recognise all 30 entries. If it compared with the first page of the
  // listing alone, the files on later pages would be taken for new ones.
  EXPECT_EQ(Parse(again.out).jobs, Sorted(expected));
}

// The progress line on a terminal: every upload waits 1.5 s first, so the
// line gets drawn while the job lines arrive.
TEST_F(SyncTest, ProgressLineOnATerminalNeverTearsTheJobLines) {
  for (int i = 0; i < 3; ++i) Put("t" + std::to_string(i) + ".txt", std::string(600, 't'));
  server().AddFault(
      R"({"method":"PUT","path":"/upload/*","count":100,"action":"delay","delay_ms":1500})");
  RunOptions run;
  run.env = ServiceEnv(Env());
  run.env["HOME"] = home();
  run.cwd = home();
  // On a terminal both the job lines and the progress line end up on the one screen, in the order
  // they were drawn, and line ends arrive as "\r\n".
  RunResult r = RunOnTerminal(OrkBinary(), {"entries", "sync", root_}, run);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& screen = r.out;
  // Back to the start of the line, then erase to its end.
  const std::string erase = "\r\x1b[K";
  EXPECT_NE(screen.find("/3 files  "), std::string::npos) << screen;
  // Every job line starts a line of its own: after a line end, or right
  // after the line was erased for it.
  for (int i = 0; i < 3; ++i) {
    const std::string line = "Added Entry: t" + std::to_string(i) + ".txt\r\n";
    size_t at = screen.find(line);
    ASSERT_NE(at, std::string::npos) << screen;
    // Looking back from the match is possible because "Calculating..." was printed before it. A
    // job line that begins behind a half-drawn progress line fits neither form.
    EXPECT_TRUE(screen.compare(at - 2, 2, "\r\n") == 0 ||
                screen.compare(at - erase.size(), erase.size(), erase) == 0)
        << screen;
  }
  // Erased for good before the summary; nothing of it after.
  size_t summary = screen.find("Complete! Bytes uploaded: 1800\r\n");
  // Three files of 600 bytes.
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_EQ(screen.find(" files  ", summary), std::string::npos) << screen;

  // Without a terminal there is nothing of it.
  RunResult plain = Sync();
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace ork::e2e

namespace ork::e2e {
namespace {

// `entries verify`: the same walk and matching as sync, compared by size
// and MD5, reads only.
class VerifyTest : public SyncTest {
 protected:
  RunResult Verify(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"entries", "verify", root_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunOrk(args, Env());
  }
};

TEST_F(VerifyTest, IdenticalThenEachKindOfDifference) {
  Put("same.txt", "same");
  Put("edited.txt", "abcd");
  Put("grown.txt", "g");
  Put("gone.txt", "x");
  Put("dist/skip.js", "s");
  Put("pending.txt", "p");
  ASSERT_EQ(Sync().status, 0);

  RunResult same = Verify({"-v"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(
      Sorted(Lines(same.out)),
      (std::vector<std::string>{"6 identical, 0 only local, 0 only remote, 0 differ, 0 unreadable",
                                "= dist/skip.js", "= edited.txt", "= gone.txt", "= grown.txt",
                                "= pending.txt", "= same.txt"}));
  EXPECT_EQ(Verify().out, "6 identical, 0 only local, 0 only remote, 0 differ, 0 unreadable\n");

  Put("edited.txt", "abcD");  // same size, other bytes
  Put("grown.txt", "gg");
  ASSERT_EQ(unlink((root_ + "/gone.txt").c_str()), 0);
  Put("new\x1b.txt", "n");
  Put(".hidden", "h");  // never compared, as sync never sends it
  // An entry whose upload never finished has no content to compare.
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":1,"status":500})");
  RunResult copy = Ork({"entries", "copy", "--retry", "0", root_ + "/same.txt", "pending.txt"});
  ASSERT_EQ(copy.status, 1);

  // What the filter leaves out of the folder it leaves out of the bucket
  // too: counted, never "only remote".
  RunResult r = Verify({"-e", "dist"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "* edited.txt\n"
            "- gone.txt\n"
            "* grown.txt\n"
            "+ new\\x1b.txt\n"
            "! pending.txt: the entry has no complete content\n"
            "1 identical, 1 only local, 1 only remote, 2 differ, 1 unreadable; "
            "1 entries left out (hidden or excluded)\n")
      << r.out;
  EXPECT_EQ(RemotePaths().size(), 6u);  // nothing was changed
}

TEST_F(VerifyTest, AgainstARelease) {
  Put("a.txt", "one");
  Put("b.txt", "two");
  RunResult r = Sync({"--release"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  RunResult list = Ork({"releases", "list"});
  ASSERT_TRUE(std::regex_search(list.out, m, std::regex("#1 \\(([^)]+)\\)"))) << list.out;
  const std::string release = m[1];

  Put("a.txt", "ONE");
  ASSERT_EQ(Sync().status, 0);  // the bucket moves on; the release stays
  EXPECT_EQ(Verify().status, 0);
  RunResult old = Verify({"--from-release", release});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.out, "* a.txt\n1 identical, 0 only local, 0 only remote, 1 differ, 0 unreadable\n");
  Put("a.txt", "one");
  EXPECT_EQ(Verify({"--from-release", release}).status, 0);

  RunResult missing = Verify({"--from-release", "no-such-release"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err, "");
  // An empty id (an unset script variable) is not "the bucket".
  for (const std::vector<std::string>& empty :
       {std::vector<std::string>{"--from-release", ""}, {"--from-release="}}) {
    RunResult r = Verify(empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("invalid argument \"\" for \"--from-release\" flag: a release id is "
                          "needed\n",
                          0),
              0u)
        << r.err;
  }
}

TEST_F(VerifyTest, UnreadableFileAndRefusedTree) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  ASSERT_EQ(Sync().status, 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((root_ + "/b.txt").c_str(), 0), 0);
    RunResult r = Verify();
    chmod((root_ + "/b.txt").c_str(), 0644);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "! b.txt: open " + root_ +
                         "/b.txt: Permission denied\n"
                         "1 identical, 0 only local, 0 only remote, 0 differ, 1 unreadable\n");
  }
  // Two files that would be one entry: nothing to compare them with.
  Put("a.txt\t", "tab");
  RunResult refused = Verify();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error! a.txt and a.txt\t would both be stored as a.txt; nothing was changed\n");
}

}  // namespace
}  // namespace ork::e2e
