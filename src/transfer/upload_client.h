// The upload client: the one exchange with the storage behind the service,
// a PUT of a file's bytes to the signed URL the service handed out. It is
// separate from the API client: no API credentials, no User-Agent of ours,
// proxies from the environment. Its transport is replaceable for tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/http.h"
#include "transfer/source_file.h"
#include "util/error.h"

namespace ork::transfer {

/// Called with the number of bytes just sent or received.
using ProgressFunc = std::function<void(int64_t)>;

/// The storage answered an upload with a status other than 200. Its text is
/// "Error! <status text>: <body>"; the body is the answer's first 64 KiB.
class StorageAnswerError : public ErrorValue {
 public:
  /// `hidden`: texts (the signed URL's query and its values) that the
  /// summary never shows, should the storage echo them.
  StorageAnswerError(int status, std::string body, std::vector<std::string> hidden = {},
                     std::string retry_after = "")
      : status_(status),
        body_(std::move(body)),
        hidden_(std::move(hidden)),
        retry_after_(std::move(retry_after)) {}
  std::string Error() const override;
  int status() const { return status_; }
  const std::string& body() const { return body_; }
  /// The answer's Retry-After header (empty when it had none).
  const std::string& retry_after() const { return retry_after_; }
  /// One log line: "Storage answered <code> <reason>: <first line>", the
  /// line (the first that is not blank) escaped and cut to 200 characters,
  /// with every hidden text in it replaced by "REDACTED".
  std::string Summary() const;

 private:
  int status_;
  std::string body_;
  std::vector<std::string> hidden_;
  std::string retry_after_;
};

class Client {
 public:
  virtual ~Client() = default;
  /// PUTs the content of `file`, from its first byte, to `url` with the
  /// given Content-Type, within `timeout` for the whole request
  /// (connection, body, answer; zero: no limit). Only a 200 answer is
  /// success; any other is a StorageAnswerError.
  virtual Error SignedUrlUploadRequest(const SourceFile& file, const std::string& url,
                                       const std::string& content_type,
                                       std::chrono::milliseconds timeout,
                                       const ProgressFunc& progress = nullptr) = 0;
};

class HttpClient final : public Client {
 public:
  /// Over `client`, or a libcurl transport of its own when null.
  explicit HttpClient(std::shared_ptr<api::RoundTripper> client = nullptr);
  Error SignedUrlUploadRequest(const SourceFile& file, const std::string& url,
                               const std::string& content_type, std::chrono::milliseconds timeout,
                               const ProgressFunc& progress = nullptr) override;

 private:
  std::shared_ptr<api::RoundTripper> client_;
};

/// The process-wide upload client (made on first use). It holds no
/// settings: each call brings its own time limit.
Client& DefaultClient();

}  // namespace ork::transfer
