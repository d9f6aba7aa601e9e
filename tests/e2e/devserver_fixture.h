// A real ork-devserver process for end-to-end tests.
//
//   ServiceTest fixture: one dev server per test suite (fresh data directory,
//   free loopback port), and a private HOME per test. ServiceEnv() gives the
//   environment that points ork at the server: ORK_HOST (a "-local" host, so
//   plain http) and a file keyring with a test passphrase. The key, project
//   and environments that `ork-devserver init` made are in server().
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace ork::e2e {

struct DevServerOptions {
  bool fault_injection = true;
  std::string cli_versions_file;  ///< --cli-versions, when not empty
  int promotion_delay_ms = 200;
};

class DevServerProcess {
 public:
  /// Initialises a data directory and starts serving; fails the test on error.
  explicit DevServerProcess(DevServerOptions options = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  bool ok() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  /// "api-local.localhost:PORT": the value for ORK_HOST.
  std::string host() const;
  /// "http://127.0.0.1:PORT".
  std::string url() const;
  const std::string& apikey() const { return vars_.at("ORK_APIKEY"); }
  const std::string& project() const { return vars_.at("ORK_PROJECT"); }
  const std::string& environment() const { return vars_.at("ORK_ENVIRONMENT"); }
  const std::string& environment2() const { return vars_.at("ORK_ENVIRONMENT2"); }
  const std::string& data_dir() const { return data_dir_; }

  /// A further API key (of a new user when `user` is new); needs a stopped
  /// server, so call it before the first request or after Stop().
  std::string AddKey(const std::string& user);

  /// Adds a fault (the JSON of the admin endpoint), e.g.
  /// {"method":"GET","path":"/api/v1/users/me/","status":500}.
  void AddFault(const std::string& json);
  void ClearFaults();
  /// How many requests each fault added since the last ClearFaults() has
  /// bent so far, in the order they were added.
  std::vector<int> FaultHits();

  void Start();
  void Stop();

 private:
  DevServerOptions options_;
  ork::testing::TempFolder root_{"e2e-server"};  ///< removed after the server stopped
  std::string data_dir_;
  std::map<std::string, std::string> vars_;
  int pid_ = -1;
  int port_ = 0;
};

/// Path of the ork-devserver binary.
const std::string& DevServerBinary();

/// Fixture: a dev server shared by the tests of one suite, a HOME per test.
class ServiceTest : public OrkTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  /// Options for the suite's server; override by defining a suite whose
  /// SetUpTestSuite calls StartServer(options).
  static void StartServer(DevServerOptions options);

  static DevServerProcess& server() { return *shared_server; }

  /// ORK_HOST pointing at the server, and a file keyring with a passphrase.
  std::map<std::string, std::string> ServiceEnv(
      std::map<std::string, std::string> extra = {}) const;
  /// ServiceEnv plus ORK_APIKEY of the server's key.
  std::map<std::string, std::string> KeyEnv(std::map<std::string, std::string> extra = {}) const;

  /// Runs ork with ServiceEnv() merged under `env`.
  RunResult RunService(const std::vector<std::string>& args,
                       std::map<std::string, std::string> env = {},
                       const std::string& stdin_text = "");

 private:
  static std::unique_ptr<DevServerProcess> shared_server;
};

}  // namespace ork::e2e
