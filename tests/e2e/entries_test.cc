// `entries copy`, `update`, `info` and `delete` end to end: the real ork
// against the real dev server, with its fault injection for the storage.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

// The MD5 of zero bytes, which LocalFileProblems expects as the Content Hash of an empty file.
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

class EntriesTest : public BucketTest {
 protected:
  // Writes `content` below home() and returns the full path to hand to ork. `name` may hold
  // folders, as in "outer/nested/f.txt". Tests that need a changed file later call WriteFile on
  // the returned path again.
  std::string Local(const std::string& name, const std::string& content) {
    std::string path = home() + "/" + name;
    WriteFile(path, content);
    return path;
  }
};

// The value of "  Label: value" in an entry report.
std::string Field(const std::string& out, const std::string& label) {
  // Finds the first report line with this label and copies its value out. The leading "\n  " means
  // a label on the very first line of `out` is not found, and the label goes into the pattern
  // unescaped, so it must hold no regex characters. "\n  Path: a.txt\n" gives "a.txt"; a line with
  // nothing after the colon gives "", while "<missing>" tells that there is no such line.
  std::smatch m;
  std::regex re("\n  " + label + ": ([^\n]*)\n");
  return std::regex_search(out, m, re) ? m[1].str() : "<missing>";
}

// Takes one entry through the three outcomes of a copy. The version remembered from the first run
// ties them together: it must stay the same after the skip, differ after the update, and still be
// readable afterwards.
TEST_F(EntriesTest, CopyCreatesThenSkipsThenUpdates) {
  const std::string text(700, 'a');
  const std::string file = Local("site.txt", text);

  // The leading and the doubled slash are there to be cleaned away: the entry must come out as
  // docs/site.txt.
  RunResult first = Ork({"entries", "copy", file, "/docs//site.txt"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Compares what comes before the report. If the "Entry Info:" heading were absent, find would
  // give npos, substr would return the whole output, and the comparison would fail.
  EXPECT_EQ(first.out.substr(0, first.out.find("\n\nEntry Info:")), "Added Entry: docs/site.txt");
  EXPECT_EQ(Field(first.out, "Path"), "docs/site.txt");
  EXPECT_EQ(Field(first.out, "Content Size"), "700");
  EXPECT_EQ(Field(first.out, "Content Type"), "text/plain; charset=utf-8");
  EXPECT_NE(Remote("docs/site.txt").find("\"complete\":true"), std::string::npos);
  const std::string version = Field(first.out, "Current Version");

  // The clean spelling of the path must find the entry that "/docs//site.txt" created; otherwise
  // this run would add a second one instead of skipping.
  RunResult again = Ork({"entries", "copy", file, "docs/site.txt"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.substr(0, again.out.find('\n')),
            "Skipped updating entry (no change): docs/site.txt");
  EXPECT_EQ(Field(again.out, "Current Version"), version);

  // One more byte makes the content 701 bytes long, so the copy can no longer be skipped; -v adds
  // the count of bytes uploaded.
  WriteFile(file, text + "b");
  RunResult changed = Ork({"entries", "copy", file, "docs/site.txt", "-v"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(changed.out.find("Updated Entry: docs/site.txt\nBytes uploaded: 701\n"),
            std::string::npos)
      << changed.out;
  RunResult info = Ork({"entries", "info", "docs/site.txt"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(Field(info.out, "Current Version"), version);
  EXPECT_EQ(Field(info.out, "Content Size"), "701");
  // The first version keeps its own size of 700 after the update. The status is not asserted here,
  // so standard error is shown if the field is wrong.
  RunResult old = Ork({"entries", "info", "docs/site.txt", "--version", version});
  EXPECT_EQ(Field(old.out, "Content Size"), "700") << old.err;
}

// The create answer's signed URL is a live upload address: the report
// shows where it leads, never its signature.
TEST_F(EntriesTest, TheReportNeverShowsAnUploadSignature) {
  const std::string file = Local("s.txt", std::string(600, 's'));
  // The expected URL is this base, the version shown in the same report, and "/?REDACTED" in place
  // of the whole query string.
  const std::string base = "http://" + server().host() + "/upload/";
  // Looks through both output streams for the two query parameters. The checks are non-fatal, so
  // one run can report several leaks.
  auto no_signature = [](const RunResult& r) {
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find("signature"), std::string::npos) << text;
      EXPECT_EQ(text.find("expires="), std::string::npos) << text;
    }
  };

  RunResult added = Ork({"entries", "copy", file, "s.txt"});
  ASSERT_EQ(added.status, 0) << added.err;
  no_signature(added);
  EXPECT_EQ(Field(added.out, "Signed URL"),
            base + Field(added.out, "Current Version") + "/?REDACTED");

  // A changed file takes the update path, which gets a signed URL of its own for the new version,
  // so its report is checked separately.
  WriteFile(file, std::string(601, 's'));
  RunResult updated = Ork({"entries", "copy", file, "s.txt"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  no_signature(updated);
  EXPECT_EQ(Field(updated.out, "Signed URL"),
            base + Field(updated.out, "Current Version") + "/?REDACTED");

  // A lookup carries no signed URL: the line stays, empty.
  RunResult info = Ork({"entries", "info", "s.txt"});
  ASSERT_EQ(info.status, 0) << info.err;
  no_signature(info);
  // Field gives "" only when the line is there with no value; a dropped line would give
  // "<missing>" and fail.
  EXPECT_EQ(Field(info.out, "Signed URL"), "");
}

// Follows labels and metadata from the command line into the report, first through copy and then
// through update, and ends with two updates that must be refused.
TEST_F(EntriesTest, LabelsAndMetadataRoundTrip) {
  const std::string file = Local("a.bin", std::string(600, 'x'));
  // The blanks around the labels are there to be trimmed: " a , b" is reported as "a, b".
  RunResult copy = Ork({"entries", "copy", file, "a.bin", "-l", " a , b", "-m",
                        R"({"n":12345678901234567890,"s":"x"})"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(Field(copy.out, "Labels"), "a, b");
  // Beyond int64 and beyond a double's digits: printed as it was given.
  EXPECT_EQ(Field(copy.out, "Metadata"), R"({"n":12345678901234567890,"s":"x"})");

  // An empty --labels is a request to clear the labels, not the same as leaving the flag out,
  // which the last case of this test refuses.
  RunResult upd = Ork({"entries", "update", "a.bin", "--labels", "", "--metadata", "null"});
  ASSERT_EQ(upd.status, 0) << upd.err;
  EXPECT_EQ(upd.out.substr(0, upd.out.find('\n')), "Updated Entry: a.bin");
  EXPECT_EQ(Field(upd.out, "Labels"), "");
  // The report shows the quotes too: the expected value is the six characters "null" with its
  // quotation marks, not a bare null.
  EXPECT_EQ(Field(upd.out, "Metadata"), "\"null\"");

  RunResult bad = Ork({"entries", "update", "a.bin", "-m", "{nope"});
  EXPECT_EQ(bad.status, 1);
  // rfind with position 0 is a prefix test, so the parser's own wording after the colon is left
  // open.
  EXPECT_EQ(bad.err.rfind("Error parsing metadata: ", 0), 0u) << bad.err;

  RunResult nothing = Ork({"entries", "update", "a.bin"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "Nothing to update. Provide --labels or --metadata with update.\n");
}

// Each dry run is followed by evidence from the server: first that no entry exists, then that the
// entry still has its old size.
TEST_F(EntriesTest, DryRunsSendNothing) {
  const std::string file = Local("d.txt", std::string(600, 'd'));
  RunResult add = Ork({"entries", "copy", file, "d.txt", "--dryrun"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out.substr(0, add.out.find('\n')), "Would Add Entry: d.txt");
  EXPECT_EQ(Field(add.out, "Path"), "d.txt");
  // The report of a dry run shows size 0 although the local file has 600 bytes, since nothing was
  // uploaded.
  EXPECT_EQ(Field(add.out, "Content Size"), "0");
  EXPECT_NE(Remote("d.txt").find("entry not found"), std::string::npos);

  // A real copy, so that the update and delete dry runs below have an entry of 600 bytes to work
  // on.
  ASSERT_EQ(Ork({"entries", "copy", file, "d.txt"}).status, 0);
  WriteFile(file, std::string(601, 'e'));
  RunResult upd = Ork({"entries", "copy", file, "d.txt", "--dryrun"});
  EXPECT_EQ(upd.out.substr(0, upd.out.find('\n')), "Would Update Entry: d.txt");
  RunResult upd2 = Ork({"entries", "update", "d.txt", "-l", "x", "--dryrun"});
  EXPECT_EQ(upd2.out, "Would Update Entry: d.txt\n");
  RunResult del = Ork({"entries", "delete", "d.txt", "--dryrun"});
  EXPECT_EQ(del.out, "Would Delete Entry: d.txt\n");
  // Still 600 and not 601: neither the dry copy of the changed file nor the dry delete reached the
  // entry.
  EXPECT_NE(Remote("d.txt").find("\"content_size\":600"), std::string::npos);

  RunResult gone = Ork({"entries", "delete", "d.txt"});
  EXPECT_EQ(gone.out, "Deleted Entry: d.txt\n") << gone.err;
  // A dry run still looks the entry up, so deleting what is already gone fails as a real delete
  // would.
  RunResult missing = Ork({"entries", "delete", "d.txt", "--dryrun"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error! entry not found\n");
}

TEST_F(EntriesTest, LocalFileProblems) {
  RunResult missing = Ork({"entries", "copy", home() + "/nope.txt", "x.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Path (" + home() + "/nope.txt) does not exist!\n");

  const std::string empty = Local("empty", "");
  RunResult r = Ork({"entries", "copy", empty, "empty"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning goes to standard output ahead of the result line, so the text is cut at the first
  // blank line instead of the first newline.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")),
            "WARNING: failed to determine content type of file (" + empty +
                "), will use 'application/octet-stream'.\nAdded Entry: empty");
  EXPECT_EQ(Field(r.out, "Content Hash"), kEmptyMd5);
  EXPECT_EQ(Field(r.out, "Content Type"), "application/octet-stream");
}

// The file that was looked at is the file that is sent, and the path that
// was looked up is the path that is written.
TEST_F(EntriesTest, CopyUsesThePathsItChecked) {
  // "lnk/../f.txt" is nested/f.txt to the system, f.txt to lexical cleaning.
  Local("f.txt", "the file beside the link");
  // The link points to outer/nested/inner, so the system resolves "lnk/.." to outer/nested and
  // finds this file. Cleaning the text alone would drop "lnk/.." and pick f.txt in home(). The
  // different contents show which one was sent.
  const std::string nested = Local("outer/nested/f.txt", "the file the system finds");
  // The target is relative to the folder of the link and need not exist yet. Writing inner/keep
  // next creates it; until then a path through the link cannot be resolved.
  ASSERT_EQ(::symlink("outer/nested/inner", (home() + "/lnk").c_str()), 0);
  Local("outer/nested/inner/keep", "");
  RunResult via_link = Ork({"entries", "copy", home() + "/lnk/../f.txt", "f.txt"});
  ASSERT_EQ(via_link.status, 0) << via_link.err;
  RunResult down = Ork({"entries", "download", "f.txt", "-o", "-"});
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, ReadFile(nested));

  // A remote path that is empty once cleaned names no file: nothing is sent
  // ("/" is the top folder, which the file is copied into).
  for (const char* empty : {" ", "./..", ""}) {
    RunResult r = Ork({"entries", "copy", nested, empty});
    EXPECT_EQ(r.status, 1) << empty;
    EXPECT_EQ(r.err, std::string("Error! The remote path \"") + empty +
                         "\" names no file: give a path such as dir/name.txt\n");
  }

  // " lead" is stored as "lead", so it is looked up as "lead" too.
  const std::string lead = Local("lead", std::string(600, 'l'));
  ASSERT_EQ(Ork({"entries", "copy", lead, "lead"}).status, 0);
  // If the lookup used the name with its blank, it would miss the entry and the result would not
  // be a skip.
  RunResult same = Ork({"entries", "copy", lead, " lead"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out.substr(0, same.out.find('\n')), "Skipped updating entry (no change): lead");
  WriteFile(lead, std::string(601, 'l'));
  RunResult changed = Ork({"entries", "copy", lead, "/ lead"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.out.substr(0, changed.out.find('\n')), "Updated Entry: lead");
}

// Storage faults: every PUT to a signed URL passes the fault injector.
TEST_F(EntriesTest, UploadRetriesThenFails) {
  const std::string file = Local("r.txt", std::string(600, 'r'));
  // Printed on standard output after each failed attempt, the last one included: four attempts
  // give four such lines.
  const std::string line = "Error uploading file " + file + ". Retrying...\n";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int status;  // what the storage answers
    int attempts;
    std::string logged;  // on standard error for each attempt
  };
  // Without --retry there are four attempts, with --retry 0 a single one. The logged lines end in
  // a colon and a blank because these faults set no body.
  const Case cases[] = {
      {"500 four times", {}, 500, 4, "Storage answered 500 Internal Server Error: \n"},
      {"201 is no success", {}, 201, 4, "Storage answered 201 Created: \n"},
      {"--retry 0", {"--retry", "0"}, 500, 1, "Storage answered 500 Internal Server Error: \n"},
  };
  for (const Case& c : cases) {
    // Rules from the case before must go first, or they could still answer this one's uploads. The
    // count of 100 is well above the four attempts, so the storage does not recover during a run.
    server().ClearFaults();
    server().AddFault(R"({"method":"PUT","path":"/upload/*","count":100,"status":)" +
                      std::to_string(c.status) + "}");
    std::vector<std::string> args = {"entries", "copy", file, "r.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Ork(args);
    EXPECT_EQ(r.status, 1) << c.name;
    std::string expected, logged;
    for (int i = 0; i < c.attempts; ++i) {
      expected += line;
      logged += c.logged;
    }
    EXPECT_EQ(r.out, expected) << c.name;
    EXPECT_EQ(r.err, logged +
                         "Connection may have timed out. Try increasing the timeout with the "
                         "--timeout flag.\nError! Something went wrong...\n")
        << c.name;
  }
}

// --timeout limits each upload attempt, of copy and of sync alike; without
// it an upload that the storage holds up still succeeds.
TEST_F(EntriesTest, TheTimeoutLimitsEachUpload) {
  const std::string file = Local("slow.txt", std::string(600, 's'));
  const std::string dir = home() + "/slow";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/tree.txt", std::string(600, 't'));
  const std::string hint =
      "Connection may have timed out. Try increasing the timeout with the --timeout flag.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_end;  // empty: success
  };
  // The storage holds each upload up for 2500 ms. A limit of 1 s cuts it off, and with --retry 0
  // there is no second attempt; the last case sets no limit and waits the delay out.
  const Case cases[] = {
      {"copy",
       {"entries", "copy", file, "slow.txt", "--timeout", "1", "--retry", "0"},
       hint + "Error! Something went wrong...\n"},
      {"sync",
       {"entries", "sync", dir, "-t", "1", "--retry", "0"},
       hint + "tree.txt: Error! Something went wrong...\n"},
      {"no limit", {"entries", "copy", file, "slow.txt", "--retry", "0"}, ""},
  };
  for (const Case& c : cases) {
    server().ClearFaults();
    server().AddFault(R"({"method":"PUT","path":"/upload/*","action":"delay","delay_ms":2500})");
    RunResult r = Ork(c.args);
    EXPECT_EQ(r.status, c.err_end.empty() ? 0 : 1) << c.name << ": " << r.err;
    // Compares the end of standard error, so lines logged earlier do not matter. The min keeps the
    // subtraction from wrapping below zero when the output is shorter than the expected text. For
    // the success case the compared tail is empty and the status decides.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err_end.size())), c.err_end)
        << c.name;
  }
}

TEST_F(EntriesTest, DroppedConnectionIsRetried) {
  const std::string file = Local("drop.bin", std::string(300000, 'z'));
  // A count of 1 drops the first PUT and lets the second through, hence a single retry line before
  // the result.
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":1,"action":"drop"})");
  RunResult r = Ork({"entries", "copy", file, "drop.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")),
            "Error uploading file " + file + ". Retrying...\nAdded Entry: drop.bin");
  // No answer, nothing to tell about it.
  EXPECT_EQ(r.err, "");
}

// Each refused attempt tells on standard error what the storage answered;
// standard output is as it always was.
TEST_F(EntriesTest, ARefusedUploadSaysWhy) {
  const std::string file = Local("why.txt", std::string(600, 'w'));
  struct Case {
    const char* name;
    int status;
    std::string body;  // the fault's body, as JSON text
    std::string logged;
  };
  // Only the first line of each answer is logged: "RequestId: 7" and "second" must not appear.
  // Control characters come out as visible text, so the escape byte is expected as the four
  // characters \x1b.
  const Case cases[] = {
      {"403 with an XML answer", 403,
       R"("<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>\nRequestId: 7")",
       R"(Storage answered 403 Forbidden: <?xml version="1.0"?><Error><Code>AccessDenied</Code></Error>)"},
      {"400 for a file changed meanwhile", 400,
       R"("{\"code\":1,\"details\":[\"uploaded content does not match\"]}")",
       R"(Storage answered 400 Bad Request: {"code":1,"details":["uploaded content does not match"]})"},
      {"a hostile answer", 403, R"("\u001b]0;owned\u0007\r\nsecond")",
       R"(Storage answered 403 Forbidden: \x1b]0;owned\x07)"},
  };
  const std::string retry = "Error uploading file " + file + ". Retrying...\n";
  for (const Case& c : cases) {
    server().ClearFaults();
    // The body is spliced in as it stands, so each case brings its own JSON quotes. Two refusals
    // and then a success make two retry lines and two logged lines.
    server().AddFault(R"({"method":"PUT","path":"/upload/*","count":2,"status":)" +
                      std::to_string(c.status) + R"(,"body":)" + c.body + "}");
    // A remote name of its own for each case keeps every result an "Added Entry"; with a shared
    // name the later copies would find an existing entry.
    const std::string remote = std::string(c.name) + ".txt";
    RunResult r = Ork({"entries", "copy", file, remote});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), retry + retry + "Added Entry: " + remote)
        << c.name;
    EXPECT_EQ(r.err, c.logged + "\n" + c.logged + "\n") << c.name;
  }
}

TEST_F(EntriesTest, EntryThatNeverCompletesTimesOut) {
  const std::string file = Local("n.txt", std::string(600, 'n'));
  // The storage says 200 but keeps nothing: the entry stays incomplete.
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":10,"status":200})");
  // The second round copies the same file to the path the first one left incomplete. It must
  // upload and wait again, not report an unchanged entry.
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--retry", "0"}}) {
    std::vector<std::string> args = {"entries", "copy", file, "n.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto start = std::chrono::steady_clock::now();
    RunResult r = Ork(args);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    // No retry lines: an answer of 200 counts as a successful upload, and what fails is the wait
    // for the entry afterwards.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "timed out waiting for n.txt\n");
    // Four polls 500 ms apart by default; one with --retry 0 (generous bounds).
    if (extra.empty()) {
      // Four waits of 500 ms make 2000 ms; the bound leaves 100 ms of slack.
      EXPECT_GE(took, std::chrono::milliseconds(1900));
    }
  }
}

// A name holding a bidirectional control would show the rest of the line
// reversed ("exe.live" read as "evil.exe"): every command that prints it
// shows the control escaped, --json gives the name as it is.
TEST_F(EntriesTest, BidiControlsInNamesAreShownEscaped) {
  // This string holds the control character itself, while `shown` holds its escape as plain text,
  // a backslash followed by u202e.
  const std::string name = "\u202eexe.live";
  const std::string shown = "\\u202eexe.live";
  const std::string site = home() + "/site";
  WriteFile(site + "/" + name, std::string(600, 'r'));
  // The sync puts the entry in the bucket, which the commands below need in order to have the name
  // to print.
  ASSERT_EQ(Ork({"entries", "sync", site}).status, 0);
  const std::vector<std::string> commands[] = {
      {"entries", "list"},
      {"entries", "info", name},
      {"entries", "verify", site, "-v"},
      {"entries", "pull", home() + "/pulled"},
  };
  for (const auto& args : commands) {
    RunResult r = Ork(args);
    const std::string what = args[1] + ": " + r.out + r.err;
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_NE(r.out.find(shown), std::string::npos) << what;
    EXPECT_EQ((r.out + r.err).find("\u202e"), std::string::npos) << what;
  }
  // Escaping is for display: the pulled file must carry the real name on disk, with its content
  // intact.
  EXPECT_EQ(ReadFile(home() + "/pulled/" + name), std::string(600, 'r'));
  RunResult json = Ork({"entries", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"path\":\"" + name + "\""), std::string::npos) << json.out;
}

}  // namespace
}  // namespace ork::e2e
