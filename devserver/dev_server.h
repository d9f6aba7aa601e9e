// The HTTP side of ork-devserver: binds, routes every request to its
// handler after authentication and fault injection, and streams content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/error.h"

namespace ork::devserver {

class Store;

struct ServerOptions {
  std::string data_dir;
  std::string host = "127.0.0.1";
  int port = 0;                   ///< 0 picks a free port
  std::string cli_versions_file;  ///< JSON served at GET /api/v1/cli/
  bool fault_injection = false;   ///< enables /_admin/faults (loopback peers only)
  std::string tls_cert;           ///< PEM certificate chain; with tls_key serves https
  std::string tls_key;
  int promotion_delay_ms = 500;  ///< time a promotion stays "InProgress"
  int64_t signed_url_ttl_seconds = 3600;
  bool log_requests = false;  ///< one line per request on stderr
  /// How long every answer is held back before its first byte, to stand for
  /// a service far away (connection set-up is not delayed). Changeable
  /// while serving through the admin interface (fault injection).
  int latency_ms = 0;
};

/// The largest latency_ms the server takes.
inline constexpr int kMaxLatencyMs = 60000;
/// Threads serving requests: above the most connections one client opens
/// (64 workers and the listing's own), so that with a latency set, 64
/// requests at once are all held at the same time rather than in turns.
inline constexpr int kServerThreads = 96;

class DevServer {
 public:
  /// Opens the data directory, binds and starts serving in the background.
  static ork::Result<std::unique_ptr<DevServer>> Start(const ServerOptions& options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  /// The bound port (the chosen one when 0 was asked for).
  int port() const;
  /// "http://HOST:PORT" or "https://HOST:PORT".
  std::string url() const;
  Store& store();
  /// Stops serving and the promotion worker; idempotent.
  void Stop();

  struct Impl;

 private:
  explicit DevServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ork::devserver
