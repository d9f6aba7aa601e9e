/*
 * Answers HTTP requests in memory from a list of stubs and keeps a record of what was asked. On
 * adds a stub and returns it for chained setters; RoundTrip records the request, takes the first
 * fitting stub in order of registration and runs its handler; Verify fails the test for unused
 * stubs. One mutex guards the stubs and the record, but the chained setters write without it, so
 * finish a stub before requests can reach it.
 */
#include "support/fake_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ork::testing {

// Compares whole items of the raw query, without percent-decoding: page=2 is found in
// "per_page=25&page=2" but not in "page=25".
QueryMatcher QueryHas(std::string name, std::string value) {
  return [item = name + "=" + value](std::string_view query) {
    while (!query.empty()) {
      const size_t amp = query.find('&');
      if (query.substr(0, amp) == item) return true;
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    return false;
  };
}

// The order of parameters counts here, and an empty string accepts only requests without query
// text.
QueryMatcher QueryIs(std::string query) {
  return [query = std::move(query)](std::string_view q) { return q == query; };
}

namespace {

// The part of a URL after its authority, without any fragment.
std::string_view AfterAuthority(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const size_t slash = url.find_first_of("/?#");
    url.remove_prefix(slash == std::string_view::npos ? url.size() : slash);
  }
  return url.substr(0, url.find('#'));
}

}  // namespace

std::string UrlPath(std::string_view url) {
  const std::string_view rest = AfterAuthority(url);
  return std::string(rest.substr(0, rest.find('?')));
}

std::string UrlQuery(std::string_view url) {
  const std::string_view rest = AfterAuthority(url);
  const size_t q = rest.find('?');
  return q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
}

FakeTransport::Stub& FakeTransport::Stub::Reply(
    int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  // The body is copied into each response, not moved, so one stub can answer many requests.
  handler_ = [status, body = std::move(body),
              headers = std::move(headers)](const api::HttpRequest&) -> Result<api::HttpResponse> {
    api::HttpResponse resp;
    resp.status = status;
    for (const auto& [name, value] : headers) resp.headers.Add(name, value);
    resp.body = body;
    return resp;
  };
  return *this;
}

FakeTransport::Stub& FakeTransport::Stub::Json(int status, std::string body) {
  return Reply(status, std::move(body), {{"Content-Type", "application/json"}});
}

FakeTransport::Stub& FakeTransport::Stub::Handle(Handler handler) {
  handler_ = std::move(handler);
  return *this;
}

// A used stub is passed over, so two such stubs for the same path answer in turn.
FakeTransport::Stub& FakeTransport::Stub::Once() {
  once_ = true;
  return *this;
}

FakeTransport::~FakeTransport() { Verify(); }

FakeTransport::Stub& FakeTransport::On(std::string method, std::string path, QueryMatcher query) {
  std::lock_guard lock(mu_);
  Stub& stub = stubs_.emplace_back();
  stub.method_ = std::move(method);
  stub.path_ = std::move(path);
  stub.query_ = std::move(query);
  stub.Reply(200);
  // A stub added after a Verify makes the next one check the whole list again.
  verified_ = false;
  return stub;
}

Result<api::HttpResponse> FakeTransport::RoundTrip(api::HttpRequest& request) {
  Seen seen{request.method,  request.url,     request.headers,     request.body.value_or(""),
            request.body_fd, request.timeout, request.redact_query};
  if (request.body_fd >= 0) {
    char buf[64 * 1024];
    for (off_t at = 0;;) {
      // Reading by offset starts at byte 0 and leaves the descriptor's own position alone.
      ssize_t n = ::pread(request.body_fd, buf, sizeof buf, at);
      if (n < 0) {
        return Error::Make<api::TransportError>(request.method, request.url,
                                                std::string("read: ") + std::strerror(errno),
                                                api::TransportError::Kind::kOther);
      }
      if (n == 0) break;
      seen.body.append(buf, static_cast<size_t>(n));
      at += n;
    }
    if (request.on_body_sent) request.on_body_sent(static_cast<int64_t>(seen.body.size()));
  }
  const std::string path = UrlPath(request.url);
  const std::string query = UrlQuery(request.url);
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the search, so Requests also shows requests that no stub fits.
    seen_.push_back(std::move(seen));
    for (Stub& stub : stubs_) {
      if (stub.method_ != request.method || stub.path_ != path) continue;
      if (stub.query_ && !stub.query_(query)) continue;
      if (stub.once_ && stub.uses_ > 0) continue;
      ++stub.uses_;
      // The copy runs after the lock is released, so a handler may itself call On or Requests.
      handler = stub.handler_;
      break;
    }
  }
  if (!handler) {
    ADD_FAILURE() << "no stub matches the request " << request.method << " " << request.url;
    return Error::Make<api::TransportError>(request.method, request.url,
                                            "no stub matches this request",
                                            api::TransportError::Kind::kOther);
  }
  Result<api::HttpResponse> resp = handler(request);
  if (!resp || !request.on_body || resp->body.empty()) return resp;
  // A sink takes the body in pieces, as a network would hand it over.
  api::BodySink sink = request.on_body(*resp);
  // An empty sink declines the pieces, and the body stays in the response.
  if (!sink) return resp;
  std::string body = std::move(resp->body);
  resp->body.clear();
  for (size_t i = 0; i < body.size(); i += 4096) {
    // 5000 bytes arrive as 4096 and then 904; an error from the sink ends the delivery and
    // replaces the response.
    if (Error err = sink(std::string_view(body).substr(i, 4096))) return err;
  }
  return resp;
}

std::vector<FakeTransport::Seen> FakeTransport::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void FakeTransport::Verify() {
  std::lock_guard lock(mu_);
  if (verified_) return;
  // Keeps the destructor from reporting the same stubs again after an explicit call.
  verified_ = true;
  for (const Stub& stub : stubs_) {
    if (stub.uses_ == 0) {
      ADD_FAILURE() << "stub never used: " << stub.method_ << " " << stub.path_
                    << (stub.query_ ? " (with a query matcher)" : "");
    }
  }
}

// The runtime shares ownership of the transport, so a caller that keeps its pointer can still add
// stubs, and the destructor's check waits for the last owner.
api::NimbaraCli ClientOver(std::shared_ptr<api::RoundTripper> transport, std::string host) {
  auto runtime =
      std::make_shared<api::Runtime>(std::move(host), api::kDefaultBasePath, api::DefaultSchemes());
  runtime->Transport = std::move(transport);
  runtime->byte_stream_fallback = true;
  return api::New(runtime);
}

}  // namespace ork::testing
