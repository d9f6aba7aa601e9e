#include "api/client.h"

#include <cstdlib>

#include "util/base64.h"
#include "util/build_info.h"

namespace ork::api {

std::string DefaultUserAgent;
std::shared_ptr<ClientTransport> DefaultTransport;

namespace {

const char* Platform() {
#if defined(__APPLE__)
  const char* os = "darwin";
#elif defined(_WIN32)
  const char* os = "windows";
#else
  const char* os = "linux";
#endif
#if defined(__aarch64__)
  static const std::string kPlatform = std::string(os) + "-arm64";
#elif defined(__i386__)
  static const std::string kPlatform = std::string(os) + "-386";
#else
  static const std::string kPlatform = std::string(os) + "-amd64";
#endif
  return kPlatform.c_str();
}

std::shared_ptr<Runtime> MakeRuntime(const TransportConfig& cfg) {
  return std::make_shared<Runtime>(cfg.Host, cfg.BasePath, cfg.Schemes);
}

}  // namespace

const std::vector<std::string>& DefaultSchemes() {
  static const std::vector<std::string> kSchemes = {"https"};
  return kSchemes;
}

NimbaraCli New(std::shared_ptr<ClientTransport> transport) {
  return NimbaraCli{Service<Group::badges>(transport),
                    Service<Group::buckets>(transport),
                    Service<Group::content>(transport),
                    Service<Group::entries>(transport),
                    Service<Group::environments>(transport),
                    Service<Group::permissions>(transport),
                    Service<Group::releases>(transport),
                    Service<Group::users>(transport),
                    transport};
}

NimbaraCli NewHTTPClientWithConfig(const TransportConfig* config) {
  TransportConfig cfg =
      config ? *config : TransportConfig{build::kDefaultHost, kDefaultBasePath, DefaultSchemes()};
  return New(MakeRuntime(cfg));
}

std::optional<std::string> service_host;

TransportConfig GetDefaultTransportConfig() {
  TransportConfig cfg{build::kDefaultHost, kDefaultBasePath, DefaultSchemes()};
  if (service_host) cfg.Host = *service_host;
  return cfg;
}

NimbaraCli getClientWithApiKey(const std::string& api_key,
                               std::shared_ptr<const HeaderMap> headers) {
  if (DefaultTransport) return New(DefaultTransport);
  TransportConfig cfg = GetDefaultTransportConfig();
  if (cfg.Host.find("-local") != std::string::npos) cfg.Schemes = {"http"};
  auto rt = MakeRuntime(cfg);
  if (!DefaultUserAgent.empty()) {
    rt->Transport = std::make_shared<addUserAgent>(rt->Transport, DefaultUserAgent);
  }
  if (headers) rt->Transport = std::make_shared<addAdditionalHeaders>(rt->Transport, headers);
  rt->default_authentication = "Basic " + Base64(":" + api_key);
  rt->byte_stream_fallback = true;
  return New(rt);
}

std::string ComposeUserAgent(std::string_view version) {
  return "ork_cli/" + std::string(version) + " (" + Platform() + ") " + LibraryUserAgent();
}

}  // namespace ork::api
