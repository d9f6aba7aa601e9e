// `releases create`, `info`, `update`, `promote`, `promotions status` and
// `badges add`, `remove` end to end: the real ork against the real dev
// server, entries made over HTTP (create by path, then the signed upload),
// fault injection where the service must answer something it would not.
#include <regex>

#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

// Runs the real ork program through its release, promotion and badge commands and compares exit
// status, stdout and stderr with expected texts. Buckets, entries and most starting releases are
// made over HTTP without ork, so what ork prints is checked against ids obtained independently of
// it. ReleasesTest gives each test a fresh bucket; PromoteTest builds on it with a two-entry
// source release and an empty target bucket. Faults live in the server rather than in a test, so
// they are cleared around each test. The text helpers rebuild parts of the expected reports.
struct RemoteEntry {
  std::string id, version, path;
};

// The value of "  Label: value" in a detailed report; "<missing>" when absent.
std::string Field(const std::string& out, const std::string& label) {
  std::smatch m;
  // The line feeds on both sides are part of the match, so only whole lines count and a value ends
  // at its first line feed: notes "two\nlines" would give "two". The label goes into the pattern
  // unescaped and must be plain text. An empty value gives "", which differs from "<missing>".
  std::regex re("\n  " + label + ": ([^\n]*)\n");
  return std::regex_search(out, m, re) ? m[1].str() : "<missing>";
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search moves on by one character, not by the length of the piece, so overlapping matches
  // count: "aa" is found twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// `text` as a one-line field shows it: line feeds and escapes written out.
std::string Shown(const std::string& text) {
  std::string out;
  // Only these two bytes are rewritten, each growing from one character to four. A length limit
  // therefore has to be applied to the text before this call.
  for (char c : text) {
    out += c == '\n'     ? std::string("\\x0a")
           : c == '\x1b' ? std::string("\\x1b")
                         : std::string(1, c);
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // `end`, and compare would then throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "  - <path>  (version: <id>)\n" for each entry.
std::string EntryLines(const std::vector<RemoteEntry>& entries) {
  // An empty list gives an empty string; the "  Entries:" heading is added by the callers, since a
  // report without entries has no heading either.
  std::string out;
  for (const RemoteEntry& e : entries) out += "  - " + e.path + "  (version: " + e.version + ")\n";
  return out;
}

// A fault that answers the promotion state request with `body` (status 200).
std::string PromotionFault(const std::string& body, int count) {
  std::string escaped;
  // The body becomes a JSON string inside the fault's own JSON, so its quotes need a backslash:
  // {"a":1} turns into {\"a\":1}. Backslashes and line feeds are not escaped, so a body must not
  // contain them.
  for (char c : body) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  // `count` is how many requests get this answer; the ones after that reach the service itself.
  return R"({"method":"GET","path":"*/promote/*","status":200,"count":)" + std::to_string(count) +
         R"(,"content_type":"application/json","body":")" + escaped + "\"}";
}

// The text starts with a line feed and ends without one, and the tests compare it with the output
// exactly.
constexpr const char* kTimeOutText =
    "\nTime out waiting for promotion to finish. Please check back with \"promotions status\" "
    "command later";

// Because each test has its own bucket, it can expect exact release numbers such as #1 and texts
// such as "No Releases found".
class ReleasesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Faults go before the bucket is made, since a leftover one could answer the request that
    // creates it.
    server().ClearFaults();
    bucket_ = NewBucket();
  }
  // Googletest calls this even when an ASSERT ended the test early, so a fault set by a failed
  // test does not reach the next one.
  void TearDown() override {
    server().ClearFaults();
    ServiceTest::TearDown();
  }

  // A bucket with a name of its own in the suite's server.
  std::string NewBucket() {
    // The counter is static, so it keeps growing across tests in the process and names do not
    // repeat, even when one test makes two buckets: bucket-1, bucket-2 and so on.
    static int made = 0;
    return CreateBucketHttp(server(), server().environment(), "bucket-" + std::to_string(++made));
  }
  // The bucket is a parameter so that promotion tests can also run ork as seen from the target
  // bucket.
  std::map<std::string, std::string> Env(const std::string& bucket) {
    return KeyEnv({{"ORK_BUCKET", bucket}, {"ORK_ENVIRONMENT", server().environment()}});
  }
  // Runs ork on the test's own bucket. Questions in interactive mode are answered through
  // `stdin_text`, for example "n\n".
  RunResult Ork(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return RunOrk(args, Env(bucket_), stdin_text);
  }
  std::string Path(const std::string& bucket) { return BucketPath(server().environment(), bucket); }

  // md5sum reads stdin and prints the digest first, followed by a file name of "-"; the first 32
  // characters are the hexadecimal digest.
  static std::string Md5(const std::string& bytes) {
    RunOptions run;
    run.stdin_text = bytes;
    run.timeout = std::chrono::seconds(10);
    return RunProgram("/usr/bin/md5sum", {}, run).out.substr(0, 32);
  }

  // Declares an entry (hash and size) and, when `sent` is given, uploads
  // those bytes to its signed URL; the service completes the entry only
  // when they match the declaration.
  RemoteEntry Declare(const std::string& bucket, const std::string& path, const std::string& hash,
                      size_t size, const std::optional<std::string>& sent) {
    // Path and hash go into the URL and the JSON as they are, so tests must use paths that need no
    // encoding, such as a/c.txt.
    std::string json = ApiCall(server(), "POST", Path(bucket) + "/entry_by_path/?path=" + path,
                               R"({"content_hash":")" + hash + R"(","content_size":)" +
                                   std::to_string(size) + R"(,"signed_url":true})");
    RemoteEntry e{JsonId(json, "entryid"), JsonId(json, "current_versionid"), path};
    // This is an EXPECT because an ASSERT can only be used in functions returning void. On failure
    // the caller carries on with an empty id.
    EXPECT_FALSE(e.id.empty()) << json;
    if (sent) {
      RunOptions run;
      run.timeout = std::chrono::seconds(30);
      // PUT has to be named because curl sends --data-binary as a POST by default. Curl reads a
      // value starting with @ as a file name, so `sent` must not begin with one. The result is not
      // looked at here; Put asks the server whether the entry is complete.
      RunProgram("/usr/bin/curl",
                 {"-s", "-S", "--max-time", "20", "-o", "/dev/null", "-X", "PUT", "--data-binary",
                  *sent, JsonId(json, "signed_url")},
                 run);
    }
    return e;
  }
  // A complete entry holding `bytes`.
  RemoteEntry Put(const std::string& bucket, const std::string& path, const std::string& bytes) {
    // Hash and size are both taken from the bytes that are sent, so the declaration matches the
    // upload. The lookup after it catches an upload that did not arrive, before a test builds on
    // it.
    RemoteEntry e = Declare(bucket, path, Md5(bytes), bytes.size(), bytes);
    EXPECT_NE(ApiCall(server(), "GET", Path(bucket) + "/entry_by_path/?path=" + path)
                  .find("\"complete\":true"),
              std::string::npos)
        << path;
    return e;
  }
  std::string ReleaseHttp(const std::string& bucket, const std::string& body) {
    // The body is the whole release request. Entries have to be listed in it: "{}" makes a release
    // without any, even in a bucket that has some.
    std::string id =
        JsonId(ApiCall(server(), "POST", Path(bucket) + "/releases/", body), "releaseid");
    EXPECT_FALSE(id.empty());
    return id;
  }
  // The release id that a badge points to, read around ork; empty when none.
  std::string BadgeTarget(const std::string& name) {
    // Tests compare this with "" to check that a badge was not made or is gone.
    return JsonId(ApiCall(server(), "GET", Path(bucket_) + "/badges/" + name + "/"), "releaseid");
  }
  // "  Id: <id>" of the first detailed report in `out`.
  static std::string ReleaseIdOf(const std::string& out) { return Field(out, "Id"); }

  // Set anew for each test; in the promotion tests it is the source bucket.
  std::string bucket_;
};

TEST_F(ReleasesTest, CreateReleasesEveryEntryInOrder) {
  // The paths are deliberately not in alphabetical order, so a report sorted by path would fail.
  // The last entry is empty, which covers a size of 0.
  const std::vector<RemoteEntry> entries = {Put(bucket_, "b.txt", "bravo\n"),
                                            Put(bucket_, "a/c.txt", "charlie\n"),
                                            Put(bucket_, "d.txt", "")};
  RunResult r = Ork({"releases", "create", "-n", "first cut", "-m", R"({"k": [1, "x"]})"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = ReleaseIdOf(r.out);
  // 36 is the length of a UUID written as text. The test stops here because the id is part of the
  // texts expected below, and a report without one would give "<missing>".
  ASSERT_EQ(id.size(), 36u) << r.out;
  const std::string head =
      "Calculating...\n\nCreated release (#1) in bucket (" + bucket_ + ").\n  Id: " + id + "\n";
  // A detailed report goes on with a creation time, which is not known in advance, so the start,
  // single fields and the end are compared separately.
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(Field(r.out, "Badges"), "");
  EXPECT_EQ(Field(r.out, "Notes"), "first cut");
  EXPECT_EQ(Field(r.out, "Metadata"), R"({"k":[1,"x"]})");
  EXPECT_EQ(Field(r.out, "Promoted From Bucket"), "<missing>");
  EXPECT_TRUE(
      EndsWith(r.out, "  Metadata: {\"k\":[1,\"x\"]}\n  Entries:\n" + EntryLines(entries) + "\n"))
      << r.out;

  // Without --notes and --metadata: empty notes are sent, no metadata.
  r = Ork({"releases", "create"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The release is read back from the service because the report shows an empty field both for
  // empty notes and for none.
  std::string json = ApiCall(server(), "GET", Path(bucket_) + "/releases/" + ReleaseIdOf(r.out));
  EXPECT_NE(json.find("\"notes\":\"\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"metadata\":{"), std::string::npos) << json;
  EXPECT_EQ(Field(r.out, "Metadata"), "");

  // A --timeout other than 0 limits the create request.
  server().AddFault(R"({"method":"POST","path":"*/releases/","action":"delay","delay_ms":3000})");
  // The limit of one second runs out well before the three seconds of delay. "Calculating..." is
  // still expected, as it is printed before the create request.
  r = Ork({"releases", "create", "-t", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Calculating...\n");
  EXPECT_FALSE(r.err.empty());
  server().ClearFaults();

  r = Ork({"releases", "create", "-m", "{not json"});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test; the
  // parser's own wording after the prefix is left open.
  EXPECT_EQ(r.err.rfind("Error parsing metadata: ", 0), 0u) << r.err;
  // Two creates succeeded above, so a #3 would mean that the timed-out or the malformed create had
  // made a release.
  EXPECT_EQ(Ork({"releases", "list"}).out.find("#3"), std::string::npos) << "no third release";
}

TEST_F(ReleasesTest, EntriesArePagedByTwentyFiveWithMoreWhenInteractive) {
  std::vector<RemoteEntry> entries;
  // 26 entries are one more than a page, giving exactly one question and one entry after it. The
  // names run from f100 to f125, all of equal length, so name order and creation order agree.
  for (int i = 0; i < 26; ++i) {
    entries.push_back(Put(bucket_, "f" + std::to_string(100 + i), std::to_string(i)));
  }
  const std::vector<RemoteEntry> first(entries.begin(), entries.begin() + 25);
  const std::string more = "?  --More-- ? [Y/n] ";

  // An empty answer continues.
  RunResult r = Ork({"releases", "create", "-i"}, "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The answer comes through a pipe and is not echoed, so the 26th entry line follows the question
  // directly on the same line.
  EXPECT_TRUE(EndsWith(
      r.out, "  Entries:\n" + EntryLines(first) + more + EntryLines({entries.back()}) + "\n"))
      << r.out;
  const std::string id = ReleaseIdOf(r.out);

  // Not interactive: no question.
  r = Ork({"releases", "info", id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("--More--"), std::string::npos);
  EXPECT_TRUE(EndsWith(r.out, "  Entries:\n" + EntryLines(entries) + "\n")) << r.out;

  // "n" stops the listing quietly; the report still ends.
  r = Ork({"releases", "info", id, "-i"}, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The 26th entry must be absent, and declining to see more still counts as success.
  EXPECT_TRUE(EndsWith(r.out, "  Entries:\n" + EntryLines(first) + more + "\n")) << r.out;
}

TEST_F(ReleasesTest, IncompleteEntriesAreRefusedBeforeAnyRequest) {
  Put(bucket_, "done.txt", "done");
  // The right bytes were declared but fewer were sent: the received hash
  // matches, the size does not.
  const std::string bytes = "twelve bytes";
  // 17 bytes are declared and 12 are sent, while the hash is that of the 12.
  RemoteEntry short_upload = Declare(bucket_, "short.txt", Md5(bytes), bytes.size() + 5, bytes);
  RunResult r = Ork({"releases", "create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Calculating...\n");
  // Only the start of the error is compared, up to the "reason" key, whose text is left open.
  EXPECT_EQ(r.err.rfind(R"({"code":11,"details":["Entry )" + short_upload.id +
                            R"( content size does not match"],"reason":)",
                        0),
            0u)
      << r.err;

  // Nothing uploaded at all: the hashes differ. Details in entry order.
  RemoteEntry never = Declare(bucket_, "never.txt", Md5("x"), 1, std::nullopt);
  r = Ork({"releases", "create"});
  EXPECT_EQ(r.status, 1);
  // For the entry with no upload the size differs too, yet only the hash is reported: each entry
  // contributes one detail here.
  EXPECT_EQ(r.err.rfind(R"({"code":11,"details":["Entry )" + short_upload.id +
                            R"( content size does not match","Entry )" + never.id +
                            R"( content hash does not match"],)",
                        0),
            0u)
      << r.err;

  // An upload state the service cannot find is a detail of its own.
  server().AddFault(R"({"method":"HEAD","path":"*/entries/)" + never.id +
                    R"(/content/","status":404})");
  r = Ork({"releases", "create"});
  EXPECT_EQ(r.status, 1);
  // The leading quote and comma require another detail before this one, so the failed lookup must
  // not discard what was found for the earlier entry. The colon after the id tells this detail
  // from the hash mismatch.
  EXPECT_NE(r.err.find(R"(","Entry )" + never.id + ": "), std::string::npos) << r.err;

  // None of the three refused creates may have left a release behind.
  EXPECT_EQ(Ork({"releases", "list"}).out, "No Releases found for current bucket.\n");
}

TEST_F(ReleasesTest, DryRunShowsTheReleaseAndSendsNothing) {
  // An empty bucket: no entry lines at all.
  RunResult r = Ork({"releases", "create", "--dryrun"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Calculating...\nWould create release in bucket (" + bucket_ +
                       ").\n  Notes: \n  Metadata: \n\n");

  const std::vector<RemoteEntry> entries = {Put(bucket_, "one", "1"), Put(bucket_, "two", "22")};
  r = Ork({"releases", "create", "--dryrun", "-n", "two\nlines", "-m", "[true]", "--badge", "rc"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Here the line break in the notes is printed as it is, unlike in the one-line form of the list.
  // The requested badge is not mentioned.
  EXPECT_EQ(r.out, "Calculating...\nWould create release in bucket (" + bucket_ +
                       ").\n  Notes: two\nlines\n  Metadata: [true]\n  Entries:\n" +
                       EntryLines(entries) + "\n");
  // The lists show that neither the release nor the badge reached the service.
  EXPECT_EQ(Ork({"releases", "list"}).out, "No Releases found for current bucket.\n");
  EXPECT_EQ(Ork({"badges", "list"}).out, "No Badges found for current bucket.\n");

  // The badge name is still checked.
  r = Ork({"releases", "create", "--dryrun", "--badge", "no good"});
  EXPECT_EQ(r.status, 1);
  // Not even "Calculating..." appears, so the name is checked before the entries are looked at.
  EXPECT_EQ(r.out, "");
}

TEST_F(ReleasesTest, BadgeOnCreateMovesAnExistingOne) {
  Put(bucket_, "a", "a");
  RunResult r = Ork({"releases", "create", "--badge", "stable"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string r1 = ReleaseIdOf(r.out);
  // The first line feeds belong to the end of the report, so the badge message must come after the
  // complete report.
  EXPECT_TRUE(EndsWith(r.out, "\n\nAdded badge 'stable' to release (" + r1 + ").\n")) << r.out;

  // Not interactive: moved without a question.
  r = Ork({"releases", "create", "--badge", "stable"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string r2 = ReleaseIdOf(r.out);
  EXPECT_EQ(r.out.find("already exists"), std::string::npos);
  EXPECT_TRUE(EndsWith(r.out, "\n\nAdded badge 'stable' to release (" + r2 + ").\n")) << r.out;
  EXPECT_EQ(BadgeTarget("stable"), r2);

  // Interactive: the release it is on now, then the question; an empty
  // answer cancels.
  r = Ork({"badges", "add", "stable", r1, "-i"}, "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output has to match. The creation time is covered by a class of digits, dashes,
  // colons and spaces; the space after "stable" stays because the release's notes are empty.
  const std::regex question(
      "^This badge already exists and will be moved from this release:\n"
      "  [-0-9: ]+  #2 \\(" +
      r2 + "\\)  stable \n\\? Continue\\?\\? \\[y/N\\] canceled\\.\n$");
  EXPECT_TRUE(std::regex_match(r.out, question)) << r.out;
  EXPECT_EQ(BadgeTarget("stable"), r2);

  r = Ork({"badges", "add", "stable", r1, "-i"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The message begins with a line feed, which here ends the question's line because the typed
  // answer is not echoed. Without a question it shows as an empty first line, as in the last check
  // of this test.
  EXPECT_TRUE(EndsWith(r.out, "[y/N] \nAdded badge 'stable' to release (" + r1 + ").\n")) << r.out;
  EXPECT_EQ(BadgeTarget("stable"), r1);

  // A new badge asks nothing, even in interactive use.
  r = Ork({"badges", "add", "fresh-1_x", r2, "-i"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nAdded badge 'fresh-1_x' to release (" + r2 + ").\n");
}

TEST_F(ReleasesTest, FailedBadgeAfterCreateFailsTheCommandAndKeepsTheRelease) {
  Put(bucket_, "a", "a");
  server().AddFault(
      R"({"method":"PUT","path":"*/badges/","status":500,"content_type":"application/json",)"
      R"("body":"{\"code\":7,\"details\":[\"badge store down\"],\"reason\":\"Unknown error\"}"})");
  RunResult r = Ork({"releases", "create", "--badge", "stable"});
  EXPECT_EQ(r.status, 1);
  // The fault only hits the badge request, so the release exists by then and its report must still
  // be printed.
  EXPECT_NE(r.out.find("\nCreated release (#1) in bucket (" + bucket_ + ").\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Error adding badge! "), std::string::npos) << r.err;
  // Both streams are joined before counting, so a message repeated on the other stream would also
  // be noticed.
  EXPECT_EQ(Count(r.out + r.err, "Error adding badge!"), 1u) << "printed once";
  EXPECT_NE(Ork({"releases", "list"}).out.find("  #1 ("), std::string::npos);
  EXPECT_EQ(BadgeTarget("stable"), "");

  // The new release's entries cannot be listed: that error, and no badge.
  server().ClearFaults();
  // The badge fault has been removed, so a missing badge can now only come from the failed entry
  // listing. The release itself is still made, as #2.
  server().AddFault(R"({"method":"GET","path":"*/releases/*/entries/","status":500})");
  r = Ork({"releases", "create", "--badge", "stable"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nCreated release (#2)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error adding badge!"), std::string::npos) << r.err;
  EXPECT_EQ(BadgeTarget("stable"), "");
}

TEST_F(ReleasesTest, RemoveBadge) {
  // The note "n" shows up after the badge name in the question expected below.
  const std::string rel = ReleaseHttp(bucket_, R"({"notes":"n"})");
  ApiCall(server(), "PUT", Path(bucket_) + "/badges/",
          R"({"name":"beta","releaseid":")" + rel + "\"}");

  RunResult r = Ork({"badges", "remove", "gamma"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: badge does not exist.\n");
  EXPECT_EQ(r.out, "");

  r = Ork({"badges", "remove", "beta", "-i"}, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("^You will remove the badge 'beta' from this "
                                                 "release:\n  [-0-9: ]+  #1 \\(" +
                                                 rel +
                                                 "\\)  beta n\n\\? Continue\\?\\? "
                                                 "\\[y/N\\] canceled\\.\n$")))
      << r.out;
  // Canceling counts as success, so only the badge's target shows that nothing was removed.
  EXPECT_EQ(BadgeTarget("beta"), rel);

  r = Ork({"badges", "remove", "beta"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nRemoved badge 'beta' from bucket (" + bucket_ + ").\n");
  EXPECT_EQ(BadgeTarget("beta"), "");
}

TEST_F(ReleasesTest, BadgeNamesAreCheckedBeforeAnyRequest) {
  // A real release is used so that a refused `badges add` can only be due to the name.
  const std::string rel = ReleaseHttp(bucket_, "{}");
  const std::string invalid =
      "Error: badge name contains invalid characters. Only letters, numbers, dash, and "
      "underscore are allowed.\n";
  struct Case {
    std::string name, err;
  };
  // Reserved names are matched without regard to case but reported in lower case. The bytes
  // \xc3\xa9 are an accented letter in UTF-8, so "letters" means ASCII letters only.
  const Case cases[] = {
      {"Latest", "Error: 'latest' is a reserved badge name.\n"},
      {"_LATEST", "Error: '_latest' is a reserved badge name.\n"},
      {"a b", invalid},
      {"a.b", invalid},
      {"caf\xc3\xa9", invalid},
      {"", invalid},  // (an empty --badge means no badge)
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> runs = {{"badges", "add", c.name, rel},
                                                  {"badges", "remove", c.name}};
    if (!c.name.empty()) runs.push_back({"releases", "create", "--badge", c.name});
    for (const std::vector<std::string>& args : runs) {
      RunResult r = Ork(args);
      EXPECT_EQ(r.status, 1) << args[1] << " " << c.name;
      EXPECT_EQ(r.err, c.err) << args[1] << " " << c.name;
      EXPECT_EQ(r.out, "") << args[1] << " " << c.name;
    }
  }
  // A name is reserved only as a whole; one that merely starts with "latest" is accepted.
  RunResult r = Ork({"badges", "add", "latest2", rel});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(BadgeTarget("latest2"), rel);
}

TEST_F(ReleasesTest, InfoAndUpdate) {
  const RemoteEntry e = Put(bucket_, "x.txt", "x");
  // Long notes with a line break and a terminal escape.
  const std::string notes = "line one\nline \x1b[2J two " + std::string(40, 'n');
  const std::string rel =
      ReleaseHttp(bucket_, R"({"notes":"line one\nline \u001b[2J two )" + std::string(40, 'n') +
                               R"(","metadata":{"b":2,"a":1},"entries":[{"entryid":")" + e.id +
                               R"(","versionid":")" + e.version + "\"}]}");
  // "stable" is attached first although the report is expected to list "beta" first, so the output
  // cannot simply follow the order of attachment.
  for (const char* name : {"stable", "beta"}) {
    ApiCall(server(), "PUT", Path(bucket_) + "/badges/",
            std::string(R"({"name":")") + name + R"(","releaseid":")" + rel + "\"}");
  }

  RunResult r = Ork({"releases", "info", rel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("\nRelease #1:\n  Id: " + rel + "\n  Created: ", 0), 0u) << r.out;
  EXPECT_EQ(Field(r.out, "Badges"), "beta,stable");
  // Never cut; the line break stays, the escape is shown, not sent.
  EXPECT_NE(r.out.find("\n  Notes: line one\nline \\x1b[2J two " + std::string(40, 'n') +
                       "\n  Metadata: {\"a\":1,\"b\":2}\n  Entries:\n" + EntryLines({e}) + "\n"),
            std::string::npos)
      << r.out;
  // A raw escape byte would let stored notes control the reader's terminal; the sequence used here
  // clears the screen.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  // The one-line form cuts after 50 bytes and escapes the line break.
  r = Ork({"releases", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The cut counts the original bytes and comes before the escaping: 23 bytes of text plus 27
  // times n are kept, and the two written-out escapes then lengthen the line to 56 characters
  // before the dots.
  EXPECT_NE(r.out.find("  #1 (" + rel + ")  beta,stable " + Shown(notes.substr(0, 50)) + "...\n"),
            std::string::npos)
      << r.out;

  r = Ork({"releases", "update", rel, "-n", "shorter"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("\nUpdated release (#1) in bucket (" + bucket_ + ").\n  Id: " + rel, 0), 0u)
      << r.out;
  EXPECT_EQ(Field(r.out, "Notes"), "shorter");
  // An update that only gives notes must leave the release's entries as they were.
  EXPECT_TRUE(EndsWith(r.out, "  Entries:\n" + EntryLines({e}) + "\n")) << r.out;

  // Without --notes the notes are cleared.
  r = Ork({"releases", "update", rel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "Notes"), "");
  EXPECT_NE(ApiCall(server(), "GET", Path(bucket_) + "/releases/" + rel).find("\"notes\":\"\""),
            std::string::npos);

  // A release without entries: no entry lines at all.
  const std::string empty = ReleaseHttp(bucket_, "{}");
  // The bucket still holds x.txt, so this also shows that entries are taken from the release and
  // not from the bucket.
  r = Ork({"releases", "info", empty});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(EndsWith(r.out, "\n  Notes: \n  Metadata: \n\n")) << r.out;

  // Well-formed ids that belong to no release. The wording of the error is left open; only that
  // there is one, with nothing on stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"releases", "info", RandomUuid()},
        std::vector<std::string>{"releases", "update", RandomUuid(), "-n", "x"}}) {
    r = Ork(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_FALSE(r.err.empty()) << args[1];
  }
}

class PromoteTest : public ReleasesTest {
 protected:
  void SetUp() override {
    ReleasesTest::SetUp();
    entries_ = {Put(bucket_, "p/one.txt", "one"), Put(bucket_, "p/two.txt", "two")};
    // The release is made over HTTP with each entry pinned to a version, so these tests do not
    // depend on `releases create`.
    release_ = ReleaseHttp(
        bucket_, R"({"notes":"from source","entries":[{"entryid":")" + entries_[0].id +
                     R"(","versionid":")" + entries_[0].version + R"("},{"entryid":")" +
                     entries_[1].id + R"(","versionid":")" + entries_[1].version + "\"}]}");
    target_ = NewBucket();
  }
  // "Promotion ID: <id>" of a promote run.
  static std::string PromotionIdOf(const std::string& out) {
    // A run that printed no id gives an empty string, which tests can check for.
    std::smatch m;
    return std::regex_search(out, m, std::regex("^Promotion ID: ([-0-9a-f]{36})\n")) ? m[1].str()
                                                                                     : "";
  }
  // The source's entries as the promotion left them in the target bucket.
  std::vector<RemoteEntry> TargetEntries() {
    std::vector<RemoteEntry> out;
    for (const RemoteEntry& e : entries_) {
      // Entries are looked up by path because promotion gives them ids and versions of the
      // target's own. The promotion must have finished before this is called, or there would be no
      // versions to find.
      std::string json = ApiCall(server(), "GET", Path(target_) + "/entry_by_path/?path=" + e.path);
      out.push_back({JsonId(json, "entryid"), JsonId(json, "current_versionid"), e.path});
      EXPECT_FALSE(out.back().version.empty()) << json;
    }
    return out;
  }

  std::vector<RemoteEntry> entries_;
  std::string release_;
  std::string target_;
};

TEST_F(PromoteTest, CompleteShowsProgressThenThePromotedRelease) {
  // Three answers "InProgress", then the service's own (long complete by then).
  server().AddFault(PromotionFault(R"({"promotion_status":"InProgress"})", 3));
  RunResult r = Ork({"releases", "promote", release_, "--target_bucket", target_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = PromotionIdOf(r.out);
  ASSERT_FALSE(id.empty()) << r.out;
  const std::string promoted = ReleaseIdOf(r.out);
  // Each "InProgress" answer prints one more dot, padded to three columns. Every state line starts
  // with a carriage return, and the final one is filled with 34 spaces to 53 columns.
  EXPECT_EQ(r.out.rfind("Promotion ID: " + id +
                            "\n\rPromotion in progress .  \n\rPromotion in progress .. "
                            "\n\rPromotion in progress ...\n\rPromotion finished." +
                            std::string(34, ' ') + "\nRelease Info:\n  Id: " + promoted + "\n",
                        0),
            0u)
      << r.out;
  // The promoted release is a new one with an id of its own; the fields below link it back to its
  // source, and its notes are carried over.
  EXPECT_NE(promoted, release_);
  EXPECT_EQ(Field(r.out, "Promoted From Bucket"), bucket_);
  EXPECT_EQ(Field(r.out, "Promoted From Release"), release_);
  EXPECT_EQ(Field(r.out, "Notes"), "from source");
  // Listed in the target bucket, with the target's entry versions.
  EXPECT_TRUE(EndsWith(r.out, "  Entries:\n" + EntryLines(TargetEntries()) + "\n")) << r.out;

  // Shown again by `releases info` in the target bucket.
  r = RunOrk({"releases", "info", promoted}, Env(target_));
  // The promoted release belongs to the target bucket, so ork has to run with that bucket; the Ork
  // helper would ask the source.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "Promoted From Release"), release_);

  // Followed later by its id, from the source bucket.
  r = Ork({"releases", "promotions", "status", id});
  ASSERT_EQ(r.status, 0) << r.err;
  // The promotion is over by now, so the output starts with the final line: no progress and no
  // "Promotion ID".
  EXPECT_EQ(r.out.rfind("\rPromotion finished." + std::string(34, ' ') +
                            "\nRelease Info:\n  Id: " + promoted + "\n",
                        0),
            0u)
      << r.out;
}

TEST_F(PromoteTest, IntoPromoteOnlyBucketWithNotes) {
  ApiCall(server(), "POST", Path(target_) + "/permissions/",
          R"({"action":"write","permission":"deny"})");
  // Denying writes is what turns the bucket promote-only. The test stops if that did not happen,
  // since promoting into an ordinary bucket would prove nothing here.
  ASSERT_NE(ApiCall(server(), "GET", "/buckets/" + target_ + "/").find("\"promote_only\":true"),
            std::string::npos);
  // An empty --notes is sent as empty notes.
  RunResult r = Ork({"releases", "promote", release_, "--target_bucket", target_, "-n", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\rPromotion finished."), std::string::npos) << r.out;
  // An empty --notes replaces "from source", whereas leaving the option out keeps it.
  EXPECT_EQ(Field(r.out, "Notes"), "");
  EXPECT_EQ(Field(r.out, "Promoted From Release"), release_);
  EXPECT_TRUE(EndsWith(r.out, EntryLines(TargetEntries()) + "\n")) << r.out;
}

TEST_F(PromoteTest, FinalStatesThatAreNotAPromotionFailTheCommand) {
  struct Case {
    std::string body, err;
  };
  const Case cases[] = {
      {R"({"promotion_status":"Failed","error":"disk full"})",
       "Promotion failed. Error: disk full\n"},
      {R"({"promotion_status":"Failed"})", "Promotion failed. Error: error not recorded in API\n"},
      {R"({"promotion_status":"NotFound"})", "Promotion status not found.\n"},
  };
  for (const Case& c : cases) {
    server().ClearFaults();
    // The fault answers a single request. If ork asked again after a final state, it would get the
    // service's real answer and the expected error would not appear.
    server().AddFault(PromotionFault(c.body, 1));
    RunResult r = Ork({"releases", "promote", release_, "--target_bucket", target_});
    EXPECT_EQ(r.status, 1) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
    // The id differs from run to run, so it is taken from the output itself; the comparison then
    // shows that nothing follows it on stdout.
    EXPECT_EQ(r.out, "Promotion ID: " + PromotionIdOf(r.out) + "\n") << c.body;
  }
}

TEST_F(PromoteTest, UnreadablePromotedReleaseIsTheOperationsError) {
  server().AddFault(R"({"method":"GET","path":"*/releases/*","status":404,)"
                    R"("content_type":"application/json",)"
                    R"("body":"{\"code\":5,\"details\":[\"gone\"],\"reason\":\"Not found\"}"})");
  RunResult r = Ork({"releases", "promote", release_, "--target_bucket", target_});
  EXPECT_EQ(r.status, 1);
  // The error starts with the operation's path, its placeholders not filled in, and the HTTP
  // status.
  EXPECT_EQ(
      r.err.rfind(
          "[GET /environments/{environmentid}/buckets/{bucketid}/releases/{releaseid}/][404] ", 0),
      0u)
      << r.err;
  // The release has to be read before success is announced, so a failed read must not leave
  // "Promotion finished." on the screen.
  EXPECT_EQ(r.out.find("Promotion finished."), std::string::npos) << r.out;
}

TEST_F(PromoteTest, TimeLimits) {
  // A limit of 0 asks nothing: a status request would meet this fault.
  server().AddFault(R"({"method":"GET","path":"*/promote/*","status":500})");
  // Running out of time is not a failure: the promotion goes on in the service, so the exit status
  // is 0 and the id is printed for a later look.
  RunResult r = Ork({"releases", "promote", release_, "--target_bucket", target_, "-t", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = PromotionIdOf(r.out);
  EXPECT_EQ(r.out, "Promotion ID: " + id + "\n" + kTimeOutText);

  // An unknown state is polled again without output until the limit.
  server().ClearFaults();
  // Ten answers have to outlast the one-second limit; with more polls than that, the service's
  // real state would end the wait.
  server().AddFault(PromotionFault(R"({"promotion_status":"Queued"})", 10));
  r = Ork({"releases", "promotions", "status", id, "--timeout", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kTimeOutText);
}

TEST_F(PromoteTest, StartRefusals) {
  RunResult r = Ork({"releases", "promote", release_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: required flag(s) 'target_bucket' not set. Use --target_bucket to provide "
            "target bucket.\n");

  // Declining is a success too, so the target's empty release list is what shows that no promotion
  // was started.
  r = Ork({"releases", "promote", release_, "--target_bucket", target_, "-i"}, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "? Are you sure you want to promote release (" + release_ + ") to bucket (" +
                       target_ + ")?? [y/N] canceled.\n");
  EXPECT_EQ(RunOrk({"releases", "list"}, Env(target_)).out,
            "No Releases found for current bucket.\n");

  r = Ork({"releases", "promote", release_, "--target_bucket", RandomUuid()});
  EXPECT_EQ(r.status, 1);
  // An unknown target is refused when the promotion is started, so no "Promotion ID" line may
  // appear.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace ork::e2e
