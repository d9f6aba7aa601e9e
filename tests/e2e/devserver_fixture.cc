/*
 * Runs a private ork-devserver for the tests and tells them how to reach it. Building a
 * DevServerProcess makes a data folder with `init`, takes the key and ids from what that prints,
 * then starts `serve` and waits until it reports its port. Faults are added, cleared and counted
 * with curl over HTTP, so the server must be running for those calls. ServiceTest keeps one such
 * process per suite in a static pointer, so state left by one test is seen by the next, and builds
 * the environments that point ork at it.
 */
#include "devserver_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

// Handed to posix_spawn, so the server inherits the test process's environment.
extern char** environ;

namespace ork::e2e {

#ifdef ORK_DEVSERVER_BINARY
const std::string& DevServerBinary() {
  static const std::string path = ORK_DEVSERVER_BINARY;
  return path;
}
#else
// Without a built server the path is empty, which the constructor reports as a test failure before
// it runs anything.
const std::string& DevServerBinary() {
  static const std::string path;
  return path;
}
#endif

namespace {

// Parses the `export NAME=VALUE` lines that `init` and `add-key` print.
std::map<std::string, std::string> ParseExports(const std::string& text) {
  // Lines that do not begin with "export " or have no equals sign are skipped. For export
  // ORK_PROJECT='12' the name is the text between the prefix and the first equals sign, and the
  // quotes are cut off, which gives ORK_PROJECT and 12. A later line for the same name replaces
  // the earlier one.
  std::map<std::string, std::string> vars;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "export ";
    if (line.rfind(prefix, 0) != 0) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"')) {
      value = value.substr(1, value.size() - 2);
    }
    vars[line.substr(prefix.size(), eq - prefix.size())] = value;
  }
  return vars;
}

// Asks every 5 ms without blocking, so the limit holds even if the process hangs. A successful
// waitpid also reaps the child; ECHILD means there is no such child left to wait for, which counts
// as exited.
bool WaitExited(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno == ECHILD)) return true;
    usleep(5000);
  }
  return false;
}

}  // namespace

DevServerProcess::DevServerProcess(DevServerOptions options) : options_(std::move(options)) {
  if (DevServerBinary().empty()) {
    ADD_FAILURE() << "ork-devserver was not built";
    return;
  }
  data_dir_ = root_ / "data";
  RunOptions run;
  run.cwd = root_.path();
  run.timeout = std::chrono::seconds(30);
  RunResult init = RunProgram(DevServerBinary(), {"init", "--data", data_dir_}, run);
  if (init.status != 0) {
    ADD_FAILURE() << "ork-devserver init failed: " << init.err;
    return;
  }
  vars_ = ParseExports(init.out);
  for (const char* name : {"ORK_APIKEY", "ORK_PROJECT", "ORK_ENVIRONMENT", "ORK_ENVIRONMENT2"}) {
    if (!vars_.count(name)) {
      ADD_FAILURE() << "ork-devserver init did not print " << name << ": " << init.out;
      // The missing name gets an empty entry, so the failure is reported once here and the set-up
      // goes on.
      vars_[name] = "";
    }
  }
  Start();
}

DevServerProcess::~DevServerProcess() { Stop(); }

std::string DevServerProcess::host() const {
  return "api-local.localhost:" + std::to_string(port_);
}

std::string DevServerProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DevServerProcess::AddKey(const std::string& user) {
  // The key is added while the server is down, and the server is started again only if it was
  // running before. Stop() leaves port_ alone, so the restart asks for the same port and addresses
  // handed out earlier still hold.
  bool was_running = pid_ > 0;
  if (was_running) Stop();
  RunOptions run;
  run.cwd = root_.path();
  run.timeout = std::chrono::seconds(30);
  RunResult r =
      RunProgram(DevServerBinary(), {"add-key", "--data", data_dir_, "--user", user}, run);
  EXPECT_EQ(r.status, 0) << r.err;
  if (was_running) Start();
  auto vars = ParseExports(r.out);
  return vars["ORK_APIKEY"];
}

void DevServerProcess::Start() {
  if (pid_ > 0) return;
  std::vector<std::string> args = {DevServerBinary(),
                                   "serve",
                                   "--data",
                                   data_dir_,
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(port_),
                                   "--quiet",
                                   "--promotion-delay-ms",
                                   std::to_string(options_.promotion_delay_ms)};
  if (options_.fault_injection) args.push_back("--fault-injection");
  if (!options_.cli_versions_file.empty()) {
    args.push_back("--cli-versions");
    args.push_back(options_.cli_versions_file);
  }
  // Both ends close on exec, so the child keeps only the copy that adddup2 places on its standard
  // output.
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or read() would never see the end of the output when
  // the server dies early.
  close(out_pipe[1]);
  // posix_spawn returns the error number itself, so rc is what gets printed, not errno.
  if (rc != 0) {
    close(out_pipe[0]);
    ADD_FAILURE() << "spawn ork-devserver: " << std::strerror(rc);
    return;
  }
  // Set before the wait, so that Stop() can end and reap the process if no usable port arrives.
  pid_ = pid;
  // Wait for "listening on http://HOST:PORT".
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_pipe[0], POLLIN, 0};
    // Waits in steps of 200 ms, so the 30-second deadline is looked at even while the server
    // prints nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);  // later output goes nowhere; the server uses --quiet
  auto colon = out.rfind(':', out.find('\n'));
  int port = colon == std::string::npos ? 0 : std::atoi(out.c_str() + colon + 1);
  if (out.find("listening on") == std::string::npos || port <= 0) {
    ADD_FAILURE() << "ork-devserver did not start: '" << out << "'";
    Stop();
    return;
  }
  port_ = port;
}

void DevServerProcess::Stop() {
  if (pid_ <= 0) return;
  // SIGTERM gives the server 15 seconds to finish by itself before SIGKILL. Clearing pid_
  // afterwards makes a second Stop() do nothing and lets Start() run again.
  kill(pid_, SIGTERM);
  if (!WaitExited(pid_, std::chrono::seconds(15))) {
    kill(pid_, SIGKILL);
    WaitExited(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

void DevServerProcess::AddFault(const std::string& json) {
  RunOptions run;
  run.timeout = std::chrono::seconds(20);
  // With --fail, curl exits with an error when the server answers 400 or above, so a rejected
  // fault fails the test here and is not silently ignored.
  RunResult r = RunProgram("/usr/bin/curl",
                           {"-sS", "--fail", "-X", "POST", "-H", "Content-Type: application/json",
                            "--data-binary", json, url() + "/_admin/faults"},
                           run);
  EXPECT_EQ(r.status, 0) << "adding fault failed: " << r.err << r.out;
}

void DevServerProcess::ClearFaults() {
  RunOptions run;
  run.timeout = std::chrono::seconds(20);
  RunResult r =
      RunProgram("/usr/bin/curl", {"-sS", "--fail", "-X", "DELETE", url() + "/_admin/faults"}, run);
  EXPECT_EQ(r.status, 0) << "clearing faults failed: " << r.err << r.out;
}

std::vector<int> DevServerProcess::FaultHits() {
  RunOptions run;
  run.timeout = std::chrono::seconds(20);
  RunResult r = RunProgram("/usr/bin/curl", {"-sS", "--fail", url() + "/_admin/faults"}, run);
  EXPECT_EQ(r.status, 0) << "listing faults failed: " << r.err << r.out;
  std::vector<int> hits;
  // Parsing without exceptions turns a bad reply into a value that is not an array, and the result
  // is then empty. Counts come in the order the server lists the faults, with 0 where an entry has
  // no count.
  auto list = nlohmann::json::parse(r.out, nullptr, false);
  if (!list.is_array()) return hits;
  for (const auto& f : list) hits.push_back(f.value("hits", 0));
  return hits;
}

std::unique_ptr<DevServerProcess> ServiceTest::shared_server;

void ServiceTest::SetUpTestSuite() { StartServer({}); }

// Apart from SetUpTestSuite so that a suite can start its server with other options.
void ServiceTest::StartServer(DevServerOptions options) {
  shared_server = std::make_unique<DevServerProcess>(std::move(options));
}

// Destroying the object stops the server, so each suite's process ends with it.
void ServiceTest::TearDownTestSuite() { shared_server.reset(); }

std::map<std::string, std::string> ServiceTest::ServiceEnv(
    std::map<std::string, std::string> extra) const {
  // emplace keeps an entry that is already there, so a test can override any of these values
  // through `extra`. The same holds for the key in KeyEnv.
  extra.emplace("ORK_HOST", shared_server->host());
  extra.emplace("ORK_KEYRING_BACKEND", "file");
  extra.emplace("ORK_KEYRING_PASSPHRASE", "e2e test passphrase");
  return extra;
}

std::map<std::string, std::string> ServiceTest::KeyEnv(
    std::map<std::string, std::string> extra) const {
  extra.emplace("ORK_APIKEY", shared_server->apikey());
  return ServiceEnv(std::move(extra));
}

RunResult ServiceTest::RunService(const std::vector<std::string>& args,
                                  std::map<std::string, std::string> env,
                                  const std::string& stdin_text) {
  // Adds no key: unless `env` brings one, ork runs as it would for someone who has given none in
  // the environment.
  return RunOrk(args, ServiceEnv(std::move(env)), stdin_text);
}

}  // namespace ork::e2e
