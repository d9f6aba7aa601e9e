// The service client: the operation transport (Runtime over an HTTP
// RoundTripper), one Service per operation group with a method per
// operation, the NimbaraCli record that holds them, and the factories that
// build a client.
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

/// Receives a streamed answer's status and headers before its first body
/// byte; an error aborts the transfer and is the call's error.
using HeadCheck = std::function<ork::Error(const ContentResponse& head)>;

/// Offered a success's JSON body before the record decoder: true when it
/// read the body itself (the response's payload then stays empty), false
/// to leave it to the record decoder.
using JsonBodyReader = std::function<bool(std::string_view body)>;

/// What a group's service hands to the transport for one call.
struct ClientOperation {
  OpId id;
  const ParamsWriter* params;
  std::optional<Context> context;
  std::shared_ptr<RoundTripper> client;  ///< replaces the transport's HTTP client
  BodySink writer;                       ///< a streamed download's destination
  HeadCheck on_head;                     ///< sees a streamed answer before `writer`
  /// A faster reading of a documented success's JSON body, optional. A
  /// transport may ignore it; the payload is then decoded as always.
  JsonBodyReader read_json = nullptr;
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
  std::optional<std::string> default_authentication;
  /// Read bodies of media types without a decoder of their own as bytes.
  bool byte_stream_fallback = false;
};

/// The API runtime's error for a status that no typed response covers as
/// success: "<message> (status <code>): '<response text>'".
class ApiError : public ErrorValue {
 public:
  ApiError(std::string operation_name, std::shared_ptr<const ApiResponse> response, int code)
      : operation_name(std::move(operation_name)), response(std::move(response)), code(code) {}
  std::string Error() const override;
  std::string operation_name;
  std::shared_ptr<const ApiResponse> response;
  int code;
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

/// A text answer (text/plain, text/html) where a record was expected.
class TextBodyError : public ErrorValue {
 public:
  explicit TextBodyError(std::string type_name) : type_name_(std::move(type_name)) {}
  std::string Error() const override {
    return type_name_ +
           " is not supported by the TextConsumer, can be resolved by supporting "
           "TextUnmarshaler interface";
  }

 private:
  std::string type_name_;
};

/// A writer that appends the content to `out`.
BodySink WriterTo(std::ostream& out);

/// What a streamed download returns: exactly one of the two is set.
template <OpId O>
struct StreamedResult {
  std::optional<TypedResponse<O, Status::OK>> OK;
  std::optional<TypedResponse<O, Status::PartialContent>> PartialContent;
};

/// The machinery every group's service shares.
class ServiceBase {
 public:
  ServiceBase() = default;
  explicit ServiceBase(std::shared_ptr<ClientTransport> transport)
      : transport_(std::move(transport)) {}

 protected:
  template <OpId O, class P>
  Result<typename OpInfo<O>::Success> Call(const P& params, JsonBodyReader read_json) const {
    auto res = Submit(ClientOperation{O, &params, params.Context, params.HTTPClient, nullptr,
                                      nullptr, std::move(read_json)});
    if (!res) return res.error();
    if (auto* r = dynamic_cast<const typename OpInfo<O>::Success*>(res->get())) return *r;
    return UnexpectedSuccess(*res);
  }
  template <OpId O, class P>
  Result<StreamedResult<O>> Stream(const P& params, BodySink writer, HeadCheck on_head) const {
    auto res = Submit(ClientOperation{O, &params, params.Context, params.HTTPClient,
                                      std::move(writer), std::move(on_head)});
    if (!res) return res.error();
    StreamedResult<O> out;
    if (auto* ok = dynamic_cast<const TypedResponse<O, Status::OK>*>(res->get())) {
      out.OK = *ok;
    } else if (auto* part =
                   dynamic_cast<const TypedResponse<O, Status::PartialContent>*>(res->get())) {
      out.PartialContent = *part;
    } else {
      return UnexpectedSuccess(*res);
    }
    return out;
  }
  Result<std::shared_ptr<const ApiResponse>> Submit(const ClientOperation& op) const;
  static ork::Error UnexpectedSuccess(std::shared_ptr<const ApiResponse> response);

  std::shared_ptr<ClientTransport> transport_;
};

/// The operations of one group, one method per catalog row of the group
/// (named after the operation). A streamed download takes the caller's
/// writer, or a stream, and hands back whichever of 200 and 206 arrived;
/// `onHead` sees the answer's status and headers before the first byte
/// (a resumed download tells a 206 of the range it asked for from a 200
/// with everything); an answer without a body reaches neither.
template <Group G>
class Service : public ServiceBase {
 public:
  using ServiceBase::ServiceBase;

#define ORK_X(Id, Grp, ...)                                                               \
  Result<OpInfo<OpId::Id>::Success> Id(const Id##Params& params = Id##Params())           \
      const requires(G == Group::Grp && !kStreamed<OpId::Id>) {                           \
    return Call<OpId::Id>(params, nullptr);                                               \
  }                                                                                       \
  Result<OpInfo<OpId::Id>::Success> Id(const Id##Params& params, JsonBodyReader readJson) \
      const requires(G == Group::Grp && !kStreamed<OpId::Id>) {                           \
    return Call<OpId::Id>(params, std::move(readJson));                                   \
  }                                                                                       \
  Result<StreamedResult<OpId::Id>> Id(const Id##Params& params, BodySink writer,          \
                                      HeadCheck onHead = nullptr)                         \
      const requires(G == Group::Grp && kStreamed<OpId::Id>) {                            \
    return Stream<OpId::Id>(params, std::move(writer), std::move(onHead));                \
  }                                                                                       \
  Result<StreamedResult<OpId::Id>> Id(const Id##Params& params, std::ostream& out)        \
      const requires(G == Group::Grp && kStreamed<OpId::Id>) {                            \
    return Stream<OpId::Id>(params, WriterTo(out), nullptr);                              \
  }
  ORK_OPERATIONS(ORK_X)
#undef ORK_X
};

struct NimbaraCli {
  Service<Group::badges> Badges;
  Service<Group::buckets> Buckets;
  Service<Group::content> Content;
  Service<Group::entries> Entries;
  Service<Group::environments> Environments;
  Service<Group::permissions> Permissions;
  Service<Group::releases> Releases;
  Service<Group::users> Users;
  std::shared_ptr<ClientTransport> Transport;
};

/// A client whose groups all use `transport`.
NimbaraCli New(std::shared_ptr<ClientTransport> transport);
/// A client over a plain runtime (no authentication, no User-Agent); a
/// missing config means the default host, "/api/v1" and "https".
NimbaraCli NewHTTPClientWithConfig(const TransportConfig* config = nullptr);

/// The host ORK_HOST names, read by the command layer and handed down here:
/// empty when the variable is set but empty; unset, the built-in host.
extern std::optional<std::string> service_host;

/// The default host, "/api/v1", "https"; service_host replaces the host when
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

}  // namespace ork::api
