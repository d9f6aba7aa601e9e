// `entries download` end to end: the real ork against the real dev server,
// with its fault injection for answers that stall, ignore the range or take
// a while, and `script` for a terminal on standard error; and against a small
// hostile loopback server for answers no real server gives.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/test_server.h"
#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kUnfinished =
    "Error! file upload did not finish and needs to be uploaded again\n";
const std::string kMismatch = "Error! downloaded file did not match expected hash\n";
const std::string kTimedOut =
    "Connection may have timed out. Try increasing the timeout with the --timeout flag.\n"
    "Error! Something went wrong...\n";
const std::string kContentPath = R"("path_regex":".*/entries/[^/]+/content/?")";

std::string Exists(const std::string& target) {
  return "Error! file " + target +
         " already exists. Use --force flag to overwrite, or --continue to resume download.\n";
}

std::string Flipped(std::string s) {
  for (char& c : s) c = static_cast<char>(~c);
  return s;
}

class DownloadTest : public BucketTest {
 protected:
  RunResult Download(const std::string& remote, std::vector<std::string> extra) {
    std::vector<std::string> args = {"entries", "download", remote};
    args.insert(args.end(), extra.begin(), extra.end());
    return Ork(args);
  }
  std::string Path(const std::string& name) const { return home() + "/" + name; }

  // Puts `content` at `remote` through `ork entries copy`; returns its hash.
  std::string Seed(const std::string& remote, const std::string& content) {
    const std::string local = Path("seed-" + std::to_string(++seeds_));
    WriteFile(local, content);
    RunResult r = Ork({"entries", "copy", local, remote});
    EXPECT_EQ(r.status, 0) << r.err;
    std::filesystem::remove(local);
    return JsonId(Remote(remote), "content_hash");
  }
  // The file in which the dev server keeps the entry's current content.
  std::string StoredContent(const std::string& remote) {
    return server().data_dir() + "/content/" + JsonId(Remote(remote), "current_versionid");
  }
  // Makes GETs of content fail, so that a run that should fetch nothing shows it.
  void RefuseContent() {
    server().AddFault("{" + kContentPath + R"(,"method":"GET","count":100,"status":500})");
  }

  int seeds_ = 0;
};

TEST_F(DownloadTest, NewFileAndExistingTargets) {
  const std::string content = Bytes((5 << 19) + 17, 1);  // 2.5 MiB: several blocks
  const std::string md5 = Seed("dir/blob.bin", content);

  // The target is the remote path as typed, below the working directory; no
  // folders are made for it.
  RunResult no_dir = Download("dir/blob.bin", {});
  EXPECT_EQ(no_dir.status, 1);
  EXPECT_EQ(no_dir.err, "open dir/blob.bin: No such file or directory\n");
  std::filesystem::create_directory(Path("dir"));
  RunResult fresh = Download("dir/blob.bin", {"-i", "-v"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "Downloaded dir/blob.bin\nVerifying hash " + md5 + "\n\n");
  EXPECT_EQ(fresh.err, "");
  EXPECT_TRUE(ReadFile(Path("dir/blob.bin")) == content);

  const std::string target = Path("existing.bin");
  const std::string prior = "bytes that were here before";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    int status;
    std::string err;
    std::string after;
  };
  const Case cases[] = {
      {"no flags: untouched", {}, 1, Exists(target), prior},
      {"--force", {"--force"}, 0, "", content},
      {"--force --continue: from the start", {"-f", "-c"}, 0, "", content},
  };
  for (const Case& c : cases) {
    WriteFile(target, prior);
    std::vector<std::string> args = {"-o", target};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Download("dir/blob.bin", args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(ReadFile(target) == c.after) << c.name;
  }
}

// The file that was looked at is the file that is written: a path is used
// as typed, never cleaned lexically first ("nodir/../victim" cleaned is
// "victim", but the system finds no "nodir"; "lnk/../victim" resolves
// beside the folder the link points to). A file that is there is never
// overwritten without --force.
TEST_F(DownloadTest, TheTargetIsThePathAsTyped) {
  const std::string content = Bytes(40000, 12);
  Seed("r.txt", content);
  ApiCall(server(), "POST",
          BucketPath(server().environment(), bucket_) + "/entry_by_path/?path=pending.bin",
          R"({"content_hash":"0123456789abcdef0123456789abcdef","content_size":10})");
  const std::string victim = Path("victim");
  std::filesystem::create_directories(Path("nested/folder"));
  std::filesystem::create_directory_symlink(Path("nested/folder"), Path("lnk"));
  std::filesystem::create_symlink(Path("nowhere.bin"), Path("dangling"));
  WriteFile(victim, "precious");

  struct Case {
    const char* name;
    std::string entry;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string resolved;  // the file the target names, and what it holds after ("-": none)
    std::string holds;
  };
  // In order: each case finds what the ones before it left.
  const Case cases[] = {
      {"a folder that does not exist",
       "r.txt",
       {"-o", "nodir/../victim"},
       1,
       "open nodir/../victim: No such file or directory\n",
       "nodir",
       "-"},
      {"through a link, failing later: the new file stays empty",
       "pending.bin",
       {"-o", "lnk/../victim"},
       1,
       kUnfinished,
       "nested/victim",
       ""},
      {"through a link, now there",
       "r.txt",
       {"-o", "lnk/../victim"},
       1,
       Exists("lnk/../victim"),
       "nested/victim",
       ""},
      {"through a link with --force",
       "r.txt",
       {"-o", "lnk/../victim", "--force"},
       0,
       "",
       "nested/victim",
       content},
      {"a link to nowhere is something that exists",
       "r.txt",
       {"-o", "dangling"},
       1,
       Exists("dangling"),
       "nowhere.bin",
       "-"},
  };
  for (const Case& c : cases) {
    RunResult r = Download(c.entry, c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(ReadFile(victim) == "precious")
        << c.name << ": ./victim holds " << ReadFile(victim).size() << " bytes";
    if (c.holds == "-") {
      EXPECT_FALSE(PathExists(Path(c.resolved))) << c.name;
    } else {
      EXPECT_TRUE(ReadFile(Path(c.resolved)) == c.holds) << c.name;
    }
  }
}

TEST_F(DownloadTest, VersionsMissingEntriesAndFailingDestinations) {
  const std::string first = Bytes(70000, 8);
  Seed("v.bin", first);
  const std::string first_version = JsonId(Remote("v.bin"), "current_versionid");
  const std::string second = Bytes(90000, 9);
  Seed("v.bin", second);

  RunResult old = Download("v.bin", {"-o", Path("old.bin"), "--version", first_version});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_TRUE(ReadFile(Path("old.bin")) == first);
  RunResult current = Download("v.bin", {"-o", Path("current.bin")});
  ASSERT_EQ(current.status, 0) << current.err;
  EXPECT_TRUE(ReadFile(Path("current.bin")) == second);

  RunResult missing = Download("nothing.bin", {"-o", Path("nothing.bin")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error! entry not found\n");
  EXPECT_FALSE(PathExists(Path("nothing.bin")));

  // A destination that cannot take the bytes says so, not "timed out".
  RunResult full = Download("v.bin", {"-o", "/dev/full", "--force"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "write: No space left on device\n");
}

TEST_F(DownloadTest, ContinueAppendsTheRestAndHashesOldAndNewBytes) {
  const std::string content = Bytes((3 << 20) + 5, 2);
  Seed("part.bin", content);
  const size_t r = 1234567;
  const std::string target = Path("part.bin");
  struct Case {
    const char* name;
    std::string present;
    int status;
    std::string err;
  };
  // Bytes that differ from the content's beginning show what was appended:
  // exactly the content from the resume offset on, and the hash covers both.
  const Case cases[] = {
      {"the content's first bytes", content.substr(0, r), 0, ""},
      {"other bytes", Flipped(content.substr(0, r)), 1, kMismatch},
  };
  for (const Case& c : cases) {
    WriteFile(target, c.present);
    RunResult run = Download("part.bin", {"-o", target, "--continue", "-i"});
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "Continuing incomplete download from " + std::to_string(r - 1) +
                           "\nDownloaded " + target + "\n")
        << c.name;
    EXPECT_TRUE(ReadFile(target) == c.present + content.substr(r)) << c.name;
  }
}

TEST_F(DownloadTest, ContinueWithACompleteFileOrNone) {
  const std::string content = Bytes(300000, 3);
  const std::string md5 = Seed("c.bin", content);
  const std::string target = Path("c.bin");

  // No file yet: a plain full download, without the continuing line.
  RunResult none = Download("c.bin", {"-o", target, "-c", "-i"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "Downloaded " + target + "\n");
  EXPECT_TRUE(ReadFile(target) == content);

  // Complete already: nothing is fetched, the file is verified once.
  RefuseContent();
  RunResult complete = Download("c.bin", {"-o", target, "-c", "-i", "-v"});
  ASSERT_EQ(complete.status, 0) << complete.err;
  EXPECT_EQ(complete.out, "Downloaded " + target + "\nVerifying hash " + md5 + "\n\n");
  EXPECT_TRUE(ReadFile(target) == content);
}

TEST_F(DownloadTest, UnfinishedUploadLeavesExistingFilesAlone) {
  ApiCall(server(), "POST",
          BucketPath(server().environment(), bucket_) + "/entry_by_path/?path=pending.bin",
          R"({"content_hash":"0123456789abcdef0123456789abcdef","content_size":10})");
  ASSERT_NE(Remote("pending.bin").find("\"complete\":false"), std::string::npos);

  // A new target is created first, as it always is.
  const std::string created = Path("new.bin");
  RunResult fresh = Download("pending.bin", {"-o", created});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, kUnfinished);
  EXPECT_TRUE(PathExists(created));
  EXPECT_EQ(ReadFile(created), "");

  // An existing one is replaced only once there is something to replace it with.
  const std::string target = Path("kept.bin");
  for (const auto& flags :
       {std::vector<std::string>{"--force"}, std::vector<std::string>{"--force", "--continue"}}) {
    WriteFile(target, "precious");
    std::vector<std::string> args = {"-o", target};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r = Download("pending.bin", args);
    EXPECT_EQ(r.status, 1) << flags.size();
    EXPECT_EQ(r.err, kUnfinished) << flags.size();
    EXPECT_EQ(ReadFile(target), "precious") << flags.size();
  }
}

TEST_F(DownloadTest, EmptyContentIsVerifiedWithoutFetching) {
  Seed("empty", "");
  RefuseContent();
  const std::string target = Path("empty");
  RunResult r = Download("empty", {"-o", target, "-i", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string verify = std::string("Verifying hash ") + kEmptyMd5 + "\n\n";
  EXPECT_EQ(r.out, verify + "Downloaded " + target + "\n" + verify);
  EXPECT_TRUE(PathExists(target));
  EXPECT_EQ(ReadFile(target), "");
}

TEST_F(DownloadTest, StandardOutputCarriesTheContentAlone) {
  const std::string content = Bytes((1 << 20) + 99, 4);
  Seed("out.bin", content);

  RunResult plain = Download("out.bin", {"-o", "-"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.out == content) << plain.out.size();
  EXPECT_EQ(plain.err, "");

  RunResult quiet = Download("out.bin", {"-o", "-", "-q"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");

  // Bytes that do not hash to the content's hash fail the run, quiet or not.
  const std::string stored = StoredContent("out.bin");
  const std::string bad = Flipped(content);
  WriteFile(stored, bad);
  for (bool q : {false, true}) {
    std::vector<std::string> args = {"-o", "-"};
    if (q) args.push_back("-q");
    RunResult r = Download("out.bin", args);
    EXPECT_EQ(r.status, 1) << q;
    EXPECT_EQ(r.err, kMismatch) << q;
    EXPECT_TRUE(r.out == (q ? std::string() : bad)) << q;
  }
}

TEST_F(DownloadTest, TimeoutOnAStalledAnswerKeepsThePartialFile) {
  const std::string content = Bytes((2 << 20) + 3, 5);
  Seed("slow.bin", content);
  const std::string target = Path("slow.bin");
  const size_t sent = 1500000;
  server().AddFault("{" + kContentPath + R"(,"method":"GET","action":"stall","bytes":)" +
                    std::to_string(sent) + R"(,"delay_ms":8000})");
  RunResult cut = Download("slow.bin", {"-o", target, "--timeout", "2"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, kTimedOut);
  EXPECT_TRUE(ReadFile(target) == content.substr(0, sent)) << ReadFile(target).size();

  RunResult resumed = Download("slow.bin", {"-o", target, "--continue"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(ReadFile(target) == content);
}

TEST_F(DownloadTest, AnAnswerIgnoringTheRangeStartsTheFileOver) {
  const std::string content = Bytes((2 << 20) + 1, 6);
  Seed("whole.bin", content);
  const std::string target = Path("whole.bin");
  const size_t r = 700000;
  WriteFile(target, Flipped(content.substr(0, r)));
  server().AddFault("{" + kContentPath + R"(,"method":"GET","action":"ignore_range"})");
  RunResult run = Download("whole.bin", {"-o", target, "-c", "-i"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Continuing incomplete download from " + std::to_string(r - 1) +
                         "\nDownloaded " + target + "\n");
  EXPECT_TRUE(ReadFile(target) == content) << ReadFile(target).size();
}

// The progress line, with `script` giving the run a terminal. Every answer
// waits 1.5 s first, so the line gets drawn.
class DownloadProgressTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    content_ = Bytes(3 << 20, 7);
    Seed("p.bin", content_);
    server().AddFault("{" + kContentPath +
                      R"(,"method":"GET","count":100,"action":"delay","delay_ms":1500})");
  }
  // Runs `ork ARGS` (plus `shell_tail`, e.g. a redirection) on a terminal;
  // returns what the terminal showed.
  RunResult OnTerminal(const std::vector<std::string>& args, const std::string& shell_tail = "") {
    RunOptions run;
    run.env = Env();
    run.env["HOME"] = home();
    run.cwd = home();
    return RunOnTerminal(OrkBinary(), args, run, shell_tail);
  }
  std::string content_;
};

constexpr const char* kErase = "\r\x1b[K";

TEST_F(DownloadProgressTest, LineIsDrawnThenErasedBeforeTheFinalLines) {
  const std::string target = Path("p.bin");
  RunResult r = OnTerminal({"entries", "download", "p.bin", "-o", target});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& screen = r.out;
  EXPECT_NE(screen.find(" of 3.0 MiB ("), std::string::npos) << screen;
  size_t erased = screen.rfind(kErase);
  ASSERT_NE(erased, std::string::npos) << screen;
  EXPECT_EQ(screen.find("\x1b[K", erased + 4), std::string::npos) << screen;  // nothing after
  size_t done = screen.find("Downloaded " + target + "\r\n");
  ASSERT_NE(done, std::string::npos) << screen;
  EXPECT_LT(erased, done);
  EXPECT_TRUE(ReadFile(target) == content_);
}

// Ctrl-C while the line is shown: the line goes, and the run ends as the
// signal ends it.
TEST_F(DownloadProgressTest, AnInterruptErasesTheLine) {
  RunOptions run;
  run.env = Env();
  run.env["HOME"] = home();
  run.cwd = home();
  RunResult r = RunOnTerminal("/usr/bin/timeout",
                              {"--preserve-status", "-s", "INT", "1", OrkBinary(), "entries",
                               "download", "p.bin", "-o", Path("p.bin")},
                              run);
  EXPECT_EQ(r.status, 130) << r.out;
  const std::string& screen = r.out;
  const size_t drawn = screen.find(" of 3.0 MiB (");
  ASSERT_NE(drawn, std::string::npos) << screen;
  EXPECT_EQ(screen.rfind(kErase), screen.size() - 4) << "the line erased last";
  EXPECT_LT(drawn, screen.size() - 4);
}

TEST_F(DownloadProgressTest, StandardOutputElsewhereStaysAsItWas) {
  const std::string target = Path("p.bin");
  const std::string out = Path("stdout.txt");
  RunResult r = OnTerminal({"entries", "download", "p.bin", "-o", target}, " > " + ShellQuote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" of 3.0 MiB ("), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(out), "");  // not interactive: nothing printed
  EXPECT_TRUE(ReadFile(target) == content_);
}

TEST_F(DownloadProgressTest, NoLineWhenQuietOrWhenTheContentGoesToTheTerminal) {
  RunResult quiet = OnTerminal({"entries", "download", "p.bin", "-o", Path("q.bin"), "-q"});
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "");

  const std::string text(200000, 'a');
  Seed("text.txt", text);
  RunResult to_terminal = OnTerminal({"entries", "download", "text.txt", "-o", "-"});
  EXPECT_EQ(to_terminal.status, 0) << to_terminal.out.substr(0, 200);
  EXPECT_EQ(to_terminal.out.find("\x1b[K"), std::string::npos);
  EXPECT_EQ(to_terminal.out.find(" of "), std::string::npos);
}

TEST_F(DownloadProgressTest, NothingOfItWithoutATerminal) {
  const std::string target = Path("p.bin");
  RunResult r = Download("p.bin", {"-o", target});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ReadFile(target) == content_);
}

// ---- Against a hostile service --------------------------------------------------
//
// Answers a real server cannot be made to give come from the client's small
// loopback test server: the entry, its status and its content as the test
// scripts them.

using api::testing::TestServer;

constexpr char kEnv[] = "8d2e5f1a-4b6c-4e9d-a1f2-7c3b5e8d9a01";
constexpr char kBucket[] = "b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e";

// Sends `body` as it is, chunked: the server library then neither cuts it
// to the request's range nor replaces the Content-Range.
void SendAsIs(httplib::Response& res, int status, std::string body, const std::string& range) {
  res.status = status;
  if (!range.empty()) res.set_header("Content-Range", range);
  auto held = std::make_shared<std::string>(std::move(body));
  res.set_chunked_content_provider(
      "application/octet-stream", [held](size_t offset, httplib::DataSink& sink) {
        if (offset < held->size()) {
          return sink.write(held->data() + offset, held->size() - offset);
        }
        sink.done();
        return true;
      });
}

// The first byte a "bytes=A-..." request asks for; 0 without a range.
size_t RangeStartOf(const httplib::Request& req) {
  const std::string range = req.get_header_value("Range");
  return range.rfind("bytes=", 0) == 0 ? std::stoul(range.substr(6)) : 0;
}

class DownloadFromHostileServiceTest : public OrkTest {
 protected:
  void SetUp() override {
    OrkTest::SetUp();
    content_ = Bytes(300000, 11);
    WriteFile(Path("whole"), content_);
    RunResult sum = RunProgram("/usr/bin/md5sum", {Path("whole")}, RunOptions());
    ASSERT_EQ(sum.status, 0) << sum.err;
    md5_ = sum.out.substr(0, 32);
  }
  std::string Path(const std::string& name) const { return home() + "/" + name; }

  // The entry "r.bin" with content_; content requests are answered by `content`.
  void Serve(std::function<void(const httplib::Request&, httplib::Response&)> content) {
    server_.SetScript([this, content](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("/entry_by_path/") != std::string::npos) {
        res.set_content(R"({"entryid":"e1","path":"r.bin"})", "application/json");
      } else if (req.path.find("/entries/e1/content/") == std::string::npos) {
        res.status = 404;
        res.set_content(R"({"reason":"path not found"})", "application/json");
      } else if (req.method == "HEAD") {
        const std::string size = std::to_string(listed_length_.value_or(content_.size()));
        res.set_header("Upload-Length", size);
        res.set_header("Upload-Offset", size);
        res.set_header("Upload-Hash", md5_);
      } else {
        content(req, res);
      }
    });
  }
  // A sound service: the range asked for, or everything.
  void ServeSoundly() {
    Serve([this](const httplib::Request& req, httplib::Response& res) {
      const size_t from = RangeStartOf(req);
      if (from == 0) return SendAsIs(res, 200, content_, "");
      SendAsIs(res, 206, content_.substr(from),
               "bytes " + std::to_string(from) + "-" + std::to_string(content_.size() - 1) + "/" +
                   std::to_string(content_.size()));
    });
  }

  RunResult Download(std::vector<std::string> extra) {
    std::vector<std::string> args = {"entries", "download", "r.bin", "--environment",
                                     kEnv,      "-b",       kBucket};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunOrk(args, {{"ORK_HOST", "api-local.localhost:" + std::to_string(server_.port())},
                         {"ORK_APIKEY", "k"},
                         {"ORK_LAST_UPDATE_CHECK", std::to_string(std::time(nullptr))}});
  }

  TestServer server_;
  std::string content_;
  std::string md5_;
  std::optional<size_t> listed_length_;  // the Upload-Length given, when not the content's
};

// A 206 that brings more than its Content-Range announced: only the
// announced bytes are written, the run fails, and what was written is a
// sound start for --continue.
TEST_F(DownloadFromHostileServiceTest, MoreBytesThanAnnouncedAreNotWritten) {
  const size_t r = 100000;
  struct Case {
    const char* name;
    size_t announced;  // bytes the range announces, from r on
    const char* error;
  };
  const Case cases[] = {
      {"a part of the rest", 50000, "Error! The service sent more bytes than it announced\n"},
      {"all of the rest", 200000, "Error! The service sent more bytes than the content's size\n"},
  };
  const std::string target = Path("r.bin");
  for (const Case& c : cases) {
    WriteFile(target, content_.substr(0, r));
    Serve([&](const httplib::Request& req, httplib::Response& res) {
      const size_t from = RangeStartOf(req);
      SendAsIs(res, 206, content_.substr(from, c.announced) + std::string(70000, 'X'),
               "bytes " + std::to_string(from) + "-" + std::to_string(from + c.announced - 1) +
                   "/" + std::to_string(content_.size()));
    });
    RunResult hostile = Download({"-o", target, "--continue"});
    EXPECT_EQ(hostile.status, 1) << c.name;
    EXPECT_EQ(hostile.err, c.error) << c.name;
    EXPECT_TRUE(ReadFile(target) == content_.substr(0, r + c.announced))
        << c.name << ": " << ReadFile(target).size();

    ServeSoundly();
    RunResult resumed = Download({"-o", target, "--continue"});
    EXPECT_EQ(resumed.status, 0) << c.name << ": " << resumed.err;
    EXPECT_TRUE(ReadFile(target) == content_) << c.name << ": " << ReadFile(target).size();
  }
}

// Every answer is bounded by the content's size: bytes past it reach
// neither the file nor standard output, and what the file held before the
// run stays. An answer that adds up to another size fails even when the
// hash matches.
TEST_F(DownloadFromHostileServiceTest, AnswersAreBoundedByTheContentsSize) {
  const std::string more = "Error! The service sent more bytes than the content's size\n";
  const std::string whole = content_;
  const std::string longer = content_ + std::string(1 << 20, 'X');
  struct Case {
    const char* name;
    bool to_stdout;
    size_t kept;  // bytes of the content in the file before (--continue)
    int status;
    std::string body;
    std::string range;
    std::optional<size_t> listed;  // Upload-Length, when not the content's
    std::string error;
    size_t holds;  // bytes of the content the file or standard output holds after
  };
  const Case cases[] = {
      {"a 200 with 1 MiB more", false, 0, 200, longer, "", {}, more, whole.size()},
      {"onto standard output", true, 0, 200, longer, "", {}, more, whole.size()},
      {"a 200 to a range request, with 1 MiB more",
       false,
       100000,
       200,
       longer,
       "",
       {},
       more,
       whole.size()},
      {"a 206 past the end",
       false,
       100000,
       206,
       longer.substr(100000),
       "bytes 100000-999999/*",
       {},
       more,
       whole.size()},
      {"a 206 whose total is another",
       false,
       100000,
       206,
       whole.substr(100000),
       "bytes 100000-299999/300001",
       {},
       "Error! the service answered with the bytes \"bytes 100000-299999/300001\" of content of "
       "300000 bytes\n",
       100000},
      {"fewer bytes than the content's size, the hash matching", false, 0, 200, whole, "", 300001,
       "Error! The service sent 300000 of the content's 300001 bytes\n", whole.size()},
  };
  const std::string target = Path("r.bin");
  for (const Case& c : cases) {
    std::filesystem::remove(target);
    if (c.kept > 0) WriteFile(target, whole.substr(0, c.kept));
    listed_length_ = c.listed;
    Serve([&](const httplib::Request&, httplib::Response& res) {
      SendAsIs(res, c.status, c.body, c.range);
    });
    std::vector<std::string> args = {"-o", c.to_stdout ? "-" : target};
    if (c.kept > 0) args.push_back("--continue");
    RunResult r = Download(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.error) << c.name;
    const std::string held = c.to_stdout ? r.out : ReadFile(target);
    EXPECT_TRUE(held == whole.substr(0, c.holds)) << c.name << ": " << held.size();
  }
}

// A redirect of the content to another scheme names where it pointed (scheme
// and host, never the signed path and query) and is no time-out.
TEST_F(DownloadFromHostileServiceTest, RedirectToAnotherSchemeIsRefused) {
  Serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "ftp://user:pw@files.example:21/c/r.bin?X-Signature=SECRET");
  });
  const std::string target = Path("r.bin");
  RunResult r = Download({"-o", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error! Refused redirect to ftp://files.example:21\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(target), "");
}

}  // namespace
}  // namespace ork::e2e
