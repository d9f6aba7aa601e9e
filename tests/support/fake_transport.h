// A strict fake of the service at the HTTP level: it answers the requests a
// test stubbed and fails the test on any other.
//
//   auto fake = std::make_shared<ork::testing::FakeTransport>();
//   fake->On("GET", "/api/v1/user").Json(200, R"({"name":"me"})");
//   fake->On("GET", "/api/v1/buckets", ork::testing::QueryHas("page", "2")).Json(200, "[]");
//   fake->On("PUT", "/u/1").Reply(500, "busy").Once();   // then the next stub answers
//   ork::api::NimbaraCli cli = ork::testing::ClientOver(fake);
//   ... cli.Users.GetUserInfo() ...
//   EXPECT_EQ(fake->Requests().size(), 1u);
//
// A request no stub matches fails the test (with its method and URL) and is
// answered with a TransportError; a stub that answered nothing by the time
// the fake is destroyed (or Verify() is called) fails the test too. Safe to
// call from several threads at once.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "api/http.h"
#include "support/scoped_override.h"

namespace ork::testing {

/// Decides on a request's query (the raw text after '?', without it).
using QueryMatcher = std::function<bool(std::string_view query)>;
/// Matches when one of the query's '&'-separated items is "<name>=<value>"
/// (compared as sent, percent-encoding included).
QueryMatcher QueryHas(std::string name, std::string value);
/// Matches when the query is exactly `query`.
QueryMatcher QueryIs(std::string query);

/// The path of a URL ("/api/v1/user" of "https://h:1/api/v1/user?x=1").
std::string UrlPath(std::string_view url);
/// The query of a URL without its '?'; empty when there is none.
std::string UrlQuery(std::string_view url);

class FakeTransport final : public api::RoundTripper {
 public:
  /// Computes the answer to one request (for answers that depend on it, or
  /// a transport failure).
  using Handler = std::function<Result<api::HttpResponse>(const api::HttpRequest&)>;

  class Stub {
   public:
    /// Answers with `status`, `body` and the header fields.
    Stub& Reply(int status, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {});
    /// Answers with `status` and `body` as "application/json".
    Stub& Json(int status, std::string body);
    /// Answers with what `handler` returns.
    Stub& Handle(Handler handler);
    /// Answers one request only; later ones go to the next matching stub.
    Stub& Once();

   private:
    friend class FakeTransport;
    std::string method_, path_;
    QueryMatcher query_;
    Handler handler_;
    bool once_ = false;
    int uses_ = 0;
  };

  /// A request as the fake saw it; `body` is the in-memory body or the
  /// content of the streamed file (read from its first byte).
  struct Seen {
    std::string method, url;
    api::HttpHeaders headers;
    std::string body;
    int body_fd = -1;
    std::chrono::milliseconds timeout{0};
    bool redact_query = false;
  };

  FakeTransport() = default;
  ~FakeTransport() override;
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  /// A stub for `method` and the URL path `path` (and, when given, a query
  /// `query` accepts); the first stub that matches answers. Without an
  /// answer set it replies 200 with no body.
  Stub& On(std::string method, std::string path, QueryMatcher query = nullptr);

  Result<api::HttpResponse> RoundTrip(api::HttpRequest& request) override;

  /// The requests so far, in the order they arrived.
  std::vector<Seen> Requests() const;
  /// Fails the test for each stub that answered nothing (once; the
  /// destructor calls it too).
  void Verify();

 private:
  mutable std::mutex mu_;
  std::deque<Stub> stubs_;
  std::vector<Seen> seen_;
  bool verified_ = false;
};

/// A service client over `transport` the way commands get one (bodies of
/// unknown media types read as bytes), at `host` with the default base path
/// over https; no credentials are added.
api::NimbaraCli ClientOver(std::shared_ptr<api::RoundTripper> transport,
                           std::string host = "api.test");

/// Makes `client`'s transport the process-wide api::DefaultTransport, which
/// every command's client then uses, and puts the previous one back
/// afterwards.
class ScopedDefaultTransport : ScopedOverride<std::shared_ptr<api::ClientTransport>> {
 public:
  explicit ScopedDefaultTransport(const api::NimbaraCli& client)
      : ScopedOverride(api::DefaultTransport, client.Transport) {}
};

}  // namespace ork::testing
