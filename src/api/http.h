// The HTTP layer under the service client: requests, responses, the
// RoundTripper interface that transports and wrappers implement, and the
// plain GET used outside the REST operations.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/context.h"
#include "util/error.h"

namespace ork::api {

/// Header fields in order; names compare without regard to case.
class HttpHeaders {
 public:
  /// The first value under `name`, or empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  /// Replaces every value under `name`.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// Header name → values, as callers hand extra headers to a client.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

/// The largest body a transport keeps in memory (JSON answers, error
/// bodies); a longer one fails the exchange. Bodies that may be larger
/// (downloaded content) go to a sink and are not bounded.
inline constexpr size_t kMaxBufferedBody = size_t{32} << 20;

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;  ///< empty when the body went to a sink; at most kMaxBufferedBody
};

/// Receives body bytes as they arrive; an error aborts the transfer.
using BodySink = std::function<ork::Error(std::string_view)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  ///< request body held in memory
  /// When set (not -1), the body is the content of this open file, streamed
  /// from its first byte with chunked transfer coding (no declared length:
  /// the bytes are what the file holds when it is read). Positioned reads
  /// leave the descriptor's offset alone; the caller keeps and closes it.
  int body_fd = -1;
  /// With body_fd: called with the count of each piece of the body read.
  std::function<void(int64_t)> on_body_sent;
  /// Limit for the whole exchange; zero means none.
  std::chrono::milliseconds timeout{0};
  /// When set, cancelling it (or its deadline) ends the exchange.
  std::optional<Context> context;
  /// Called once the final response's status and headers are known and its
  /// body begins. A returned sink receives the body instead of
  /// HttpResponse::body; an empty function keeps the body in memory.
  std::function<BodySink(const HttpResponse& head)> on_body;
  /// Leave the query (e.g. a signed URL's signature) out of error texts.
  bool redact_query = false;
  /// The request must not reach the server twice (it is not safe to send
  /// again): it goes on a fresh connection, since a transport may send a
  /// request again by itself when a kept-alive connection it reused turns
  /// out to be closed.
  bool send_once = false;
};

/// One HTTP exchange. Implementations must be safe for concurrent use.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<HttpResponse> RoundTrip(HttpRequest& request) = 0;
  /// Closes kept-alive connections that no request is using.
  virtual void CloseIdleConnections() {}
};

/// A failed exchange: "<Method> \"<url>\": <cause>".
class TransportError : public ErrorValue {
 public:
  /// kNoAnswer: the connection was refused, or closed or reset before any
  /// answer arrived.
  enum class Kind { kOther, kTimeout, kCanceled, kNoAnswer };
  TransportError(std::string method, std::string url, std::string cause, Kind kind)
      : method_(std::move(method)), url_(std::move(url)), cause_(std::move(cause)), kind_(kind) {}
  std::string Error() const override;
  bool Timeout() const { return kind_ == Kind::kTimeout; }
  bool NoAnswer() const { return kind_ == Kind::kNoAnswer; }
  /// Why it failed, without the method and URL.
  const std::string& cause() const { return cause_; }

 private:
  std::string method_, url_, cause_;
  Kind kind_;
};

/// A redirect to a scheme other than http and https, which is never
/// followed. It names only the target's scheme and host ("ftp://files.example"):
/// a path or query may carry a credential (a signed URL's signature) and
/// user information is one.
class RefusedRedirectError : public ErrorValue {
 public:
  explicit RefusedRedirectError(std::string target) : target_(std::move(target)) {}
  /// "Error! Refused redirect to <scheme>://<host>", control characters escaped.
  std::string Error() const override;
  const std::string& target() const { return target_; }

 private:
  std::string target_;
};

/// The scheme and host of an absolute URL, the scheme in lower case, without
/// user information, path, query or fragment ("ftp://h:21" of
/// "FTP://u:p@h:21/x?s"); "scheme:" when it has no host; empty when `url`
/// has no scheme.
std::string SchemeAndHost(std::string_view url);

/// The media type of a Content-Type value ("type/subtype", lower case; its
/// parameters are checked, then dropped), or the reason it is not one
/// ("mime: invalid media parameter").
Result<std::string> ParseMediaType(std::string_view value);

/// The standard reason phrase of an HTTP status ("Not Found"); empty for
/// codes without one.
std::string_view ReasonPhrase(int status);
/// "<code> <reason>" ("500 Internal Server Error"), or the code alone.
std::string StatusText(int status);

/// The process-wide libcurl transport: TLS verification on (SSL_CERT_FILE and
/// SSL_CERT_DIR name other trusted CAs), proxies from the environment,
/// connections kept alive and reused, at most 10 redirects, credentials never
/// forwarded to another host.
std::shared_ptr<RoundTripper> DefaultHttpTransport();

/// A new, independent libcurl transport with its own connection pool.
std::shared_ptr<RoundTripper> NewCurlTransport();

/// The HTTP library's own User-Agent token, e.g. "curl/7.88.1".
std::string LibraryUserAgent();

/// Unauthenticated GET with the library's default User-Agent and a limit for
/// the whole request (zero: none).
Result<HttpResponse> HttpGet(const std::string& url, std::chrono::milliseconds timeout);

/// Sets "User-Agent" to `Agent` on every request, then calls `inner`.
struct addUserAgent : RoundTripper {
  addUserAgent(std::shared_ptr<RoundTripper> in, std::string agent)
      : inner(std::move(in)), Agent(std::move(agent)) {}
  Result<HttpResponse> RoundTrip(HttpRequest& request) override;
  void CloseIdleConnections() override { inner->CloseIdleConnections(); }
  std::shared_ptr<RoundTripper> inner;
  std::string Agent;
};

/// Sets, for each name in `Header`, its first value on every request
/// (replacing what the request had), then calls `inner`. The map stays the
/// caller's and is read on every request.
struct addAdditionalHeaders : RoundTripper {
  addAdditionalHeaders(std::shared_ptr<RoundTripper> in, std::shared_ptr<const HeaderMap> header)
      : inner(std::move(in)), Header(std::move(header)) {}
  Result<HttpResponse> RoundTrip(HttpRequest& request) override;
  void CloseIdleConnections() override { inner->CloseIdleConnections(); }
  std::shared_ptr<RoundTripper> inner;
  std::shared_ptr<const HeaderMap> Header;
};

}  // namespace ork::api
