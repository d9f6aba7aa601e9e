// Every command that talks to the service against every way the service or
// the network can fail it: one generated table of cells, commands x faults.
// A fault says which kinds of request it can bend; a command lists the
// requests it makes, each with its kind, and a cell bends the first of
// them the fault applies to (a cell with no such request does not exist).
// Each cell checks the exit status, one final error line with every outside
// text escaped, the local files (nothing lost or corrupted, resumable
// prefixes at most), the time limit, and then a rerun without the fault
// that must leave everything complete with no temporary file behind.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/test_server.h"
#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

namespace fs = std::filesystem;
using api::testing::TestServer;

// ------------------------------------------------------------ the requests

// What a request is, as far as faults care.
enum Kind : unsigned {
  kApi = 1u << 0,      // a JSON answer of the service
  kList = 1u << 1,     // a paged JSON list (its Content-Range counts items)
  kUpload = 1u << 2,   // the PUT of a file's bytes to its signed URL
  kContent = 1u << 3,  // an entry's content from its start
  kRanged = 1u << 4,   // an entry's content from a byte on (a resumed transfer)
};

struct Target {
  Kind kind;
  std::string method;
  std::string path;  // a glob of the dev server's fault rules
  bool timed;        // the command's --timeout limits this request
};

// What must hold of the local side after a failed run and after the rerun.
enum class Local { kNone, kUploadFile, kUploadTree, kDownloadFile, kPullTree };

// The values a command line is made of, fresh for each cell.
struct Scene {
  std::string project, bucket, target_bucket, release;
  std::string upload_file, tree, out_file, pull_dir, new_name;
};

struct Command {
  std::string name;
  std::string group;  // read, list, change, upload, download, sync, pull, release, promote
  std::vector<std::string> (*args)(const Scene&);
  std::vector<Target> targets;  // in the order a fault prefers them
  Local local = Local::kNone;
  bool rerun = true;  // a second run without the fault must succeed
  std::vector<std::string> (*rerun_args)(const Scene&) = nullptr;  // default: the same line
  bool needs_release = false;
  bool partial_download = false;  // the target starts as the content's first bytes
  bool partial_pull = false;      // a pull was cut off before and left its temporary file
};

const std::string kContentGlob = "*/entries/*/content/";

const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"BucketsInfo",
       "read",
       [](const Scene& s) -> std::vector<std::string> {
         return {"buckets", "info", s.bucket};
       },
       {{kApi, "GET", "*/buckets/*", false}},
       Local::kNone,
       false},
      {"EntriesInfo",
       "read",
       [](const Scene&) -> std::vector<std::string> {
         return {"entries", "info", "a.txt"};
       },
       {{kApi, "GET", "*/entry_by_path/", false}},
       Local::kNone,
       false},
      {"EntriesList",
       "list",
       [](const Scene&) -> std::vector<std::string> {
         return {"entries", "list"};
       },
       {{kList, "GET", "*/entries/", false}},
       Local::kNone,
       false},
      {"BucketsList",
       "list",
       [](const Scene& s) -> std::vector<std::string> {
         return {"buckets", "list", s.project};
       },
       {{kList, "GET", "*/environments/*/buckets/", false}},
       Local::kNone,
       false},
      {"EntriesUpdate",
       "change",
       [](const Scene&) -> std::vector<std::string> {
         return {"entries", "update", "a.txt", "-l", "fresh"};
       },
       {{kApi, "PUT", "*/entries/*", false}}},
      {"BadgesAdd",
       "change",
       [](const Scene& s) -> std::vector<std::string> {
         return {"badges", "add", "stable", s.release};
       },
       {{kApi, "PUT", "*/badges/", false}},
       Local::kNone,
       true,
       nullptr,
       true},
      {"BucketsCreate",
       "change",
       [](const Scene& s) -> std::vector<std::string> {
         return {"buckets", "create", s.project, s.new_name};
       },
       {{kApi, "POST", "*/buckets/", false}},
       Local::kNone,
       false},
      {"EntriesCopy",
       "upload",
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "copy", s.upload_file, "b.txt", "-t", "2"};
       },
       {{kUpload, "PUT", "/upload/*", true}, {kApi, "POST", "*/entry_by_path/", false}},
       Local::kUploadFile},
      {"EntriesDownload",
       "download",
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "download", "a.txt", "-o", s.out_file, "-t", "2"};
       },
       {{kContent, "GET", kContentGlob, true}, {kApi, "GET", "*/entry_by_path/", false}},
       Local::kDownloadFile,
       true,
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "download", "a.txt", "-o", s.out_file, "--continue"};
       }},
      {"EntriesDownloadContinued",
       "download",
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "download", "a.txt", "-o", s.out_file, "--continue", "-t", "2"};
       },
       {{kRanged, "GET", kContentGlob, true}},
       Local::kDownloadFile,
       true,
       nullptr,
       false,
       true},
      {"EntriesSync",
       "sync",
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "sync", s.tree, "-t", "2"};
       },
       {{kUpload, "PUT", "/upload/*", true},
        {kList, "GET", "*/entries/", false},
        {kApi, "POST", "*/entry_by_path/", false}},
       Local::kUploadTree},
      {"EntriesPull",
       "pull",
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "pull", s.pull_dir, "-t", "2"};
       },
       {{kContent, "GET", kContentGlob, true}, {kList, "GET", "*/entries/", false}},
       Local::kPullTree},
      {"EntriesPullResumed",
       "pull",
       [](const Scene& s) -> std::vector<std::string> {
         return {"entries", "pull", s.pull_dir, "-t", "2"};
       },
       {{kRanged, "GET", kContentGlob, true}},
       Local::kPullTree,
       true,
       nullptr,
       false,
       false,
       true},
      {"ReleasesCreate",
       "release",
       [](const Scene&) -> std::vector<std::string> {
         return {"releases", "create", "-t", "2"};
       },
       {{kApi, "POST", "*/releases/", true}, {kList, "GET", "*/entries/", false}}},
      {"ReleasesPromote",
       "promote",
       [](const Scene& s) -> std::vector<std::string> {
         return {"releases", "promote", s.release, "--target_bucket", s.target_bucket, "-t", "20"};
       },
       {{kApi, "POST", "*/promoteasync/", false}},
       Local::kNone,
       true,
       nullptr,
       true},
  };
  return kCommands;
}

// ------------------------------------------------------------ the faults

using nlohmann::json;

// What a cell expects: the exit status and a pattern the final error line
// must match, after the path of the file it concerns for commands that work
// on many files (empty: the run succeeds and prints no error).
struct Expect {
  int status = 1;
  std::string error;
};

// The error detail of every fault body carries an escape sequence, a C1
// control and a DEL, which must reach the terminal escaped.
const char kDetail[] =
    "down\x1b[2J\xc2\x9b"
    "2J\x7f here";
const char kDown[] = R"(Error! down\\x1b\[2J\\u009b2J\\x7f here)";
const char kAuth[] = R"(Auth error! Please run 'auth login' to log in again\.)";
const char kWrong[] = R"(Error! Something went wrong\.\.\.)";
const char kMoved[] = R"(Error! moved away)";
const char kRefused[] = R"(Error! Refused redirect to ftp://elsewhere\.localhost:[0-9]+)";
const char kBadRange[] =
    R"(Error! the service answered with the bytes .* to a download resumed at byte [0-9]+)";
const char kMoreBytes[] = R"(Error! The service sent more bytes than the content's size)";
const char kChanged[] =
    R"(Error! The state of the bucket changed unexpectedly\. Please retry this operation\.)";
const char kNotAdvancing[] =
    R"(Error! The list from the service did not advance from one page to the next\. )"
    R"(Please retry this operation\.)";
const char kNoProject[] = R"(Error! project not found)";

json ErrorBody(int code) {
  return {{"code", code}, {"details", {kDetail}}, {"reason", "Unknown error"}};
}

// A rule of the admin endpoint for every request like `t`.
json Rule(const Target& t, json rest) {
  rest["method"] = t.method;
  rest["path"] = t.path;
  rest["count"] = 1000;
  return rest;
}

struct Fault {
  std::string name;
  unsigned kinds;      // the kinds of request it can bend
  bool needs_timeout;  // only where the command's --timeout limits the request
  json (*rule)(const Target&, int trap_port);
  Expect expect;
};

// With retries that back off (--retry-mode standard): what a fault stands
// for. A fault that clears is answered as the fault it is a kind of where
// its request is not sent again.
enum class Retry { kNotRetried, kNeverClears, kClears, kAsksTooLong };
struct RetryRole {
  std::string fault;
  Retry retry;
  std::string kind_of;
};

RetryRole RoleOf(const std::string& fault) {
  static const std::vector<RetryRole> kRoles = {
      {"Status500", Retry::kNeverClears, "Status500"},
      {"Status503", Retry::kNeverClears, "Status503"},
      {"Status429", Retry::kNeverClears, "Status429"},
      {"Dropped", Retry::kNeverClears, "Dropped"},
      {"Status500Once", Retry::kClears, "Status500Once"},
      {"Status500Twice", Retry::kClears, "Status500"},
      {"Status503Twice", Retry::kClears, "Status503"},
      {"Status429Twice", Retry::kClears, "Status429"},
      {"Status429RetryAfterTwice", Retry::kClears, "Status429"},
      {"DroppedTwice", Retry::kClears, "Dropped"},
      {"Status429RetryAfterLong", Retry::kAsksTooLong, "Status429RetryAfterLong"},
  };
  for (const RetryRole& r : kRoles) {
    if (r.fault == fault) return r;
  }
  return {fault, Retry::kNotRetried, fault};
}

json Status(const Target& t, int status, int code) {
  return Rule(t, {{"status", status}, {"body", ErrorBody(code).dump()}});
}

// The first two such requests fail this way, then the service answers again.
json Twice(json rule) {
  rule["count"] = 2;
  return rule;
}

json Redirect(const Target& t, const std::string& scheme, int trap_port) {
  return Rule(t, {{"status", 307},
                  {"headers",
                   {{"Location",
                     scheme + "://elsewhere.localhost:" + std::to_string(trap_port) + "/moved"}}}});
}

constexpr unsigned kAll = kApi | kList | kUpload | kContent | kRanged;
constexpr unsigned kBodies = kContent | kRanged;

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> kFaults = {
      {"Status500",
       kAll,
       false,
       [](const Target& t, int) { return Status(t, 500, 7); },
       {1, kDown}},
      {"Status503",
       kAll,
       false,
       [](const Target& t, int) { return Status(t, 503, 7); },
       {1, kDown}},
      {"Status401",
       kAll,
       false,
       [](const Target& t, int) { return Status(t, 401, 3); },
       {1, kAuth}},
      {"Status429",
       kAll,
       false,
       [](const Target& t, int) { return Status(t, 429, 12); },
       {1, kDown}},
      // One failure, then the service answers again: what retries.
      {"Status500Once",
       kAll,
       false,
       [](const Target& t, int) {
         json rule = Status(t, 500, 7);
         rule["count"] = 1;
         return rule;
       },
       {1, kDown}},
      {"Dropped",
       kAll,
       false,
       [](const Target& t, int) {
         return Rule(t, {{"action", "drop"}});
       },
       {1, kWrong}},
      // No answer within the command's limit: content stops after its first
      // bytes, other answers never start.
      {"Stalled",
       kAll,
       true,
       [](const Target& t, int) {
         return (t.kind & kBodies) != 0
                    ? Rule(t, {{"action", "stall"}, {"bytes", 1000}, {"delay_ms", 6000}})
                    : Rule(t, {{"action", "delay"}, {"delay_ms", 6000}});
       },
       {1, kWrong}},
      {"MalformedJson",
       kApi | kList,
       false,
       [](const Target& t, int) {
         return Rule(t, {{"status", 200}, {"body", "{\"entryid\":\"\x01\x1b[2J"}});
       },
       {1, kWrong}},
      {"TruncatedBody",
       kApi | kList | kBodies,
       false,
       [](const Target& t, int) {
         return Rule(t, {{"action", "truncate"}, {"bytes", (t.kind & kBodies) ? 1000 : 10}});
       },
       {1, kWrong}},
      {"WrongContentRange",
       kList | kRanged,
       false,
       [](const Target& t, int) {
         return Rule(
             t, {{"action", "headers"},
                 {"headers",
                  {{"Content-Range", t.kind == kRanged ? "bytes 5-10/99999" : "items 0-1/5"}}}});
       },
       {1, kBadRange}},
      {"ExtraBytes",
       kRanged,
       false,
       [](const Target& t, int) {
         return Rule(t, {{"action", "extra_bytes"}, {"bytes", 500}, {"body", "\x1b[2J"}});
       },
       {1, kMoreBytes}},
      // A server that ignores the range sends everything: the file starts over.
      {"RangeIgnored",
       kRanged,
       false,
       [](const Target& t, int) {
         return Rule(t, {{"action", "ignore_range"}});
       },
       {0, ""}},
      {"RedirectElsewhere",
       kAll,
       false,
       [](const Target& t, int trap) { return Redirect(t, "http", trap); },
       {1, kMoved}},
      {"RedirectToFtp",
       kAll,
       false,
       [](const Target& t, int trap) { return Redirect(t, "ftp", trap); },
       {1, kRefused}},
  };
  return kFaults;
}

// Passing failures that clear after two answers, and a service that asks
// for more than a minute: faults for retries that back off only.
const std::vector<Fault>& RetryFaults() {
  static const std::vector<Fault> kFaults = {
      // Passing failures that clear after two answers, for retries that
      // back off (in the standard mode only).
      {"Status500Twice",
       kAll,
       false,
       [](const Target& t, int) { return Twice(Status(t, 500, 7)); },
       {0, ""}},
      {"Status503Twice",
       kAll,
       false,
       [](const Target& t, int) { return Twice(Status(t, 503, 7)); },
       {0, ""}},
      {"Status429Twice",
       kAll,
       false,
       [](const Target& t, int) { return Twice(Status(t, 429, 12)); },
       {0, ""}},
      {"Status429RetryAfterTwice",
       kAll,
       false,
       [](const Target& t, int) {
         json rule = Twice(Status(t, 429, 12));
         rule["headers"] = {{"Retry-After", "1"}};
         return rule;
       },
       {0, ""}},
      {"DroppedTwice",
       kAll,
       false,
       [](const Target& t, int) {
         return Twice(Rule(t, {{"action", "drop"}}));
       },
       {0, ""}},
      // A service that asks for more than a minute: no retry at all.
      {"Status429RetryAfterLong",
       kApi | kList,
       false,
       [](const Target& t, int) {
         json rule = Status(t, 429, 12);
         rule["headers"] = {{"Retry-After", "120"}};
         return rule;
       },
       {1, kDown}},
  };
  return kFaults;
}

// Where the commands answer a fault differently from the fault's own
// expectation: by command group (or command name) and fault.
struct Answer {
  std::string command;  // a group or a command name
  std::string fault;
  Expect expect;
};

const std::vector<Answer>& Answers() {
  static const std::vector<Answer> kAnswers = {
      // A failed upload to the signed URL is not an answer of the service's
      // API: its status and body are logged, and the error is the generic one.
      {"upload", "Status500", {1, kWrong}},
      {"upload", "Status503", {1, kWrong}},
      {"upload", "Status401", {1, kWrong}},
      {"upload", "Status429", {1, kWrong}},
      {"upload", "RedirectElsewhere", {1, kWrong}},
      {"sync", "Status500", {1, kWrong}},
      {"sync", "Status503", {1, kWrong}},
      {"sync", "Status401", {1, kWrong}},
      {"sync", "Status429", {1, kWrong}},
      {"sync", "RedirectElsewhere", {1, kWrong}},
      // Uploads are tried four times, a pull's fetches too.
      {"upload", "Status500Once", {0, ""}},
      {"sync", "Status500Once", {0, ""}},
      {"pull", "Status500Once", {0, ""}},
      // A list's own text for a 404.
      {"BucketsList", "RedirectElsewhere", {1, kNoProject}},
      {"BucketsCreate", "RedirectElsewhere", {1, kNoProject}},
      // A total that disagrees with the items: a numbered walk stops, a
      // collecting walk refuses, a shown list shows what came.
      {"EntriesList", "WrongContentRange", {0, ""}},
      {"BucketsList", "WrongContentRange", {1, kNotAdvancing}},
      {"EntriesSync", "WrongContentRange", {1, kChanged}},
      {"EntriesPull", "WrongContentRange", {1, kChanged}},
      {"ReleasesCreate", "WrongContentRange", {1, kChanged}},
  };
  return kAnswers;
}

// ------------------------------------------------------------ the cells

// How a request is sent again when it fails in a passing way, with retries
// that back off.
enum class Resent {
  kNever,     // sent once: not safe to send again
  kByClient,  // the service client's own retries (up to five attempts)
  kOwnLoop,   // a transfer's own attempts (an upload's --retry, a pull's)
};

Resent HowResent(const Command& c, const Target& t) {
  if (t.kind == kUpload) return Resent::kOwnLoop;
  if ((t.kind & kBodies) != 0) return c.group == "pull" ? Resent::kOwnLoop : Resent::kNever;
  const bool safe = t.method == "GET" || (t.method == "POST" && t.path == "*/entry_by_path/") ||
                    (t.method == "PUT" && t.path == "*/badges/");
  return safe ? Resent::kByClient : Resent::kNever;
}

struct Cell {
  const Command* command;
  const Fault* fault;
  Target target;
  Expect expect;
  bool standard = false;  // --retry-mode standard (ORK_RETRY_MODE), waits scaled down
};

// The answer of command `c` to fault `name` without retries.
Expect AnswerOf(const Command& c, const std::string& name) {
  Expect expect;
  for (const auto* faults : {&Faults(), &RetryFaults()}) {
    for (const Fault& f : *faults) {
      if (f.name == name) expect = f.expect;
    }
  }
  for (const Answer& a : Answers()) {
    if ((a.command == c.name || a.command == c.group) && a.fault == name) expect = a.expect;
  }
  return expect;
}

// Every cell without retries; with `standard`, the cells of the faults that
// retries treat differently, each expecting what retries make of it.
std::vector<Cell> Cells(bool standard) {
  std::vector<Cell> cells;
  std::vector<const Fault*> faults;
  for (const Fault& f : Faults()) {
    if (!standard || RoleOf(f.name).retry != Retry::kNotRetried) faults.push_back(&f);
  }
  if (standard) {
    for (const Fault& f : RetryFaults()) faults.push_back(&f);
  }
  for (const Command& c : Commands()) {
    for (const Fault* f : faults) {
      auto t = std::find_if(c.targets.begin(), c.targets.end(), [&](const Target& t) {
        return (f->kinds & t.kind) != 0 && (!f->needs_timeout || t.timed);
      });
      if (t == c.targets.end()) continue;
      Expect expect = AnswerOf(c, f->name);
      const RetryRole role = RoleOf(f->name);
      if (standard && role.retry == Retry::kClears) {
        expect = HowResent(c, *t) == Resent::kNever ? AnswerOf(c, role.kind_of) : Expect{0, ""};
      } else if (standard && role.retry == Retry::kAsksTooLong) {
        expect = AnswerOf(c, role.kind_of);
      }
      cells.push_back({&c, f, *t, expect, standard});
    }
  }
  return cells;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  return info.param.command->name + "_" + info.param.fault->name;
}

void PrintTo(const Cell& cell, std::ostream* os) {
  *os << cell.command->name << " x " << cell.fault->name << " on " << cell.target.method << " "
      << cell.target.path;
}

// ------------------------------------------------------------ the fixture

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class FaultMatrixTest : public ServiceTest, public ::testing::WithParamInterface<Cell> {
 protected:
  static void SetUpTestSuite() {
    ServiceTest::SetUpTestSuite();
    trap = std::make_unique<TestServer>();
    // Another host: whatever it is asked (ranges too), it does not know it.
    trap->SetScript([](const httplib::Request& req, httplib::Response& res) {
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 404;
      res.set_content(R"({"code":5,"details":["moved away"],"reason":"Not found"})",
                      "application/json");
    });
  }
  static void TearDownTestSuite() {
    trap.reset();
    ServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    ServiceTest::SetUp();
    server().ClearFaults();
    trap->Clear();
    static int serial = 0;
    const std::string name = "fm" + std::to_string(++serial);
    const Command& c = *GetParam().command;
    scene_.project = server().project();
    scene_.bucket = CreateBucketHttp(server(), server().environment(), name);
    scene_.new_name = name + "-new";
    // The bucket holds a.txt and sub/c.txt.
    const std::string seed = home() + "/seed";
    WriteFile(seed + "/a.txt", kA);
    WriteFile(seed + "/sub/c.txt", kC);
    RunResult r = Ork({"entries", "sync", seed});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.needs_release) {
      r = Ork({"releases", "create"});
      ASSERT_EQ(r.status, 0) << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex("  Id: (\\S+)"))) << r.out;
      scene_.release = m[1].str();
    }
    if (c.group == "promote") {
      scene_.target_bucket = CreateBucketHttp(server(), server().environment(), name + "-to");
    }
    scene_.upload_file = home() + "/up/b.txt";
    WriteFile(scene_.upload_file, kB);
    // A tree to sync: a.txt changed, d.txt new, sub/c.txt as it is.
    scene_.tree = home() + "/tree";
    WriteFile(scene_.tree + "/a.txt", kB);
    WriteFile(scene_.tree + "/d.txt", kD);
    WriteFile(scene_.tree + "/sub/c.txt", kC);
    tree_before_ = Snapshot(scene_.tree);
    scene_.out_file = home() + "/dl/a.txt";
    fs::create_directories(home() + "/dl");
    if (c.partial_download) WriteFile(scene_.out_file, kA.substr(0, 3000));
    scene_.pull_dir = home() + "/pulled";
    if (c.partial_pull) {
      // A pull cut off after the first bytes of a.txt leaves its temporary file.
      server().AddFault(R"({"method":"GET","path":")" + kContentGlob +
                        R"(","action":"truncate","bytes":3000,"count":2})");
      r = Ork({"entries", "pull", scene_.pull_dir, "--retry", "0"});
      ASSERT_EQ(r.status, 1) << r.out << r.err;
      server().ClearFaults();
      ASSERT_TRUE(HasPart(scene_.pull_dir)) << ::testing::PrintToString(Tree(scene_.pull_dir));
    }
  }

  std::map<std::string, std::string> Env() {
    auto env = KeyEnv({{"ORK_BUCKET", scene_.bucket}, {"ORK_ENVIRONMENT", server().environment()}});
    if (GetParam().standard) {
      env["ORK_RETRY_MODE"] = "standard";
      env["ORK_TEST_RETRY_WAIT_SCALE"] = "0.01";
    }
    return env;
  }
  RunResult Ork(const std::vector<std::string>& args) {
    RunOptions o;
    o.env = Env();
    o.timeout = std::chrono::seconds(45);
    return RunOrkWith(args, o);
  }

  static bool HasPart(const std::string& dir) {
    for (const auto& p : Tree(dir)) {
      if (fs::path(p).filename().string().rfind(".ork-pull-", 0) == 0) return true;
    }
    return false;
  }

  // Every file below `root` with its bytes.
  static std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& p : Tree(root)) {
      if (p.back() != '/') out[p] = ReadFile(root + "/" + p);
    }
    return out;
  }

  // What the local side holds right after the faulted run.
  void CheckLocalAfterFault(const Command& c) {
    switch (c.local) {
      case Local::kNone:
        break;
      case Local::kUploadFile:
        EXPECT_EQ(ReadFile(scene_.upload_file), kB) << "the file to upload changed";
        break;
      case Local::kUploadTree:
        EXPECT_EQ(Snapshot(scene_.tree), tree_before_) << "the tree to sync changed";
        break;
      case Local::kDownloadFile: {
        // Nothing, or a prefix of the content that --continue goes on from.
        if (Exists(scene_.out_file)) {
          std::string got = ReadFile(scene_.out_file);
          EXPECT_EQ(got, kA.substr(0, got.size())) << "the target is not a prefix of the content";
        }
        for (const auto& p : Tree(home() + "/dl")) EXPECT_EQ(p, "a.txt");
        break;
      }
      case Local::kPullTree: {
        // Files in place hold their verified content; partial bytes stay in
        // hidden temporary files only; the lock is gone with the run.
        for (const auto& [path, bytes] : Snapshot(scene_.pull_dir)) {
          // Temporary files, and the record of what the pull placed.
          if (fs::path(path).filename().string().rfind(".ork-pull", 0) == 0) continue;
          EXPECT_EQ(bytes, path == "a.txt" ? kA : kC) << path;
          EXPECT_TRUE(path == "a.txt" || path == "sub/c.txt") << path;
        }
        EXPECT_FALSE(Exists(scene_.pull_dir + "/.ork-pull.lock"));
        break;
      }
    }
  }

  // Everything complete after the rerun, with no temporary file.
  void CheckLocalAfterRerun(const Command& c) {
    switch (c.local) {
      case Local::kNone:
        break;
      case Local::kUploadFile: {
        EXPECT_EQ(ReadFile(scene_.upload_file), kB);
        RunResult r = Ork({"entries", "download", "b.txt", "-o", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == kB) << "the bucket does not hold the uploaded bytes";
        break;
      }
      case Local::kUploadTree: {
        EXPECT_EQ(Snapshot(scene_.tree), tree_before_);
        RunResult r = Ork({"entries", "verify", scene_.tree});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        break;
      }
      case Local::kDownloadFile:
        EXPECT_TRUE(ReadFile(scene_.out_file) == kA) << "the download is not the content";
        EXPECT_EQ(Tree(home() + "/dl"), std::vector<std::string>{"a.txt"});
        break;
      case Local::kPullTree:
        EXPECT_EQ(Tree(scene_.pull_dir),
                  (std::vector<std::string>{".ork-pull.record", "a.txt", "sub/", "sub/c.txt"}));
        EXPECT_TRUE(ReadFile(scene_.pull_dir + "/a.txt") == kA);
        EXPECT_TRUE(ReadFile(scene_.pull_dir + "/sub/c.txt") == kC);
        break;
    }
  }

  // With retries: how often the service was asked, and what was logged.
  // The fault counts every request it bent.
  void CheckAttempts(const Cell& cell, const std::string& err) {
    const std::vector<int> hits = server().FaultHits();
    ASSERT_EQ(hits.size(), 1u);
    const Resent resent = HowResent(*cell.command, cell.target);
    int retried = 0;
    for (const auto& line : Lines(err)) {
      if (line.rfind("Retrying in ", 0) == 0) ++retried;
    }
    const bool sent_once = resent == Resent::kNever && cell.target.kind == kApi;
    // libcurl itself sends a safe request once more, on a fresh connection,
    // when the kept-alive one it reused closes before any answer: one
    // dropped answer may cost no retry of ours.
    const int resent_by_library = RoleOf(cell.fault->name).kind_of == "Dropped" ? 1 : 0;
    switch (RoleOf(cell.fault->name).retry) {
      case Retry::kNotRetried:
        break;
      case Retry::kNeverClears:
        // Five attempts of the call that failed, or one of a call that is
        // not safe to send again.
        if (resent == Resent::kByClient) {
          EXPECT_EQ(retried, 4);
          EXPECT_GE(hits[0], 5);
          EXPECT_LE(hits[0], 5 + resent_by_library);
        }
        if (sent_once) {
          EXPECT_EQ(hits[0], 1);
        }
        break;
      case Retry::kClears: {
        const int fails = cell.fault->name == "Status500Once" ? 1 : 2;
        if (resent == Resent::kByClient) {
          EXPECT_EQ(hits[0], fails);
          EXPECT_LE(retried, fails) << "one retry after each failed attempt";
          EXPECT_GE(retried, fails - resent_by_library) << "one retry after each failed attempt";
        }
        if (sent_once) {
          EXPECT_EQ(hits[0], 1);
        }
        break;
      }
      case Retry::kAsksTooLong:
        EXPECT_EQ(hits[0], 1);
        EXPECT_EQ(retried, 0);
        break;
    }
  }

  static inline std::unique_ptr<TestServer> trap;
  static inline const std::string kA = Bytes(8000, 1);
  static inline const std::string kB = Bytes(5000, 2);
  static inline const std::string kC = Bytes(300, 3);
  static inline const std::string kD = Bytes(2000, 4);
  Scene scene_;
  std::map<std::string, std::string> tree_before_;
};

TEST_P(FaultMatrixTest, FailsCleanlyAndRecovers) {
  const Cell& cell = GetParam();
  const Command& c = *cell.command;
  server().AddFault(cell.fault->rule(cell.target, trap->port()).dump());
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Ork(c.args(scene_));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  SCOPED_TRACE("stdout:\n" + r.out + "\nstderr:\n" + r.err);

  EXPECT_FALSE(r.timed_out) << "still running after " << seconds.count() << " s";
  EXPECT_EQ(r.status, cell.expect.status);
  EXPECT_FALSE(HasRawControl(r.err)) << "raw control characters on standard error";
  EXPECT_FALSE(HasRawControl(r.out)) << "raw control characters on standard output";
  const std::vector<std::string> lines = Lines(r.err);
  std::printf("[   cell   ] %s x %s: exit %d%s%s\n", c.name.c_str(), cell.fault->name.c_str(),
              r.status, lines.empty() ? "" : ", ", lines.empty() ? "" : lines.back().c_str());
  // An error line, after the path of the file it concerns for commands on
  // many files (whose other failures are logged before it).
  const std::string path = R"(^(\S+: )?)";
  const std::regex error_line(path + R"((Error[!:]|Auth error!))");
  if (cell.expect.error.empty()) {
    for (const auto& line : lines) EXPECT_FALSE(std::regex_search(line, error_line)) << line;
  } else {
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(path + "(" + cell.expect.error + ")$")))
        << "final line: " << lines.back();
  }
  for (const auto& req : trap->Requests()) {
    EXPECT_FALSE(req.HasHeader("Authorization")) << "the key went to another host: " << req.target;
  }
  CheckLocalAfterFault(c);
  if (cell.standard) CheckAttempts(cell, r.err);

  if (!c.rerun) return;
  server().ClearFaults();
  RunResult again = Ork(c.rerun_args ? c.rerun_args(scene_) : c.args(scene_));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  CheckLocalAfterRerun(c);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, ::testing::ValuesIn(Cells(false)), CellName);
// Once more with retries that back off, the waits scaled down.
INSTANTIATE_TEST_SUITE_P(StandardRetries, FaultMatrixTest, ::testing::ValuesIn(Cells(true)),
                         CellName);

}  // namespace
}  // namespace ork::e2e
