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
};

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
