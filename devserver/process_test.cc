// The ork-devserver binary as a child process: init, serve on a free port,
// clean shutdown on SIGTERM, one server per data directory, --help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

const char* const kBinary = ORK_DEVSERVER_BINARY;

// A pid of -1 means that nothing was started. The caller closes out and reaps pid through Wait;
// nothing here does it on destruction.
struct Child {
  pid_t pid = -1;
  int out = -1;  ///< read end of the child's stdout
};

// Starts the binary with its stdout on a pipe and its stderr discarded, so only what a shell would
// eval is seen by the tests.
Child Spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kBinary));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kBinary, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent must drop its copy of the write end; while it is open, reading never reports end of
  // file, even after the child has exited.
  close(fds[1]);
  return {pid, fds[0]};
}

/// Reads the child's output until EOF or until `stop_at` appears, for at
/// most `seconds`.
std::string ReadOutput(int fd, const std::string& stop_at, int seconds) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even when the child prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (!stop_at.empty() && out.find(stop_at) != std::string::npos) break;
  }
  return out;
}

// Looks every 50 ms, so 30 seconds make 600 tries. Returns the exit status, -1 when a signal ended
// the child, or -2 when it was still running at the end and had to be killed.
int Wait(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

/// Runs to completion; returns (exit status, stdout).
std::pair<int, std::string> RunBinary(const std::vector<std::string>& args) {
  Child c = Spawn(args);
  // The output is read before waiting, because a child that fills the pipe would block and never
  // exit.
  std::string out = ReadOutput(c.out, "", 30);
  close(c.out);
  return {Wait(c.pid, 30), out};
}

class ProcessTest : public ::testing::Test {
 protected:
  ork::testing::TempFolder folder_{"devserver-proc"};
  // Initialised from folder_, so it must stay declared after it.
  const std::string dir_ = folder_.path();
};

TEST_F(ProcessTest, InitServeAndStop) {
  std::string data = dir_ + "/data";
  auto [status, out] = RunBinary({"init", "--data", data});
  ASSERT_EQ(status, 0);
  std::map<std::string, std::string> vars;
  std::regex line("export (ORK_[A-Z0-9]+)=([^\\n]+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    vars[(*it)[1]] = (*it)[2];
  }
  ASSERT_EQ(vars.size(), 4u) << out;
  EXPECT_TRUE(vars.count("ORK_APIKEY") && vars.count("ORK_PROJECT") &&
              vars.count("ORK_ENVIRONMENT") && vars.count("ORK_ENVIRONMENT2"));
  EXPECT_NE(RunBinary({"init", "--data", data}).first, 0) << "a second init must refuse";

  Child server = Spawn({"serve", "--data", data, "--listen", "127.0.0.1:0", "--quiet"});
  // The banner is printed once the server accepts connections, so its newline also serves as the
  // ready signal, and it is the only source of the port chosen for port 0.
  std::string banner = ReadOutput(server.out, "\n", 30);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(banner, m, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)")))
      << banner;
  int port = std::stoi(m[1]);

  // The key is not stored in the clear.
  FILE* db = std::fopen((data + "/data.db").c_str(), "rb");
  ASSERT_NE(db, nullptr);
  std::string bytes;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, db)) > 0;) bytes.append(buf, n);
  std::fclose(db);
  EXPECT_EQ(bytes.find(vars["ORK_APIKEY"]), std::string::npos);

  httplib::Client c("127.0.0.1", port);
  // The API key travels as the basic-auth password.
  c.set_basic_auth("", vars["ORK_APIKEY"]);
  auto r = c.Get(("/api/v1/projects/" + vars["ORK_PROJECT"] + "/environments/" +
                  vars["ORK_ENVIRONMENT2"] + "/")
                     .c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  // One server per data directory.
  EXPECT_NE(RunBinary({"serve", "--data", data, "--listen", "127.0.0.1:0"}).first, 0);

  kill(server.pid, SIGTERM);
  // Status 0 shows that the clean stop ran to its end; a forced stop would give 1 and a death by
  // signal -1.
  EXPECT_EQ(Wait(server.pid, 30), 0);
  close(server.out);
}

TEST_F(ProcessTest, HelpNamesEveryCommandAndFlag) {
  auto [status, out] = RunBinary({"--help"});
  EXPECT_EQ(status, 0);
  for (const char* word :
       {"init", "add-key", "serve", "--data", "--listen", "--cli-versions", "--fault-injection",
        "--tls-cert", "--tls-key", "--promotion-delay-ms", "--signed-url-ttl", "--user", "--quiet",
        "seed", "--bucket", "--environment", "--list", "--from-tree"}) {
    EXPECT_NE(out.find(word), std::string::npos) << word;
  }
  EXPECT_NE(RunBinary({"serve"}).first, 0);
  EXPECT_NE(RunBinary({"bogus"}).first, 0);
  EXPECT_NE(RunBinary({"serve", "--data", dir_, "--listen", "nonsense"}).first, 0);
}

TEST_F(ProcessTest, SeedFillsABucketOnce) {
  std::string data = dir_ + "/data";
  ASSERT_EQ(RunBinary({"init", "--data", data}).first, 0);
  folder_.Write("tree/a.txt", "alpha");
  folder_.Write("tree/sub/b.txt", "bravo");
  std::string tree = folder_ / "tree";

  auto [status, out] = RunBinary({"seed", "--data", data, "--bucket", "big", "--from-tree", tree});
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(std::regex_match(out, std::regex("export ORK_BUCKET=[0-9a-f-]{36}\n"))) << out;
  // The same paths again: refused, nothing added.
  EXPECT_EQ(RunBinary({"seed", "--data", data, "--bucket", "big", "--from-tree", tree}).first, 1);
  folder_.Write("list", "c.txt\td41d8cd98f00b204e9800998ecf8427e\t0\n");
  // Output equal to the first seeding's means the same bucket id, so the name "big" found the
  // existing bucket instead of making another.
  EXPECT_EQ(RunBinary({"seed", "--data", data, "--bucket", "big", "--list", folder_ / "list"}),
            std::make_pair(0, out));

  // In turn: no source, two sources, no bucket, and a list file that does not exist.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"seed", "--data", data, "--bucket", "big"},
           {"seed", "--data", data, "--bucket", "big", "--list", "x", "--from-tree", tree},
           {"seed", "--data", data, "--list", folder_ / "list"},
           {"seed", "--data", data, "--bucket", "big", "--list", folder_ / "missing"},
       }) {
    EXPECT_EQ(RunBinary(args).first, 1) << args.back();
  }
}

}  // namespace
