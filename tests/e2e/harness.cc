/*
 * Runs programs as child processes for end-to-end tests, capturing their output, exit status and
 * peak memory under a deadline. A test's call goes from RunOrk through RunOrkWith, which fills in
 * the home directory, to RunProgram, which does the spawning, pipe traffic and reaping;
 * RunOnTerminal takes the same path with script(1) in between to supply a terminal. Setup errors
 * and timeouts are reported as non-fatal gtest failures, so callers still get a RunResult back.
 * The remaining helpers make repeatable data and inspect output text and directory trees.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace ork::e2e {

const std::string& OrkBinary() {
  static const std::string path = ORK_BINARY;
  return path;
}

namespace {

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so A=b=c gives key A and value b=c.
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string key = kv.substr(0, eq);
    // The program's own settings, and CI (which a CI runner sets and which
    // turns the update check off and the hash cache's writing), come only
    // from the test; the hash cache goes below the test's HOME.
    if (key.rfind("ORK_", 0) == 0 || key == "CI" || key == "XDG_CACHE_HOME") continue;
    env[key] = kv.substr(eq + 1);
  }
  // Goes last so that a test's value replaces an inherited one, and can bring back a key dropped
  // above.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// RunProgram serves three pipes from one thread. A blocking write of a large stdin could stall
// while the child itself waits for its output to be read, and neither would move again.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of its
  // own stdin, it would never see end of file. The dup2 actions below yield descriptors 0, 1 and 2
  // without that flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_s, so that vector must stay unchanged until the spawn; the same
  // holds for env_s.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = ChildEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends, or its own open write ends would keep the reads below
  // from ever reaching end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << program << ": " << std::strerror(rc);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  SetNonBlocking(in_pipe[1]);
  SetNonBlocking(out_pipe[0]);
  SetNonBlocking(err_pipe[0]);
  int in_fd = in_pipe[1];
  size_t in_done = 0;
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Writing to a child that has closed its stdin then fails with EPIPE instead of killing the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Waits at most a second at a time: with 250 ms left it waits 250, with 60000 left it waits
    // 1000, and then the deadline is checked again.
    int pr = poll(fds, n, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Hang-up and error events count too, so the read or write below runs and finds out that the
      // pipe has ended.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w =
            write(in_fd, options.stdin_text.data() + in_done, options.stdin_text.size() - in_done);
        if (w > 0) in_done += static_cast<size_t>(w);
        // A child may exit without reading its input. The rest is counted as sent, so the pipe is
        // closed just below.
        if (w < 0 && errno != EAGAIN) in_done = options.stdin_text.size();
        if (in_done >= options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int wstatus = 0;
  // After the pipes closed the child ends soon; it is killed at the deadline.
  for (;;) {
    rusage usage{};
    // Polls without blocking until the deadline, since a child can close its outputs and keep
    // running. Once it has been killed, the wait may block.
    pid_t w = wait4(pid, &wstatus, result.timed_out ? 0 : WNOHANG, &usage);
    if (w == pid) result.max_rss_kib = usage.ru_maxrss;
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      continue;
    }
    usleep(1000);
  }
  // A child ended by a signal leaves status at its initial value.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

void OrkTest::SetUp() { home_.emplace("e2e"); }

void OrkTest::TearDown() { home_.reset(); }

RunResult OrkTest::RunOrk(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& stdin_text) {
  RunOptions options;
  options.env = env;
  options.stdin_text = stdin_text;
  return RunOrkWith(args, std::move(options));
}

RunResult OrkTest::RunOrkWith(const std::vector<std::string>& args, RunOptions options) {
  // emplace keeps a HOME the test has already set.
  options.env.emplace("HOME", home());
  if (options.cwd.empty()) options.cwd = home();
  RunResult r = RunProgram(OrkBinary(), args, options);
  EXPECT_FALSE(r.timed_out) << "ork timed out";
  return r;
}

std::string ShellQuote(const std::string& arg) {
  std::string out = "'";
  // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options, const std::string& shell_tail) {
  if (::access("/usr/bin/script", X_OK) != 0) {
    ADD_FAILURE() << "script(1) is not installed (package bsdutils)";
    return RunResult{};
  }
  std::string line = ShellQuote(program);
  for (const std::string& a : args) line += " " + ShellQuote(a);
  // Added unquoted, so the shell interprets it, for instance as a redirection.
  line += shell_tail;
  return RunProgram("/usr/bin/script", {"-q", "-e", "-c", line, "/dev/null"}, options);
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run; seed 0 starts with
    // 0x3C. The top byte is used because the low bits of such a generator repeat quickly.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

bool HasRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    // U+0080 to U+009F are control characters too, encoded in UTF-8 as C2 80 to C2 9F: C2 9B is
    // reported, C2 A9 is not.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::vector<std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    // is_directory follows links, so the second test keeps a link to a directory from getting the
    // slash.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ork::e2e
