// The service client: the operation transport (Runtime over an HTTP
// RoundTripper), one ClientService per operation group, the NimbaraCli
// record that holds them, and the factories that build a client.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/operations.h"

namespace ork::api {

struct TransportConfig {
  std::string Host;      ///< host name, optionally with ":port"
  std::string BasePath;  ///< path prefix of every operation
  std::vector<std::string> Schemes;
};

inline constexpr const char* kDefaultBasePath = "/api/v1";
const std::vector<std::string>& DefaultSchemes();

/// What a ClientService hands to the transport for one call.
struct ClientOperation {
  OpId id;
  const ParamsWriter* params;
  std::optional<Context> context;
  std::shared_ptr<RoundTripper> client;  ///< replaces the transport's HTTP client
  BodySink writer;                       ///< GetContentEnv's destination
  /// GetContentEnv: sees the answer (status, headers) before the first body
  /// byte reaches `writer`; an error aborts the transfer and is returned.
  std::function<ork::Error(const ContentResponse& head)> on_head;
};

/// Submits operations: a typed response as the result (success statuses and
/// 2xx Default) or as the error (error statuses), or any other failure.
class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  virtual Result<std::shared_ptr<const ApiResponse>> Submit(const ClientOperation& op) = 0;
};

/// The API runtime: URL building, wire rules, authentication and response
/// reading over an HTTP RoundTripper.
class Runtime : public ClientTransport {
 public:
  Runtime(std::string host, std::string base_path, std::vector<std::string> schemes);
  Result<std::shared_ptr<const ApiResponse>> Submit(const ClientOperation& op) override;

  std::string Host, BasePath;
  std::vector<std::string> Schemes;
  /// The HTTP transport chain (wrappers over the libcurl transport).
  std::shared_ptr<RoundTripper> Transport;
  /// "Authorization" value sent with every request, if set.
  std::optional<std::string> DefaultAuthentication;
  /// Read bodies of media types without a decoder of their own as bytes.
  bool ByteStreamFallback = false;
};

/// The API runtime's error for a status that no typed response covers as
/// success: "<message> (status <code>): '<response text>'".
class APIError : public ErrorValue {
 public:
  APIError(std::string operation_name, std::shared_ptr<const ApiResponse> response, int code)
      : OperationName(std::move(operation_name)), Response(std::move(response)), Code(code) {}
  std::string Error() const override;
  std::string OperationName;
  std::shared_ptr<const ApiResponse> Response;
  int Code;
};

/// A request refused before sending because it would not go where it is
/// meant to (no usable API host, a path parameter that is empty or a dot
/// segment). The text names what is wrong.
class InvalidRequestError : public ErrorValue {
 public:
  explicit InvalidRequestError(std::string message) : message_(std::move(message)) {}
  std::string Error() const override { return message_; }

 private:
  std::string message_;
};

/// A success answer that cannot stand for what it should carry (a JSON null
/// where a record is required).
class BadResponseError : public ErrorValue {
 public:
  explicit BadResponseError(std::string message) : message_(std::move(message)) {}
  std::string Error() const override { return "bad response: " + message_; }

 private:
  std::string message_;
};

/// Operations of one group share this machinery.
class ServiceBase {
 public:
  ServiceBase() = default;
  ServiceBase(std::shared_ptr<ClientTransport> transport, const Formats* formats)
      : transport_(std::move(transport)), formats_(formats) {}

 protected:
  template <class R, class P>
  Result<R> Call(OpId op, const P& params) const {
    auto res =
        Submit(ClientOperation{op, &params, params.Context, params.HTTPClient, nullptr, nullptr});
    if (!res) return res.error();
    if (auto* r = dynamic_cast<const R*>(res->get())) return *r;
    return UnexpectedSuccess(*res);
  }
  Result<std::shared_ptr<const ApiResponse>> Submit(const ClientOperation& op) const;
  static ork::Error UnexpectedSuccess(std::shared_ptr<const ApiResponse> response);

  std::shared_ptr<ClientTransport> transport_;
  const Formats* formats_ = nullptr;
};

#define ORK_METHOD(Id)                                                                  \
  Result<OpInfo<OpId::Id>::Success> Id(const Id##Params& params = Id##Params()) const { \
    return Call<OpInfo<OpId::Id>::Success>(OpId::Id, params);                           \
  }
#define ORK_SERVICE(group)                   \
  namespace group {                          \
  class ClientService : public ServiceBase { \
   public:                                   \
    using ServiceBase::ServiceBase;          \
    ORK_GROUP_##group(ORK_METHOD)            \
  };                                         \
  }

ORK_SERVICE(badges)
ORK_SERVICE(bucket_access_tokens)
ORK_SERVICE(buckets)
ORK_SERVICE(entries)
ORK_SERVICE(environments)
ORK_SERVICE(orgs)
ORK_SERVICE(permissions)
ORK_SERVICE(releases)
ORK_SERVICE(users)

/// GetContentEnv returns exactly one of the two.
struct GetContentEnvResult {
  std::optional<GetContentEnvOK> OK;
  std::optional<GetContentEnvPartialContent> PartialContent;
};

namespace content {
class ClientService : public ServiceBase {
 public:
  using ServiceBase::ServiceBase;
  ORK_GROUP_content(ORK_METHOD)
      /// Streams the content into `writer` as it arrives (200 or 206).
      Result<GetContentEnvResult> GetContentEnv(const GetContentEnvParams& params,
                                                BodySink writer) const;
  Result<GetContentEnvResult> GetContentEnv(const GetContentEnvParams& params,
                                            std::ostream& out) const;
  /// Streams into `writer` after `onHead` has seen the answer's status and
  /// headers (a resumed download tells a 206 from the range it asked for
  /// apart from a 200 with everything). An answer without a body reaches
  /// neither.
  Result<GetContentEnvResult> GetContentEnv(
      const GetContentEnvParams& params, BodySink writer,
      std::function<ork::Error(const ContentResponse& head)> onHead) const;
};
}  // namespace content

#undef ORK_SERVICE
#undef ORK_METHOD

struct NimbaraCli {
  badges::ClientService Badges;
  bucket_access_tokens::ClientService BucketAccessTokens;
  buckets::ClientService Buckets;
  content::ClientService Content;
  entries::ClientService Entries;
  environments::ClientService Environments;
  orgs::ClientService Orgs;
  permissions::ClientService Permissions;
  releases::ClientService Releases;
  users::ClientService Users;
  std::shared_ptr<ClientTransport> Transport;
};

/// A client whose groups all use `transport`.
NimbaraCli New(std::shared_ptr<ClientTransport> transport, const Formats* formats = nullptr);
/// A client over a plain runtime (no authentication, no User-Agent); a
/// missing config means the default host, "/api/v1" and "https".
NimbaraCli NewHTTPClientWithConfig(const Formats* formats, const TransportConfig* config);

/// The default host, "/api/v1", "https"; ORK_HOST replaces the host when
/// present, even when empty.
TransportConfig GetDefaultTransportConfig();

/// The client every command uses: HTTP Basic with an empty user name and the
/// key, DefaultUserAgent, optional extra headers. When DefaultTransport is
/// set, a client over it alone.
NimbaraCli getClientWithApiKey(const std::string& api_key,
                               std::shared_ptr<const HeaderMap> headers = nullptr);

/// "ork_cli/<version> (linux-amd64) curl/x.y.z".
std::string ComposeUserAgent(std::string_view version);

/// Process-wide values, set at start-up before any call.
extern std::string DefaultUserAgent;
extern std::shared_ptr<ClientTransport> DefaultTransport;

/// A client made with NewHTTPClientWithConfig and no configuration.
const NimbaraCli& Default();

}  // namespace ork::api
