// Turning failed service calls into one user message, and the shared error
// vocabularies: ErrorCode, Reason, DetailedError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace ork::api {

/// The status of a failed call: Code() of a typed response, the code of an
/// APIError, else 0 (transport failures and every other error).
int GetErrorStatusCode(const ork::Error& err);

/// The one line a user sees for a failed call (always a new plain error).
/// Unexpected failures also write their cause as a log line on standard
/// error; with `timeoutHint` that line suggests --timeout instead.
ork::Error httpResponseError(const ork::Error& err, bool timeoutHint = false);

/// The I/O library's "closed pipe" error (a writer whose reader went away).
class ClosedPipeError : public ErrorValue {
 public:
  std::string Error() const override { return "io: read/write on closed pipe"; }
};

/// The service's error codes (values 0 to 12 are defined).
class ErrorCode {
 public:
  constexpr ErrorCode(int v = 0) : v_(v) {}      // NOLINT: a code is a number
  constexpr operator int() const { return v_; }  // NOLINT
  /// The name for 0 to 12, else "ErrorCode(<n>)".
  std::string String() const;
  bool IsAErrorCode() const { return v_ >= 0 && v_ <= 12; }
  /// The HTTP status the code stands for (500 for unknown codes).
  int HttpStatus() const;

 private:
  int v_;
};

/// A failure's kind and the HTTP status it stands for.
class Reason {
 public:
  Reason(std::string name, int status) : name_(std::move(name)), statusCode_(status) {}
  const std::string& Name() const { return name_; }
  int HttpStatusCode() const { return statusCode_; }

 private:
  std::string name_;
  int statusCode_;
};

/// A local validation failure whose text is a compact JSON object:
/// {"code":1,"details":["invalid project abc"],"reason":"Invalid argument"}.
class DetailedError : public ErrorValue {
 public:
  DetailedError(int status, ErrorCode code, std::vector<std::string> message, ork::Error err,
                api::Reason reason)
      : Status(status),
        Code(code),
        Message(std::move(message)),
        Err(std::move(err)),
        reason_(std::move(reason)) {}

  std::string Error() const override;
  int HttpStatusCode() const { return Status > 0 ? Status : Code.HttpStatus(); }
  const api::Reason& Reason() const { return reason_; }
  const ork::Error* Unwrap() const override { return Err ? &Err : nullptr; }

  int Status;
  ErrorCode Code;
  std::vector<std::string> Message;
  ork::Error Err;

 private:
  api::Reason reason_;
};

std::shared_ptr<DetailedError> NewDetailedError(ErrorCode code, std::vector<std::string> messages);
/// The same, as an error value.
ork::Error MakeDetailedError(ErrorCode code, std::vector<std::string> messages);

}  // namespace ork::api
