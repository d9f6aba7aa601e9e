// The service's error answers: an HTTP status plus the JSON error body
// {"code":N,"details":[...],"reason":"..."}.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace ork::devserver {

/// Error codes of the error body.
enum ErrorCode {
  kInvalidArgument = 1,
  kOutOfRange = 2,
  kUnauthenticated = 3,
  kPermissionDenied = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kUnknownError = 7,
  kInternalError = 8,
  kInvalidOperation = 9,
  kIncompleteUpload = 11,
};

/// The name of an error code ("Not found", ...), used as the body's reason.
const char* ErrorCodeName(int code);

class ApiError : public ork::ErrorValue {
 public:
  ApiError(int status, int code, std::vector<std::string> details)
      : status_(status), code_(code), details_(std::move(details)) {}
  std::string Error() const override { return Body(); }
  /// The JSON error body.
  std::string Body() const;
  int status() const { return status_; }
  int code() const { return code_; }
  const std::vector<std::string>& details() const { return details_; }

 private:
  int status_;
  int code_;
  std::vector<std::string> details_;
};

/// An error answer with one detail.
ork::Error ApiFail(int status, int code, std::string detail);
/// An error answer with several details.
ork::Error ApiFail(int status, int code, std::vector<std::string> details);

/// Shorthands for the common answers.
inline ork::Error BadRequest(std::string detail) {
  return ApiFail(400, kInvalidArgument, std::move(detail));
}
inline ork::Error NotFound(std::string detail) {
  return ApiFail(404, kNotFound, std::move(detail));
}
inline ork::Error Internal(std::string detail) {
  return ApiFail(500, kInternalError, std::move(detail));
}

/// The ApiError behind any error; a plain error counts as a 500.
ApiError AsApiError(const ork::Error& err);

}  // namespace ork::devserver
