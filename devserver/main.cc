// ork-devserver: a local stand-in for the file-storing service, for
// development, demos and end-to-end tests.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "dev_server.h"
#include "seed.h"
#include "store.h"
#include "text.h"

namespace {

using ork::devserver::Args;

// How long a stop may wait for the requests in progress.
constexpr std::chrono::seconds kStopGrace{10};

// Printed as it stands, so the defaults and ranges in it are plain text: a change to a limit in
// Serve must be repeated here and in the message of the matching Fail call.
constexpr const char* kUsage = R"(ork-devserver: local development server for ork

Usage:
  ork-devserver init --data DIR
      Creates DIR with a user, an API key, a project and two environments,
      and prints shell lines for eval:
        export ORK_APIKEY=...        (the key; only its SHA-256 is stored)
        export ORK_PROJECT=...
        export ORK_ENVIRONMENT=...   (the default environment)
        export ORK_ENVIRONMENT2=...  (a second environment)
      Refuses a DIR that is already initialised.

  ork-devserver add-key --data DIR [--user NAME]
      Adds an API key for user NAME (default "developer"; created when
      missing) and prints "export ORK_APIKEY=...". Every user may use every
      project.

  ork-devserver serve --data DIR [options]
      Serves the REST interface under /api/v1 until SIGINT or SIGTERM.
      Prints "listening on http://HOST:PORT" once it accepts connections.
      --listen HOST:PORT        address to bind (default 127.0.0.1:0;
                                port 0 picks a free port)
      --cli-versions FILE       JSON object served at GET /api/v1/cli/
                                (without it that path answers 404)
      --fault-injection         enable the /_admin/faults endpoint
                                (loopback peers only)
      --tls-cert FILE           PEM certificate chain; with --tls-key
      --tls-key FILE            serves https instead of http
      --promotion-delay-ms N    how long a promotion stays "InProgress"
                                (default 500)
      --signed-url-ttl SECONDS  lifetime of signed upload URLs (default 3600)
      --latency MS              hold every answer MS milliseconds before its
                                first byte, as a service far away would
                                (0..60000, default 0; with --fault-injection
                                also changed while serving: PUT
                                /_admin/latency {"latency_ms": MS})
      --quiet                   no request log on stderr

  ork-devserver seed --data DIR --bucket BUCKET (--list FILE | --from-tree DIR)
                     [--environment ID] [--user NAME]
      For benchmarks only: adds entries to a bucket straight in the
      database, in one transaction, each with one version whose content
      counts as uploaded (its hash and size as given), and prints
      "export ORK_BUCKET=...". No content bytes are stored: the entries
      list and compare like uploaded ones, but their content cannot be
      downloaded or promoted. Not while a server holds DIR.
      --bucket BUCKET           a bucket id, or the name of a bucket of the
                                environment (made when missing)
      --environment ID          the environment of a bucket named by
                                --bucket (default: the default environment)
      --list FILE               lines "PATH<TAB>MD5<TAB>SIZE[<TAB>TYPE]"
                                ("-" reads standard input)
      --from-tree DIR           every file below DIR, hashed (names that
                                begin with "." and symbolic links left out)
      --user NAME               the entries' last modifier (default
                                "developer")
      A path already in the bucket, or a malformed line, seeds nothing.

  ork-devserver --help
      This text.
)";

// Looks only at options without a value; those that take one are kept in a.values.
bool HasFlag(const Args& a, const char* flag) {
  return std::find(a.flags.begin(), a.flags.end(), flag) != a.flags.end();
}

// Returns the exit status, so that callers can report and leave in one statement. Bare usage
// errors in main give 2 instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ork-devserver: %s\n", message.c_str());
  return 1;
}

// Both bounds are inclusive, and out is written only on success.
bool ParseInt(const std::string& text, long long min, long long max, long long& out) {
  auto value = ork::devserver::ParseInteger(text);
  if (!value || *value < min || *value > max) return false;
  out = *value;
  return true;
}

// Runs in three stages: turn the options into ServerOptions, start the server with the stop
// signals blocked, then wait for a signal and shut down. An invalid option returns before anything
// is started.
int Serve(const Args& a) {
  ork::devserver::ServerOptions o;
  o.data_dir = a.values.count("--data") ? a.values.at("--data") : "";
  if (o.data_dir.empty()) return Fail("serve needs --data DIR");
  std::string listen = a.values.count("--listen") ? a.values.at("--listen") : "127.0.0.1:0";
  // The last colon is the separator, since an IPv6 host contains colons of its own: "[::1]:8080"
  // splits into "[::1]" and 8080.
  size_t colon = listen.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || !ParseInt(listen.substr(colon + 1), 0, 65535, port)) {
    return Fail("--listen wants HOST:PORT");
  }
  o.host = listen.substr(0, colon);
  // The brackets only set an IPv6 address apart from the port, so "[::1]" becomes "::1". The
  // length test leaves an empty pair "[]" as it is.
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') {
    o.host = o.host.substr(1, o.host.size() - 2);
  }
  o.port = static_cast<int>(port);
  if (a.values.count("--cli-versions")) o.cli_versions_file = a.values.at("--cli-versions");
  if (a.values.count("--tls-cert")) o.tls_cert = a.values.at("--tls-cert");
  if (a.values.count("--tls-key")) o.tls_key = a.values.at("--tls-key");
  o.fault_injection = HasFlag(a, "--fault-injection");
  o.log_requests = !HasFlag(a, "--quiet");
  // Shared scratch for the numeric options below; each one parses into it and copies the value out
  // before the next.
  long long n = 0;
  if (a.values.count("--promotion-delay-ms")) {
    if (!ParseInt(a.values.at("--promotion-delay-ms"), 0, 600000, n)) {
      return Fail("--promotion-delay-ms wants 0..600000");
    }
    o.promotion_delay_ms = static_cast<int>(n);
  }
  if (a.values.count("--latency")) {
    // The bound comes from a shared constant, but the message below spells out 60000, so the two
    // have to change together.
    if (!ParseInt(a.values.at("--latency"), 0, ork::devserver::kMaxLatencyMs, n)) {
      return Fail("--latency wants 0..60000 milliseconds");
    }
    o.latency_ms = static_cast<int>(n);
  }
  if (a.values.count("--signed-url-ttl")) {
    // The minimum is 1, because a lifetime of 0 would hand out URLs that expire the moment they
    // are made.
    if (!ParseInt(a.values.at("--signed-url-ttl"), 1, 31536000, n)) {
      return Fail("--signed-url-ttl wants 1..31536000 seconds");
    }
    o.signed_url_ttl_seconds = n;
  }

  // Signals are taken by sigwait on this thread; every thread started below
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before Start, since threads take their mask when they are created. A stop signal
  // that arrives during startup stays pending and is picked up by sigwait below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto server = ork::devserver::DevServer::Start(o);
  if (!server) return Fail(server.error().Text());
  std::printf("listening on %s\n", (*server)->url().c_str());
  // Standard output is fully buffered when it goes to a pipe or file, so without the flush a
  // script waiting for this line, and for the port picked under port 0, would not see it.
  std::fflush(stdout);
  int sig = 0;
  // Serving happens on other threads; this one sleeps here until the first SIGINT or SIGTERM.
  sigwait(&stop_signals, &sig);
  std::fprintf(stderr, "ork-devserver: stopping (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  // A clean stop waits for the requests in progress; one that is held (a
  // long delay fault, a stalled client) must not keep the process alive: a
  // second signal, or the grace time running out, ends it at once.
  std::thread([stop_signals] {
    int again = 0;
    // This thread inherited the blocked mask too, so a second signal is delivered to this wait
    // instead of taking its default action.
    sigwait(&stop_signals, &again);
    std::fprintf(stderr, "ork-devserver: stopped at once (second signal)\n");
    // _Exit skips destructors and exit handlers, which could otherwise wait for the very requests
    // that are stuck.
    std::_Exit(1);
  }).detach();
  std::thread([] {
    // The grace time runs from just before Stop is called. If Stop returns sooner, the process
    // exits normally and takes this detached thread and the one above with it.
    std::this_thread::sleep_for(kStopGrace);
    std::fprintf(stderr, "ork-devserver: stopped at once (requests still running after %llds)\n",
                 static_cast<long long>(kStopGrace.count()));
    std::_Exit(1);
  }).detach();
  (*server)->Stop();
  // Status 0 means that Stop finished; both forced endings give 1.
  return 0;
}

// Checks its options and opens the list before the store, so a mistyped file name fails without
// opening the database.
int Seed(const Args& a) {
  // An option that is missing and one given as an empty string look the same here, and the checks
  // below treat both as absent.
  auto value = [&](const char* name) {
    return a.values.count(name) ? a.values.at(name) : std::string();
  };
  std::string data = value("--data");
  if (data.empty()) return Fail("seed needs --data DIR");
  ork::devserver::SeedTarget target;
  target.bucket = value("--bucket");
  if (target.bucket.empty()) return Fail("seed needs --bucket BUCKET");
  target.environment_id = value("--environment");
  // Set only when given, so that the default of SeedTarget stays in force otherwise.
  if (a.values.count("--user")) target.user_name = value("--user");
  std::string list = value("--list"), tree = value("--from-tree");
  // True when both sources are given and also when neither is, so exactly one must be named.
  if (list.empty() == tree.empty())
    return Fail("seed needs one of --list FILE and --from-tree DIR");
  // Stays null when seeding from a tree, which is how the later steps tell the two sources apart.
  std::FILE* in = nullptr;
  if (!list.empty()) {
    in = list == "-" ? stdin : std::fopen(list.c_str(), "re");
    if (!in) return Fail("cannot open " + list + ": " + std::strerror(errno));
  }
  auto store = ork::devserver::Store::Open(data);
  if (!store) {
    // Each way out from here has to close the list, but never standard input, which this function
    // did not open.
    if (in && in != stdin) std::fclose(in);
    return Fail(store.error().Text());
  }
  auto feed = in ? ork::devserver::SeedFromList(in) : ork::devserver::SeedFromTree(tree);
  // The list has to stay open until this returns, because the feed reads from it.
  auto seeded = ork::devserver::SeedBucket(**store, target, feed);
  if (in && in != stdin) std::fclose(in);
  if (!seeded) return Fail("nothing seeded: " + seeded.error().Text());
  // Only the export line goes to standard output, so that it can be passed to eval; the summary
  // goes to standard error.
  std::printf("export ORK_BUCKET=%s\n", seeded->bucket_id.c_str());
  std::fprintf(stderr, "ork-devserver: seeded %lld entries into %s bucket %s\n",
               static_cast<long long>(seeded->entries), seeded->bucket_created ? "new" : "the",
               seeded->bucket_id.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a = ork::devserver::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  // Help is looked for first, so --help works even next to an option that does not parse. An empty
  // command counts as a usage error only if parsing reported nothing more precise.
  if (HasFlag(a, "--help") || (a.command.empty() && a.error.empty())) {
    // Requested help is ordinary output with status 0; usage shown for want of a command goes to
    // standard error with status 2, so it cannot end up in an eval.
    std::fputs(kUsage, a.command.empty() && !HasFlag(a, "--help") ? stderr : stdout);
    return HasFlag(a, "--help") ? 0 : 2;
  }
  if (!a.error.empty()) return Fail(a.error + " (see --help)");
  std::string data = a.values.count("--data") ? a.values.at("--data") : "";
  if (a.command == "init") {
    if (data.empty()) return Fail("init needs --data DIR");
    auto r = ork::devserver::Store::Init(data);
    if (!r) return Fail(r.error().Text());
    // The key is shown here in clear and only its hash is stored, so this output is the one chance
    // to keep it.
    std::printf(
        "export ORK_APIKEY=%s\nexport ORK_PROJECT=%s\nexport ORK_ENVIRONMENT=%s\n"
        "export ORK_ENVIRONMENT2=%s\n",
        r->api_key.c_str(), r->project_id.c_str(), r->environment_id.c_str(),
        r->environment2_id.c_str());
    return 0;
  }
  if (a.command == "add-key") {
    if (data.empty()) return Fail("add-key needs --data DIR");
    auto store = ork::devserver::Store::Open(data);
    if (!store) return Fail(store.error().Text());
    // The fallback name is the one the usage text promises, so change both together.
    std::string user = a.values.count("--user") ? a.values.at("--user") : "developer";
    auto key = (*store)->AddKey(user);
    if (!key) return Fail(key.error().Text());
    std::printf("export ORK_APIKEY=%s\n", key->api_key.c_str());
    return 0;
  }
  if (a.command == "serve") return Serve(a);
  if (a.command == "seed") return Seed(a);
  return Fail("unknown command " + a.command + " (see --help)");
}
