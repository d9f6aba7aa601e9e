// The real ork against what a careful user or an attacker may put in its
// way: hostile answers from a small loopback server (the client's in-process
// test server), a full disk and closed outputs, settings it may not write, a
// FIFO in the keyring folder, and a dev server whose fault rules or stop
// could hang. Every child is killed after a generous time limit.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/test_server.h"
#include "devserver_fixture.h"
#include "harness.h"

extern char** environ;

namespace ork::e2e {
namespace {

namespace fs = std::filesystem;
using api::testing::Reply;
using api::testing::TestServer;
using std::chrono::seconds;

constexpr char kProject[] = "3f9a0c52-8e5b-4c1e-9f1d-2b7c8a6e4d10";
constexpr char kEnv[] = "8d2e5f1a-4b6c-4e9d-a1f2-7c3b5e8d9a01";
constexpr char kBucket[] = "b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e";
constexpr char kNotAdvancing[] =
    "Error! The list from the service did not advance from one page to the next. Please retry "
    "this operation.";
constexpr uid_t kNobody = 65534;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------- spawning

// How a child's standard output is set up.
enum class Out { kCapture, kDevFull, kClosed, kReaderGone };

struct SpawnOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the test's (ORK_ ones dropped)
  std::string cwd;
  Out out = Out::kCapture;
  bool unprivileged = false;  // as user "nobody" when the test runs as root
};

struct Spawned {
  int status = -1;  // exit status, -1 when killed by a signal
  int signal = 0;   // the signal that ended it
  std::string out, err;
  bool timed_out = false;
};

// Runs `program` with full control of its standard output and user, which
// the harness does not offer. Killed after 60 seconds.
Spawned Spawn(const std::string& program, const SpawnOptions& o) {
  Spawned r;
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (key.rfind("ORK_", 0) == 0 || o.env.count(key)) continue;
    env_s.push_back(kv);
  }
  for (const auto& [k, v] : o.env) env_s.push_back(k + "=" + v);
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2];
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || devnull < 0 ||
      full < 0) {
    ADD_FAILURE() << "setting up the child: " << std::strerror(errno);
    return r;
  }
  if (o.out == Out::kReaderGone) {
    ::close(out_pipe[0]);  // gone before the child writes anything
    out_pipe[0] = -1;
  }
  const bool drop = o.unprivileged && ::geteuid() == 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::dup2(devnull, 0);
    if (o.out == Out::kDevFull) ::dup2(full, 1);
    if (o.out == Out::kCapture || o.out == Out::kReaderGone) ::dup2(out_pipe[1], 1);
    if (o.out == Out::kClosed) ::close(1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_IGN);  // a closed reader shows as EPIPE, as under many shells
    if (drop &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(devnull);
  ::close(full);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int fds[2] = {out_pipe[0], err_pipe[0]};
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p[2];
    int n = 0;
    for (int fd : fds) {
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    }
    if (::poll(p, n, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      char buf[65536];
      ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      int which = p[i].fd == fds[0] ? 0 : 1;
      if (got > 0) {
        (which == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[which]);
        fds[which] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  EXPECT_FALSE(r.timed_out) << program << " timed out";
  return r;
}

// Makes `path` and everything in it belong to "nobody" (when running as
// root), so that a child dropped to that user can use its HOME.
void GiveToNobody(const std::string& path) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  for (const auto& e : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  }
}

// ------------------------------------------------------ a hostile service

// A service on loopback that answers whatever the test scripts.
class HostileServerTest : public OrkTest {
 protected:
  std::string Host() const { return "api-local.localhost:" + std::to_string(server_.port()); }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("ORK_HOST", Host());
    extra.emplace("ORK_APIKEY", "k");
    extra.emplace("ORK_LAST_UPDATE_CHECK", std::to_string(std::time(nullptr)));
    extra.emplace("ORK_KEYRING_BACKEND", "file");
    extra.emplace("ORK_KEYRING_PASSPHRASE", "e2e test passphrase");
    return extra;
  }
  RunResult Run(const std::vector<std::string>& args,
                std::map<std::string, std::string> extra = {}) {
    return RunOrk(args, Env(std::move(extra)));
  }
  SpawnOptions Options(std::vector<std::string> args) {
    SpawnOptions o;
    o.args = std::move(args);
    o.env = Env({{"HOME", home()}});
    o.cwd = home();
    return o;
  }
  // Requests whose path holds a dot segment or an empty one.
  std::vector<std::string> DotOrEmptyTargets() {
    std::vector<std::string> bad;
    for (const auto& r : server_.Requests()) {
      std::string path = r.target.substr(0, r.target.find('?'));
      if (Contains(path, "//") || Contains(path, "/./") || Contains(path, "/../") ||
          Contains(path, "%2e") || Contains(path, "%2E")) {
        bad.push_back(r.method + " " + r.target);
      }
    }
    return bad;
  }

  TestServer server_;
};

std::string Buckets(int n, const std::string& name_prefix = "bucket") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"id":"id-)" + std::to_string(i) + R"(","name":")" + name_prefix + std::to_string(i) +
           R"(","projectguid":"p"})";
  }
  return out + "]";
}

// "." / ".." / empty / encoded forms never become a path segment: each
// command kind refuses them before sending, naming the parameter.
TEST_F(HostileServerTest, DotAndEmptyPathParametersAreRefusedBeforeSending) {
  server_.SetScript(Reply(200, "{}", "application/json"));
  struct Case {
    const char* kind;
    std::vector<std::string> args;
    std::string value;
  };
  const Case cases[] = {
      {"delete", {"buckets", "delete", "..", "--environment", kEnv}, ".."},
      {"read", {"buckets", "info", ".", "--environment", kEnv}, "."},
      {"read, empty", {"buckets", "info", "", "--environment", kEnv}, ""},
      {"list", {"entries", "list", "-b", "..", "--environment", kEnv}, ".."},
      {"list, encoded", {"entries", "list", "-b", "%2e%2E", "--environment", kEnv}, "%2e%2E"},
      {"read through the scope", {"entries", "list", "-b", ".."}, ".."},
  };
  for (const auto& c : cases) {
    server_.Clear();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.kind;
    EXPECT_TRUE(Contains(r.err, "Error! invalid bucketid \"" + c.value +
                                    "\": it must not be empty, \".\" or \"..\""))
        << c.kind << ": " << r.err;
    EXPECT_TRUE(server_.Requests().empty()) << c.kind << ": " << server_.Requests()[0].target;
    EXPECT_TRUE(DotOrEmptyTargets().empty()) << c.kind;
  }
}

// ORK_HOST set but empty fails every request before sending, never falling
// back to the default host (whose saved key must not go out).
TEST_F(HostileServerTest, EmptyHostFailsBeforeSending) {
  RunResult list = Run({"buckets", "list", kProject, "--environment", kEnv}, {{"ORK_HOST", ""}});
  EXPECT_EQ(list.status, 1);
  EXPECT_TRUE(Contains(list.err, "Error! no API host: ORK_HOST is set but empty")) << list.err;
  RunResult login = Run({"auth", "login", "k"}, {{"ORK_HOST", ""}});
  EXPECT_EQ(login.status, 1);
  EXPECT_TRUE(Contains(login.err,
                       "The API key could not be checked: Error! no API host: "
                       "ORK_HOST is set but empty"))
      << login.err;
  EXPECT_TRUE(server_.Requests().empty());
}

// A JSON answer far larger than any page is refused at a bound; the client
// never holds it. 256 MiB once drove the client past 800 MiB resident.
TEST_F(HostileServerTest, HugeJsonAnswersAreRefusedAtABound) {
  constexpr size_t kHuge = size_t{256} << 20;
  static const std::string kChunk(1 << 20, ' ');  // outlives any provider still running
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "with Content-Length" : "chunked");
    // The providers run after the handler returns: they hold what they use.
    const std::string* data = &kChunk;
    server_.SetScript([data, declared](const httplib::Request&, httplib::Response& res) {
      auto provide = [data](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("[", 1);
        size_t n = std::min(data->size(), kHuge - offset);
        return n > 0 ? sink.write(data->data(), n) : (sink.done(), true);
      };
      if (declared) {
        res.set_content_provider(kHuge, "application/json",
                                 [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                   return provide(offset, sink);
                                 });
      } else {
        res.set_chunked_content_provider("application/json", [provide](size_t offset, auto& sink) {
          if (offset >= kHuge) {
            sink.done();
            return true;
          }
          return provide(offset, sink);
        });
      }
    });
    // A child forked from this (large, long-running) test process starts
    // with the test's resident pages counted as its own, so the peak is
    // taken by time(1), which starts ork from a small process of its own.
    const std::string peak_file = home() + "/peak-kib";
    std::vector<std::string> args = {"-f",      "%M",   "-o",     peak_file,       OrkBinary(),
                                     "buckets", "list", kProject, "--environment", kEnv};
    RunOptions options;
    options.env = Env({{"HOME", home()}});
    options.cwd = home();
    RunResult r = RunProgram("/usr/bin/time", args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "response body larger than 32 MiB")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error! Something went wrong...")) << r.err;
    // The program stayed far below the answer's size (a sanitizer's
    // quarantine of freed memory included).
    // time(1) writes "Command exited with non-zero status 1" before the figure.
    std::string peak_text = ReadFile(peak_file);
    while (!peak_text.empty() && peak_text.back() == '\n') peak_text.pop_back();
    const long peak_kib = std::atol(peak_text.substr(peak_text.rfind('\n') + 1).c_str());
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, 400 * 1024) << "KiB";
  }
}

// Paging ends with a clear error when the service's answers do not advance.
TEST_F(HostileServerTest, PagingThatDoesNotAdvanceEnds) {
  std::string page = Buckets(25);
  std::string entries = "[";
  for (int i = 0; i < 25; ++i) {
    entries +=
        std::string(i ? "," : "") + R"({"entryid":"same","path":"p)" + std::to_string(i) + R"("})";
  }
  entries += "]";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    TestServer::Script reply;
  };
  const Case cases[] = {
      {"numbered: the range's end never moves",
       {"buckets", "list", kProject, "--environment", kEnv},
       Reply(200, page, "application/json", {{"Content-Range", "items 0-25/100"}})},
      {"cursor: the same page again",
       {"entries", "list", "-b", kBucket, "--environment", kEnv},
       Reply(200, entries, "application/json", {{"Content-Range", "items */100"}})},
      {"cursor: more than the total",
       {"environments", "list", "--project", kProject},
       [](const httplib::Request& req, httplib::Response& res) {
         static std::atomic<int> n{0};
         std::string body = "[";
         for (int i = 0; i < 25; ++i) {
           body += std::string(i ? "," : "") + R"({"id":"env-)" + std::to_string(n++) + R"("})";
         }
         (void)req;
         res.set_header("Content-Range", "items */30");
         res.set_content(body + "]", "application/json");
       }},
  };
  for (const auto& c : cases) {
    server_.Clear();
    server_.SetScript(c.reply);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(Contains(r.err, kNotAdvancing)) << c.name << ": " << r.err;
    EXPECT_LE(server_.Requests().size(), 5u) << c.name;
  }
}

// A listing is checked before a sync acts on it: an entry named twice or
// at a path no file can have changes nothing, and an identical repeat never
// deletes the file it matched.
TEST_F(HostileServerTest, ListingsAreCheckedBeforeASyncActs) {
  constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
  auto entry = [&](const std::string& path, const std::string& id, const std::string& version) {
    return R"({"entryid":")" + id + R"(","path":")" + path + R"(","current_versionid":")" +
           version + R"(","content_hash":")" + kEmptyMd5 + R"(","content_size":0,"complete":true})";
  };
  auto listing = [](std::vector<std::string> entries) {
    std::string body = "[";
    for (size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
    body += "]";
    const std::string range = "items */" + std::to_string(entries.size());
    return [body, range](const httplib::Request& req, httplib::Response& res) {
      // Every page after the first is empty; anything but a listing fails.
      if (req.method != "GET") {
        res.status = 500;
        return;
      }
      res.set_header("Content-Range", range);
      res.set_content(req.has_param("starting_after") ? "[]" : body, "application/json");
    };
  };
  const std::string site = home() + "/site";
  ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
  WriteFile(site + "/a.txt", "");
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string out;  // after "Calculating...\n"
    std::string err;
  };
  const Case cases[] = {
      {"an identical repeat is one entry",
       {entry("a.txt", "e1", "v1"), entry("a.txt", "e1", "v1")},
       "WARNING: failed to determine content type of file (" + site +
           "/a.txt), will use 'application/octet-stream'.\n"
           "Skipped updating entry (no change): a.txt\nComplete! Bytes uploaded: 0\n",
       ""},
      {"one id with two versions",
       {entry("a.txt", "e1", "v1"), entry("a.txt", "e1", "v2")},
       "",
       "Error! The service listed entry a.txt twice; nothing was changed\n"},
      {"two entries at one path",
       {entry("a.txt", "e1", "v1"), entry("a.txt", "e2", "v1")},
       "",
       "Error! The service listed entry a.txt twice; nothing was changed\n"},
      {"a path that climbs",
       {entry("a.txt", "e1", "v1"), entry("x/../a.txt", "e2", "v1")},
       "",
       "Error! The service listed an entry with an invalid path x/../a.txt; nothing was "
       "changed\n"},
      {"a path with a terminal control",
       {entry("/\\u001b]0;t\\u0007", "e2", "v1")},
       "",
       "Error! The service listed an entry with an invalid path /\\x1b]0;t\\x07; nothing was "
       "changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Clear();
    server_.SetScript(listing(c.entries));
    RunResult r = Run({"entries", "sync", site, "--delete", "-b", kBucket, "--environment", kEnv});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, "Calculating...\n" + c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& req : server_.Requests()) EXPECT_EQ(req.method, "GET") << req.target;
  }
}

// The per-file lines of a sync show the service's paths escaped, as the
// listings do.
TEST_F(HostileServerTest, PerFileLinesShowPathsEscaped) {
  const std::string site = home() + "/empty-site";
  ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
  server_.SetScript([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "DELETE") {
      res.status = 204;
      return;
    }
    res.set_header("Content-Range", "items */1");
    res.set_content(
        req.has_param("starting_after")
            ? "[]"
            : R"([{"entryid":"e1","path":"t\u001b]0;owned\u0007\rfake","current_versionid":"v"}])",
        "application/json");
  });
  const std::string shown = "t\\x1b]0;owned\\x07\\x0dfake";
  for (const char* dry : {"--dryrun", "--delete"}) {
    RunResult r = Run({"entries", "sync", site, "--delete", dry, "-b", kBucket, "--environment",
                       kEnv, "--max-delete", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string verb = std::string(dry) == "--dryrun" ? "Would Delete" : "Deleted";
    EXPECT_EQ(r.out,
              "Calculating...\n" + verb + " Entry: " + shown + "\nComplete! Bytes uploaded: 0\n");
    EXPECT_FALSE(HasRawControl(r.out + r.err));
  }
}

// Numbers in one entry's metadata past a double's range, or a negative
// zero, break no listing and keep their text wherever the entry is shown.
TEST_F(HostileServerTest, MetadataNumbersKeepTheirText) {
  const std::string metadata = R"({"big":1.5e+9999,"neg":-0,"small":-1e-400,"z":-0.0})";
  const std::string entry = R"({"entryid":"e1","path":"a.txt","current_versionid":"v1",)"
                            R"("content_hash":"d41d8cd98f00b204e9800998ecf8427e",)"
                            R"("content_size":0,"complete":true,"metadata":)" +
                            metadata + "}";
  server_.SetScript([&](const httplib::Request& req, httplib::Response& res) {
    if (Contains(req.path, "/entry_by_path/")) {
      res.set_content(entry, "application/json");
      return;
    }
    res.set_header("Content-Range", "items */1");
    res.set_content(req.has_param("starting_after") ? "[]" : "[" + entry + "]", "application/json");
  });
  const std::string site = home() + "/site";
  ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
  WriteFile(site + "/a.txt", "");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"entries", "list"}, "a.txt"},
      {{"entries", "list", "--json"}, "\"metadata\":" + metadata},
      {{"entries", "info", "a.txt"}, "  Metadata: " + metadata + "\n"},
      {{"entries", "verify", site}, "1 identical"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* a : {"-b", kBucket, "--environment", kEnv}) args.push_back(a);
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    EXPECT_TRUE(Contains(r.out, c.want)) << args[1] << ": " << r.out;
  }
}

// Text fields of the service reach the terminal without raw control
// characters; ordinary Unicode passes unchanged.
TEST_F(HostileServerTest, ServiceTextIsShownEscaped) {
  // Clear screen, retitle the terminal, a carriage return and a line feed
  // that fake lines, a C1 control, and text that must stay as it is.
  const std::string evil = R"(evil\u001b[2J\u001b]0;owned\u0007\r\nFAKE \u009b1m caf\u00e9)";
  const std::string shown = "evil\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0aFAKE \\u009b1m caf\xC3\xA9";
  const std::string bucket = R"({"id":"b1","name":")" + evil + R"(","description":")" + evil +
                             R"(","projectguid":"p","environment_id":")" + std::string(kEnv) +
                             R"("})";
  server_.SetScript([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/users/me/") {
      res.set_content(R"({"id":"u","name":")" + evil + R"("})", "application/json");
    } else if (Contains(req.path, "/environments/") && req.path.ends_with("/buckets/")) {
      res.set_header("Content-Range", "items 0-1/1");
      res.set_content("[" + bucket + "]", "application/json");
    } else if (req.path.ends_with("/environments/")) {
      res.set_header("Content-Range", "items */1");
      res.set_content(R"([{"id":"e1","name":")" + evil + R"("}])", "application/json");
    } else if (req.path.ends_with("/missing/")) {
      res.status = 404;
      res.set_content(R"({"code":5,"details":[")" + evil + R"("],"reason":"not found"})",
                      "application/json");
    } else {
      res.set_content(bucket, "application/json");
    }
  });
  struct Case {
    std::vector<std::string> args;
    bool fails = false;
  };
  const Case cases[] = {
      {{"buckets", "list", kProject, "--environment", kEnv}},
      {{"buckets", "info", "b1", "--environment", kEnv}},
      {{"environments", "list", "--project", kProject}},
      {{"auth", "info"}},
      {{"config", "set", "bucket", "b1", "--environment", kEnv}},
      {{"buckets", "info", "missing", "--environment", kEnv}, true},
  };
  ASSERT_EQ(Run({"auth", "login", "k"}).status, 0);
  for (const auto& c : cases) {
    std::string name = c.args[0] + " " + c.args[1];
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.fails ? 1 : 0) << name << ": " << r.err;
    EXPECT_FALSE(HasRawControl(r.out)) << name << ": " << r.out;
    EXPECT_FALSE(HasRawControl(r.err)) << name << ": " << r.err;
    EXPECT_TRUE(Contains(r.out + r.err, shown)) << name << ": " << r.out << r.err;
  }
}

// An error answer without a message names the HTTP status.
TEST_F(HostileServerTest, ErrorAnswersWithoutAMessageNameTheStatus) {
  struct Case {
    TestServer::Script reply;
    const char* want;
  };
  const Case cases[] = {
      {Reply(500), "Error! the service answered 500 Internal Server Error without a message"},
      {Reply(503), "Error! the service answered 503 Service Unavailable without a message"},
      {Reply(414, "", "text/plain"),
       "Error! the service answered 414 Request URI Too Long without a message"},
      {Reply(302), "Error! the service answered 302 Found without a message"},
  };
  for (const auto& c : cases) {
    server_.SetScript(c.reply);
    RunResult r = Run({"buckets", "info", kBucket, "--environment", kEnv});
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_TRUE(Contains(r.err, c.want)) << r.err;
    EXPECT_FALSE(Contains(r.err, "Error! \n")) << r.err;
  }
}

// `auth login` tells a key the service rejects from one it could not check;
// either way the old key is gone.
TEST_F(HostileServerTest, LoginDuringAnOutageSaysTheKeyWasNotChecked) {
  struct Case {
    const char* name;
    TestServer::Script reply;  // empty: the service is gone (connection refused)
    std::string want;
  };
  const Case cases[] = {
      {"503 without a body", Reply(503),
       "The API key could not be checked: Error! the service answered 503 Service Unavailable "
       "without a message"},
      {"500 with a reason",
       Reply(500, R"({"code":8,"reason":"database down"})", "application/json"),
       "The API key could not be checked: Error! database down"},
      {"null where the user should be", Reply(200, "null", "application/json"),
       "The API key could not be checked: Error! Bad response from server."},
      {"no connection", nullptr,
       "The API key could not be checked: Error! Something went wrong..."},
      {"rejected", Reply(401), "Invalid credentials provided. Please try again."},
      {"forbidden", Reply(403), "Invalid credentials provided. Please try again."},
  };
  for (const auto& c : cases) {
    // A service of its own per case, so that it can go away; the key is
    // saved per host, so every run of the case uses the same one.
    auto service = std::make_unique<TestServer>();
    const std::map<std::string, std::string> env = {
        {"ORK_HOST", "api-local.localhost:" + std::to_string(service->port())}};
    service->SetScript(Reply(200, R"({"id":"u","name":"n"})", "application/json"));
    ASSERT_EQ(Run({"auth", "login", "good"}, env).status, 0) << c.name;
    ASSERT_EQ(Run({"auth", "info"}, env).status, 0) << c.name;
    if (c.reply) {
      service->SetScript(c.reply);
    } else {
      service.reset();
    }
    RunResult r = Run({"auth", "login", "other"}, env);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind("The key saved for " + env.at("ORK_HOST") + " is kept.\n", 0), 0u)
        << c.name << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, c.want)) << c.name << ": " << r.err;
    EXPECT_FALSE(Contains(r.out, "Login successful.")) << c.name;
    // The key that worked is still there (whatever the service says of it now).
    RunResult info = Run({"auth", "info"}, env);
    EXPECT_EQ(info.status, 1) << c.name;
    EXPECT_FALSE(Contains(info.err, "No saved credentials found.")) << c.name << ": " << info.err;
  }
}

// Free-form metadata nested past the bound is a clear error, not a stack
// overflow.
TEST_F(HostileServerTest, DeeplyNestedMetadataIsRefused) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  server_.SetScript(Reply(200, R"([{"entryid":"a","path":"p","metadata":)" + deep + "}]",
                          "application/json", {{"Content-Range", "items */1"}}));
  RunResult r = Run({"entries", "list", "-b", kBucket, "--environment", kEnv});
  EXPECT_EQ(r.status, 1) << "ended by a signal?";
  EXPECT_TRUE(Contains(r.err, "JSON nesting deeper than 1000 levels")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Error! Something went wrong...")) << r.err;
}

// Dates print over the whole RFC 3339 range, not through 64-bit nanoseconds.
TEST_F(HostileServerTest, FarDatesPrintAsThemselves) {
  server_.SetScript(Reply(
      200,
      R"([{"entryid":"a","path":"zero","last_modified":"0001-01-01T00:00:00Z","content_size":1},)"
      R"({"entryid":"b","path":"last","last_modified":"9999-12-31T23:59:59Z","content_size":2}])",
      "application/json", {{"Content-Range", "items */2"}}));
  RunResult r = Run({"entries", "list", "-b", kBucket, "--environment", kEnv}, {{"TZ", "UTC"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "0001-01-01 00:00:00")) << r.out;
  EXPECT_TRUE(Contains(r.out, "9999-12-31 23:59:59")) << r.out;
}

// -------------------------------------------------------- local failures

// Output that cannot be written fails the run with a message; a reader that
// went away ends it quietly.
TEST_F(HostileServerTest, UnwritableOutputFailsTheRun) {
  server_.SetScript(Reply(200, Buckets(3), "application/json", {{"Content-Range", "items 0-3/3"}}));
  struct Case {
    const char* name;
    Out out;
    std::string want;  // on standard error; empty: nothing at all
  };
  const Case cases[] = {
      {"full disk", Out::kDevFull,
       "Error! The output could not be written (write: No space left on device)."},
      {"closed standard output", Out::kClosed,
       "Error! The output could not be written (write: Bad file descriptor)."},
      {"reader gone", Out::kReaderGone, ""},
  };
  for (const auto& c : cases) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"config", "show"},
          std::vector<std::string>{"buckets", "list", kProject, "--environment", kEnv}}) {
      SpawnOptions o = Options(args);
      o.out = c.out;
      Spawned r = Spawn(OrkBinary(), o);
      if (c.want.empty()) {
        EXPECT_EQ(r.signal, SIGPIPE) << c.name << " " << args[0] << ": status " << r.status;
        EXPECT_EQ(r.err, "") << c.name << " " << args[0];
      } else {
        EXPECT_EQ(r.status, 1) << c.name << " " << args[0];
        EXPECT_EQ(r.err, c.want + "\n") << c.name << " " << args[0];
      }
    }
  }
  // The settings file never became standard output.
  EXPECT_FALSE(Contains(ReadFile(ConfigPath()), "Current local config"));
}

// Settings that cannot be written fail `config set` and `config clear` with
// status 1 and no success line; the log line stays. Run as an unprivileged
// user with a read-only settings folder.
TEST_F(HostileServerTest, UnwritableSettingsFailTheCommandsThatSetThem) {
  const std::string bucket = R"({"id":")" + std::string(kBucket) +
                             R"(","name":"n","projectguid":")" + kProject +
                             R"(","environment_id":")" + kEnv + R"("})";
  server_.SetScript([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/api/v1/projects/", 0) == 0) {
      res.set_content(R"({"id":")" + std::string(kEnv) + R"(","project_id":")" + kProject + R"("})",
                      "application/json");
    } else {
      res.set_content(bucket, "application/json");
    }
  });
  const std::string folder = home() + "/.config/ork";
  const std::string before = "bucket: old\nenvironment: old\nproject: old\n";
  WriteFile(ConfigPath(), before);
  GiveToNobody(home());
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  struct Case {
    std::vector<std::string> args;
    const char* success;
  };
  const Case cases[] = {
      {{"config", "clear"}, "Local config cleared!"},
      {{"config", "set", "bucket", kBucket, "--environment", kEnv}, "Successfully switched"},
      {{"config", "set", "environment", kEnv, "--project", kProject}, "Successfully switched"},
  };
  for (const auto& c : cases) {
    SpawnOptions o = Options(c.args);
    o.unprivileged = true;
    Spawned r = Spawn(OrkBinary(), o);
    EXPECT_EQ(r.status, 1) << c.args[1] << ": " << r.err;
    EXPECT_FALSE(Contains(r.out, c.success)) << r.out;
    EXPECT_TRUE(Contains(r.err, "Error writing config: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error! The local config could not be saved.")) << r.err;
    EXPECT_EQ(ReadFile(ConfigPath()), before);
  }
  ::chmod(folder.c_str(), 0755);
}

// A settings file that cannot be read stays where it is, is reported, and
// is not replaced; one that cannot be parsed is moved aside, never over an
// earlier backup.
TEST_F(HostileServerTest, SettingsThatCannotBeReadOrParsed) {
  WriteFile(ConfigPath(), "bucket: kept\n");
  GiveToNobody(home());
  ASSERT_EQ(::chmod(ConfigPath().c_str(), 0000), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(ConfigPath().c_str(), 0, 0), 0);
  }
  for (const char* cmd : {"show", "clear"}) {
    SpawnOptions o = Options({"config", cmd});
    o.unprivileged = true;
    Spawned r = Spawn(OrkBinary(), o);
    EXPECT_TRUE(
        Contains(r.err, "Error reading config file: open " + ConfigPath() + ": permission denied"))
        << r.err;
    EXPECT_EQ(r.status, std::string(cmd) == "clear" ? 1 : 0) << cmd << ": " << r.err;
  }
  ::chmod(ConfigPath().c_str(), 0644);
  EXPECT_EQ(ReadFile(ConfigPath()), "bucket: kept\n");
  EXPECT_FALSE(fs::exists(ConfigPath() + ".bak"));

  const char* broken[] = {"bucket: [unclosed\n", "- not: a mapping\n"};
  for (const char* text : broken) {
    WriteFile(ConfigPath(), text);
    RunResult r = Run({"config", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error reading config file: ")) << r.err;
  }
  EXPECT_EQ(ReadFile(ConfigPath() + ".bak"), broken[0]);
  EXPECT_EQ(ReadFile(ConfigPath() + ".bak.1"), broken[1]);
}

// Runs side by side never see the settings file half-written.
TEST_F(HostileServerTest, ConcurrentRunsSeeWholeSettings) {
  const std::string bucket = R"({"id":")" + std::string(kBucket) +
                             R"(","name":"n","projectguid":")" + kProject +
                             R"(","environment_id":")" + kEnv + R"("})";
  server_.SetScript(Reply(200, bucket, "application/json"));
  ASSERT_EQ(Run({"config", "set", "bucket", kBucket, "--environment", kEnv}).status, 0);
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (writing || reads < 5) {
      RunResult r = Run({"config", "show"});
      ++reads;
      if (!Contains(r.out, std::string("bucket:  ") + kBucket)) ++torn;
    }
  });
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(Run({"config", "set", "bucket", kBucket, "--environment", kEnv}).status, 0);
  }
  writing = false;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " runs";
}

// The keyring's file store opens only regular files: a FIFO where an entry
// belongs is an error, never a hang.
TEST_F(HostileServerTest, FifoInTheKeyringFolderIsAnError) {
  auto base64url = [](const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
      val = (val << 8) + c;
      bits += 8;
      while (bits >= 0) {
        out.push_back(k[(val >> bits) & 0x3F]);
        bits -= 6;
      }
    }
    if (bits > -6) out.push_back(k[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
  };
  const std::string folder = home() + "/.ork";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string entry = folder + "/ork_cli-" + base64url(Host());
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  RunResult r = Run({"auth", "info"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, entry + " is not a regular file")) << r.err;
  RunResult login = Run({"auth", "login", "k"});
  EXPECT_FALSE(login.timed_out);
}

// ------------------------------------------------------------ dev server

class DevServerStopTest : public OrkTest {
 protected:
  // Starts `ork-devserver serve` with fault injection; returns its port.
  int Serve() {
    const std::string data = home() + "/data";
    RunOptions init;
    init.timeout = seconds(60);
    RunResult made = RunProgram(DevServerBinary(), {"init", "--data", data}, init);
    if (made.status != 0) {
      ADD_FAILURE() << "init: " << made.err;
      return 0;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 0;
    std::string bin = DevServerBinary();
    std::vector<std::string> args = {bin, "serve", "--data", data, "--fault-injection", "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line.push_back(c);
    ::close(out[0]);
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }
  // Waits up to `limit` for the server to end; kills it after that.
  bool EndsWithin(seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    OrkTest::TearDown();
  }
  pid_t pid_ = -1;
};

// A regular expression in a fault rule cannot freeze the server, and
// SIGTERM stops it even while a request is held for two minutes.
TEST_F(DevServerStopTest, HostilePatternsAndHeldRequestsCannotKeepItRunning) {
  int port = Serve();
  ASSERT_GT(port, 0);
  httplib::Client admin("127.0.0.1", port);
  admin.set_read_timeout(60, 0);
  auto added = admin.Post("/_admin/faults", R"({"path_regex":"/(a|aa)*b","status":418})",
                          "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200) << added->body;
  auto hostile = admin.Get("/" + std::string(3000, 'a'));
  ASSERT_TRUE(hostile) << "the server answers a path that would make a backtracking match hang";
  EXPECT_NE(hostile->status, 418);

  added = admin.Post("/_admin/faults",
                     R"({"path":"/api/v1/users/me/","action":"delay","delay_ms":120000})",
                     "application/json");
  ASSERT_TRUE(added);
  std::atomic<bool> sent{false};
  std::thread held([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(150, 0);
    sent = true;
    (void)c.Get("/api/v1/users/me/");
  });
  while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request reaches the delay
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(EndsWithin(seconds(60))) << "SIGTERM did not stop the server";
  held.join();
}

}  // namespace
}  // namespace ork::e2e
