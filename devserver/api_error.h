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
  ApiError(std::vector<std::string> details, int status, int code)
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
ork::Error ApiFail(std::string detail, int status, int code);
/// An error answer with several details.
ork::Error ApiFail(std::vector<std::string> details, int status, int code);

/// Shorthands for the common answers.
inline ork::Error BadRequest(std::string detail) {
  return ApiFail(std::move(detail), 400, kInvalidArgument);
}
inline ork::Error NotFound(std::string detail) {
  return ApiFail(std::move(detail), 404, kNotFound);
}
inline ork::Error Internal(std::string detail) {
  return ApiFail(std::move(detail), 500, kInternalError);
}

/// The ApiError behind any error; a plain error counts as a 500.
ApiError AsApiError(const ork::Error& err);

}  // namespace ork::devserver
