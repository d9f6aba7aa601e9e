// An in-process HTTP(S) server on 127.0.0.1 for the client's tests: records
// every request and answers through a script.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ork::api::testing {

// A copy of one request, which stays readable after the server has finished with it. Equal
// `remote_port` values let a test see that a connection was reused.
struct Recorded {
  std::string method, target, body;
  httplib::Headers headers;
  int remote_port = 0;
  // Gives "" both for a missing header and for an empty one; HasHeader tells them apart.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class TestServer {
 public:
  using Script = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Taking the server by pointer lets a test pass a derived one, such as httplib's SSLServer for
  // HTTPS.
  explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    // High enough that the request count does not make the server close a kept-alive connection
    // during a test.
    server_->set_keep_alive_max_count(100000);
    server_->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Script script;
      {
        // Handlers run on the server's threads. The lock covers recording and copying the script,
        // and is released before the script runs, so a script may itself call Requests or
        // SetScript.
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back({req.method, req.target, req.body, req.headers, req.remote_port});
        script = script_;
      }
      if (script) {
        script(req, res);
      } else {
        res.status = 200;
      }
    };
    // HEAD requests are served by the GET route.
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    // Binding before the thread starts makes the port known without a race.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 500 * 10 ms, five seconds, for the accept loop.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TestServer() {
    // Listening ends only on stop, so the join must come second.
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  void SetScript(Script s) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(s);
  }
  std::vector<Recorded> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  Recorded Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.empty() ? Recorded{} : requests_.back();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  // Guards `script_` and `requests_`.
  std::mutex mu_;
  Script script_;
  std::vector<Recorded> requests_;
};

/// Answers with `status`, `body` and `content_type` (none when empty).
inline TestServer::Script Reply(int status, std::string body = "", std::string content_type = "",
                                httplib::Headers extra = {}) {
  // Captures copies, since the script outlives this call's arguments.
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [k, v] : extra) res.set_header(k, v);
    if (!content_type.empty()) {
      res.set_content(body, content_type.c_str());
    } else if (!body.empty()) {
      // Sets the body directly, so no Content-Type is added.
      res.body = body;
    }
  };
}

}  // namespace ork::api::testing
