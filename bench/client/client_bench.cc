// client_bench serve            run a loopback server, print its port, serve until stdin closes
// client_bench run PORT N T      N GetBucket calls through the service client, from T threads;
//                                prints "<requests per second>"
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"

namespace {

// Every GET gets the same fixed body, so no request costs this side a lookup. The port is printed
// only once it is bound, and flushed because stdout to a pipe is block-buffered and the parent
// process would otherwise wait for it.
int Serve() {
  httplib::Server server;
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // otherwise delayed ACKs dominate
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"b","name":"bench","private":false})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  std::printf("%d\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  t.join();
  return 0;
}

int Run(int port, int n, int threads) {
  std::string host = "api-local.localhost:";
  host += std::to_string(port);
  // Both settings are namespace-level variables, so they are set before the client is made and
  // before any thread starts.
  ork::api::service_host = host;
  ork::api::DefaultUserAgent = ork::api::ComposeUserAgent("bench");
  ork::api::NimbaraCli cli = ork::api::getClientWithApiKey("bench-key");
  std::atomic<int> failures{0};
  // Captures by reference: all threads share one client and one failure counter, both locals of
  // Run, so the threads must be joined before it returns.
  auto work = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto r = cli.Buckets.GetBucket(ork::api::GetBucketParams().WithBucketid("b"));
      if (!r || r->Payload.ID != "b") ++failures;
    }
  };
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  // Integer division drops the remainder: N=10 with T=4 gives 2 calls per thread, 8 in all. The
  // rate below is therefore computed from n / threads * threads, not from n.
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, n / threads);
  for (auto& t : pool) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One failed call voids the run: no rate is printed and the exit status is 1.
  if (failures) {
    std::fprintf(stderr, "%d calls failed\n", failures.load());
    return 1;
  }
  std::printf("%.0f\n", (n / threads * threads) / secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return Serve();
  if (mode == "run" && argc == 5)
    return Run(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: client_bench serve | run PORT N THREADS\n");
  return 2;
}
