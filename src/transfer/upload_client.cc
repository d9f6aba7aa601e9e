/*
 * Sends a file's bytes to a signed URL in one PUT and turns the outcome into an Error value. A 200
 * gives the empty error. Another status gives a StorageAnswerError holding the capped body, the
 * URL's secret query texts and Retry-After, from which the full text or the one-line summary is
 * built on request.
 */
#include "transfer/upload_client.h"

#include <algorithm>
#include <string_view>

#include "util/printf.h"
#include "util/redacted_url.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// How much of an error answer's body is kept for the message; the rest is
// read and dropped, so a hostile storage cannot make us hold gigabytes.
constexpr size_t kMaxErrorBody = 64 * 1024;

// How much of the answer's first line the log line shows.
constexpr size_t kMaxSummaryChars = 200;

}  // namespace

std::string StorageAnswerError::Error() const {
  return "Error! " + api::StatusText(status_) + ": " + MultiLine(body_);
}

std::string StorageAnswerError::Summary() const {
  std::string_view rest = body_;
  std::string_view first;
  // For "\r\n \nDenied\r\nmore" the first two lines are blank and dropped, and the loop stops with
  // "Denied\r"; if every line is blank, `first` ends empty.
  while (!rest.empty()) {
    size_t end = std::min(rest.find('\n'), rest.size());
    first = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (first.find_first_not_of(" \t\r") != std::string_view::npos) break;
    first = {};
  }
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // Redaction comes before OneLine, because escaping or cutting first could leave part of a hidden
  // text that no longer matches.
  std::string line = RedactedTexts(std::string(first), hidden_);
  return StringPrintf("Storage answered %d %s: %s", status_,
                      std::string(api::ReasonPhrase(status_)).c_str(),
                      OneLine(line, kMaxSummaryChars).c_str());
}

HttpClient::HttpClient(std::shared_ptr<api::RoundTripper> client)
    : client_(client ? std::move(client) : api::NewCurlTransport()) {}

Error HttpClient::SignedUrlUploadRequest(const SourceFile& file, const std::string& url,
                                         const std::string& content_type,
                                         std::chrono::milliseconds timeout,
                                         const ProgressFunc& progress) {
  api::HttpRequest req;
  req.method = "PUT";
  req.url = url;
  req.headers.Set("Content-Type", content_type);
  req.headers.Set("User-Agent", api::LibraryUserAgent());
  req.body_fd = file.fd();
  req.redact_query = true;  // the signature in the query is a credential
  req.timeout = timeout;
  if (progress) req.on_body_sent = progress;
  std::string error_body;
  req.on_body = [&](const api::HttpResponse& head) -> api::BodySink {
    if (head.status == 200) return [](std::string_view) -> Error { return {}; };
    return [&](std::string_view chunk) -> Error {
      if (error_body.size() < kMaxErrorBody) {
        // With 65,530 bytes kept, a chunk of 100 adds only its first 6; later chunks are still
        // accepted, so the exchange can finish.
        error_body.append(chunk.substr(0, kMaxErrorBody - error_body.size()));
      }
      return {};
    };
  };
  auto res = client_->RoundTrip(req);
  // Without an answer the transport's own error is passed on, so a StorageAnswerError here means
  // that the storage did reply.
  if (!res) return res.error();
  if (res->status == 200) return {};
  return Error::Make<StorageAnswerError>(res->status, std::move(error_body), SecretQueryTexts(url),
                                         res->headers.Get("Retry-After"));
}

Client& DefaultClient() {
  static HttpClient client;
  return client;
}

}  // namespace ork::transfer
