#include "transfer/upload_client.h"

#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// How much of an error answer's body is kept for the message; the rest is
// read and dropped, so a hostile storage cannot make us hold gigabytes.
constexpr size_t kMaxErrorBody = 64 * 1024;

}  // namespace

HttpClient::HttpClient(std::shared_ptr<api::RoundTripper> client)
    : client_(client ? std::move(client) : api::NewCurlTransport()) {}

Error HttpClient::SignedUrlUploadRequest(const SourceFile& file, const std::string& url,
                                         const std::string& content_type,
                                         const ProgressFunc& progress) {
  api::HttpRequest req;
  req.method = "PUT";
  req.url = url;
  req.headers.Set("Content-Type", content_type);
  req.headers.Set("User-Agent", api::LibraryUserAgent());
  req.body_fd = file.fd();
  req.redact_query = true;  // the signature in the query is a credential
  req.timeout = Timeout();
  if (progress) req.on_body_sent = progress;
  std::string error_body;
  req.on_body = [&](const api::HttpResponse& head) -> api::BodySink {
    if (head.status == 200) return [](std::string_view) -> Error { return {}; };
    return [&](std::string_view chunk) -> Error {
      if (error_body.size() < kMaxErrorBody) {
        error_body.append(chunk.substr(0, kMaxErrorBody - error_body.size()));
      }
      return {};
    };
  };
  auto res = client_->RoundTrip(req);
  if (!res) return res.error();
  if (res->status == 200) return {};
  return Error::New("Error! " + api::StatusText(res->status) + ": " + MultiLine(error_body));
}

Client& DefaultClient() {
  static HttpClient client;
  return client;
}

}  // namespace ork::transfer
