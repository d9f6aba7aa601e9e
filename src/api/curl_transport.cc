// The one file that speaks libcurl. A CurlTransport keeps a pool of easy
// handles; each handle keeps its own live connections, so a request reuses a
// kept-alive connection of whichever idle handle it takes. A share object
// holds the DNS cache and TLS sessions of all handles. libcurl itself is
// loaded on the first request (see curl_loader.h), never at start-up.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/curl_loader.h"
#include "api/http.h"
#include "api/trace.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/terminal_text.h"

namespace ork::api {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string OpName(const std::string& method) {
  if (method.empty()) return method;
  std::string out = method.substr(0, 1);
  for (size_t i = 1; i < method.size(); ++i) {
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(method[i]))));
  }
  return out;
}

class CurlTransport : public RoundTripper {
 public:
  CurlTransport() = default;
  ~CurlTransport() override {
    if (!curl_) return;  // never used: nothing was loaded or made
    for (CURL* h : idle_) curl_->easy_cleanup(h);
    if (share_) curl_->share_cleanup(share_);
  }

  Result<HttpResponse> RoundTrip(HttpRequest& req) override;
  // One exchange; with `trace`, what the trace shows of it is noted there
  // (the header lines too with `headers`).
  Result<HttpResponse> Perform(HttpRequest& req, ExchangeTrace* trace, bool headers);
  void CloseIdleConnections() override {
    std::vector<CURL*> idle;
    {
      std::lock_guard<std::mutex> lock(pool_mu_);
      idle.swap(idle_);
    }
    for (CURL* h : idle) curl_->easy_cleanup(h);
  }

 private:
  // Loads libcurl and makes the share object on the first request; false
  // (with the reason in `*error`) when libcurl cannot be loaded.
  bool Ready(std::string* error) {
    std::call_once(ready_, [this] {
      const CurlApi* api = LoadCurl(&load_error_);
      if (!api) return;
      share_ = api->share_init();
      if (share_) {
        api->share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
        api->share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
        api->share_setopt(share_, CURLSHOPT_USERDATA, this);
        api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
      curl_ = api;
    });
    if (!curl_) *error = load_error_;
    return curl_ != nullptr;
  }

  static constexpr size_t kMaxIdle = 16;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlTransport*>(self)->LockFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlTransport*>(self)->LockFor(data).unlock();
  }
  std::mutex& LockFor(curl_lock_data data) {
    return data == CURL_LOCK_DATA_DNS           ? dns_mu_
           : data == CURL_LOCK_DATA_SSL_SESSION ? ssl_mu_
                                                : share_mu_;
  }

  CURL* Acquire() {
    {
      std::lock_guard<std::mutex> lock(pool_mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_->easy_init();
  }
  void Release(CURL* h) {
    {
      std::lock_guard<std::mutex> lock(pool_mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    curl_->easy_cleanup(h);
  }

  std::once_flag ready_;
  const CurlApi* curl_ = nullptr;  // set once by Ready()
  std::string load_error_;
  CURLSH* share_ = nullptr;
  std::mutex dns_mu_, ssl_mu_, share_mu_, pool_mu_;
  std::vector<CURL*> idle_;
};

// The Content-Length of a response, or 0 when it has none or it is not a number.
uint64_t DeclaredLength(const HttpHeaders& headers) {
  std::string v = headers.Get("Content-Length");
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::string TooLarge() {
  return "response body larger than " + std::to_string(kMaxBufferedBody >> 20) + " MiB";
}

// The scheme and host of a redirect the exchange refused to follow, or
// empty: its last answer is a redirect whose target has a scheme other than
// http and https. libcurl names the target only when it does not follow
// redirects itself, so the answer's Location is the fallback.
std::string RefusedRedirectTarget(const HttpResponse& last, const std::string& redirect_url) {
  if (last.status < 300 || last.status > 399) return "";
  std::string shown = SchemeAndHost(redirect_url.empty() ? last.headers.Get("Location")
                                                         : std::string_view(redirect_url));
  if (shown.empty() || shown.starts_with("http:") || shown.starts_with("https:")) return "";
  return shown;
}

// State of one exchange, seen by the callbacks.
struct Exchange {
  HttpRequest* req;
  HttpResponse resp;
  CURL* handle;
  const CurlApi* curl;
  bool body_started = false;
  BodySink sink;
  ork::Error sink_error;
  std::string body_error;          // why a body kept in memory was refused
  int upload_fd = -1;              // the body's file (borrowed)
  int64_t upload_at = 0;           // next byte of it to send
  int64_t upload_read = 0;         // bytes of it read, over every time it was sent
  ExchangeTrace* trace = nullptr;  // header lines go here when traced

  // libcurl's account of the exchange (only asked for when it is traced):
  // header blocks sent, header lines received, and the note naming a proxy
  // taken from the environment.
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view text(data, size);
    auto add = [x](std::string_view mark, std::string_view line) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      if (!line.empty()) x->trace->headers.push_back(std::string(mark) + std::string(line));
    };
    if (type == CURLINFO_HEADER_OUT) {
      while (!text.empty()) {
        size_t end = text.find('\n');
        add("> ", text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      }
    } else if (type == CURLINFO_HEADER_IN) {
      add("< ", text);
    } else if (type == CURLINFO_TEXT && text.starts_with("Uses proxy env variable")) {
      add("* ", text);
    }
    return 0;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a redirect or an interim 1xx): start afresh.
      x->resp.headers = HttpHeaders();
      size_t sp = line.find(' ');
      x->resp.status =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      x->resp.headers.Add(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (!x->body_started) {
      x->body_started = true;
      long code = 0;
      x->curl->easy_getinfo(x->handle, CURLINFO_RESPONSE_CODE, &code);
      x->resp.status = static_cast<int>(code);
      if (x->req->on_body) x->sink = x->req->on_body(x->resp);
    }
    std::string_view chunk(data, size * n);
    if (x->sink) {
      if (ork::Error err = x->sink(chunk)) {
        x->sink_error = err;
        return 0;  // aborts the transfer
      }
      return size * n;
    }
    // A body kept in memory is bounded; content that may be large goes to a
    // sink instead. A declared length past the bound ends it at once.
    if (x->resp.body.empty()) {
      uint64_t declared = DeclaredLength(x->resp.headers);
      if (declared > kMaxBufferedBody) {
        x->body_error = TooLarge();
        return 0;
      }
      // Room for all of it at once: growing by doubling would briefly hold
      // the body twice.
      x->resp.body.reserve(static_cast<size_t>(declared));
    }
    if (chunk.size() > kMaxBufferedBody - x->resp.body.size()) {
      x->body_error = TooLarge();
      return 0;
    }
    x->resp.body.append(chunk);
    return size * n;
  }

  static size_t OnRead(char* buf, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const ssize_t got = ReadAt(x->upload_fd, buf, size * n, x->upload_at);
    if (got < 0) return CURL_READFUNC_ABORT;
    x->upload_at += got;
    x->upload_read += got;
    if (got > 0 && x->req->on_body_sent) x->req->on_body_sent(static_cast<int64_t>(got));
    return static_cast<size_t>(got);
  }

  // A body sent again (after a redirect) starts over from where libcurl asks.
  static int OnSeek(void* self, curl_off_t offset, int origin) {
    auto* x = static_cast<Exchange*>(self);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    x->upload_at = static_cast<int64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(self);
    return x->req->context && x->req->context->Done() ? 1 : 0;
  }
};

// How a context's error ends an exchange: a deadline is a time-out, anything
// else (cancelling, or an error of another kind) a cancellation.
TransportError::Kind ContextKind(const ork::Error& err) {
  auto* ce = err.As<ContextError>();
  return ce && ce->DeadlineExceeded() ? TransportError::Kind::kTimeout
                                      : TransportError::Kind::kCanceled;
}

Result<HttpResponse> CurlTransport::RoundTrip(HttpRequest& req) {
  const TraceMode mode = CurrentTraceMode();
  if (!mode.api) return Perform(req, nullptr, false);
  ExchangeTrace trace;
  trace.method = req.method;
  trace.url = req.url;
  trace.signed_url = req.redact_query;
  const auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> res = Perform(req, &trace, mode.headers);
  trace.duration = std::chrono::steady_clock::now() - start;
  if (res) {
    trace.status = res->status;
  } else {
    auto* transport = res.error().As<TransportError>();
    trace.failure = transport ? transport->cause() : res.error().Text();
  }
  LogLine(FormatTrace(trace, mode.headers));
  return res;
}

Result<HttpResponse> CurlTransport::Perform(HttpRequest& req, ExchangeTrace* trace, bool headers) {
  auto fail = [&](std::string cause, TransportError::Kind kind) -> ork::Error {
    std::string url = req.url;
    if (req.redact_query && url.find('?') != std::string::npos)
      url = url.substr(0, url.find('?')) + "?...";
    return ork::Error::Make<TransportError>(OpName(req.method), url, std::move(cause), kind);
  };
  if (req.context) {
    if (ork::Error err = req.context->Err()) {
      return fail(err.Text(), ContextKind(err));
    }
  }
  std::string load_error;
  if (!Ready(&load_error)) return fail(load_error, TransportError::Kind::kOther);
  const CurlApi& curl = *curl_;
  Exchange x;
  x.req = &req;
  x.curl = curl_;
  x.handle = Acquire();
  CURL* h = x.handle;
  if (!h) return fail("cannot create a transfer handle", TransportError::Kind::kOther);
  curl.easy_reset(h);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_SHARE, share_);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // libcurl sends a request again by itself when the kept-alive connection
  // it reused was closed before any answer; never one that is not safe to
  // send twice.
  if (req.send_once) curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  // Authorization is never carried to another host on a redirect.
  curl.easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl.easy_setopt(h, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl.easy_setopt(h, CURLOPT_CAPATH, d);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &x);
  if (trace && headers) {
    x.trace = trace;
    curl.easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Exchange::OnDebug);
    curl.easy_setopt(h, CURLOPT_DEBUGDATA, &x);
    curl.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  // Time limits: the request's own, and the context's deadline.
  auto limit = req.timeout;
  if (req.context) {
    if (auto dl = req.context->Deadline()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
      if (left.count() < 1) left = std::chrono::milliseconds(1);
      if (limit.count() == 0 || left < limit) limit = left;
    }
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  }
  if (limit.count() > 0) curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));

  const std::string& m = req.method;
  if (req.body_fd >= 0) {
    x.upload_fd = req.body_fd;
    curl.easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl.easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    curl.easy_setopt(h, CURLOPT_READFUNCTION, &Exchange::OnRead);
    curl.easy_setopt(h, CURLOPT_READDATA, &x);
    curl.easy_setopt(h, CURLOPT_SEEKFUNCTION, &Exchange::OnSeek);
    curl.easy_setopt(h, CURLOPT_SEEKDATA, &x);
    // No declared length: the body is what the file holds when it is read.
    req.headers.Set("Transfer-Encoding", "chunked");
    if (m != "PUT") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // The body stays in `req` until the transfer ends.
    const char* data = req.body ? req.body->data() : "";
    size_t size = req.body ? req.body->size() : 0;
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, data);
    if (m != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_slist* list = nullptr;
  bool has_accept = false;
  for (const auto& [name, value] : req.headers.All()) {
    has_accept = has_accept || EqualFold(name, "Accept");
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl.slist_append(list, line.c_str());
  }
  if (!has_accept) list = curl.slist_append(list, "Accept:");  // no implicit "*/*"
  list = curl.slist_append(list, "Expect:");
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl.easy_perform(h);
  long code = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (trace) {
    curl_off_t sent = 0;
    curl_off_t received = 0;
    curl.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl.easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
    // A streamed body's count is the file's bytes, not the chunked coding's.
    trace->sent = req.body_fd >= 0 ? x.upload_read : static_cast<int64_t>(sent);
    trace->received = static_cast<int64_t>(received);
    trace->status = static_cast<int>(code);
  }
  std::string redirect_url;
  if (rc != CURLE_OK) {
    char* url = nullptr;
    if (curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url) redirect_url = url;
  }
  curl.slist_free_all(list);
  // Keep the handle (and its live connections) for the next request; a
  // transfer that failed half-way leaves no reusable connection behind.
  Release(h);

  if (rc != CURLE_OK) {
    if (x.sink_error) return x.sink_error;
    if (!x.body_error.empty()) return fail(x.body_error, TransportError::Kind::kOther);
    if (req.context && req.context->Done()) {
      ork::Error err = req.context->Err();
      return fail(err.Text(), ContextKind(err));
    }
    if (std::string refused = RefusedRedirectTarget(x.resp, redirect_url); !refused.empty()) {
      return ork::Error::Make<RefusedRedirectError>(std::move(refused));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return fail("context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                  TransportError::Kind::kTimeout);
    }
    std::string cause = curl.easy_strerror(rc);
    if (errbuf[0]) cause += std::string(": ") + errbuf;
    const bool no_answer = code == 0 && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_GOT_NOTHING ||
                                         rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR);
    return fail(cause, no_answer ? TransportError::Kind::kNoAnswer : TransportError::Kind::kOther);
  }
  x.resp.status = static_cast<int>(code);
  return std::move(x.resp);
}

}  // namespace

std::string HttpHeaders::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool HttpHeaders::Has(std::string_view name) const {
  for (const auto& kv : fields_) {
    if (EqualFold(kv.first, name)) return true;
  }
  return false;
}

void HttpHeaders::Set(std::string name, std::string value) {
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::string TransportError::Error() const { return method_ + " \"" + url_ + "\": " + cause_; }

std::string RefusedRedirectError::Error() const {
  return "Error! Refused redirect to " + OneLine(target_);
}

std::string SchemeAndHost(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return "";
  }
  std::string out;
  for (char c : url.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return "";
    out.push_back(static_cast<char>(std::tolower(u)));
  }
  out.push_back(':');
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information: a credential
  }
  return out + "//" + std::string(authority);
}

std::shared_ptr<RoundTripper> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

std::shared_ptr<RoundTripper> DefaultHttpTransport() {
  static const std::shared_ptr<RoundTripper> transport = NewCurlTransport();
  return transport;
}

std::string LibraryUserAgent() {
  // The version of the libcurl headers built against: the program composes
  // its User-Agent at start-up, and asking the library would load it (and
  // its whole dependency chain) for commands that never speak HTTP. Debian
  // ships the headers and the library from one source package.
  return "curl/" LIBCURL_VERSION;
}

Result<HttpResponse> HttpGet(const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = timeout;
  req.headers.Set("User-Agent", LibraryUserAgent());
  return DefaultHttpTransport()->RoundTrip(req);
}

Result<HttpResponse> addUserAgent::RoundTrip(HttpRequest& request) {
  request.headers.Set("User-Agent", Agent);
  return inner->RoundTrip(request);
}

Result<HttpResponse> addAdditionalHeaders::RoundTrip(HttpRequest& request) {
  if (Header) {
    for (const auto& [name, values] : *Header) {
      if (!values.empty()) request.headers.Set(name, values.front());
    }
  }
  return inner->RoundTrip(request);
}

}  // namespace ork::api
