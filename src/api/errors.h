// Turning failed service calls into one user message, and the shared error
// vocabularies: ErrorCode, Reason, DetailedError.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace ork::api {

/// The status of a failed call: Code() of a typed response, the code of an
/// ApiError, else 0 (transport failures and every other error).
int GetErrorStatusCode(const ork::Error& err);

/// The one line a user sees for a failed call. Unexpected failures come
/// back as a DiagnosedError (util/log.h) that keeps their cause as a line of
/// its own, which the shell logs on standard error before the text; with
/// `timeoutHint` that line suggests --timeout instead. Nothing is logged
/// here.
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
/// Name → code for the 13 defined codes.
const std::map<std::string, ErrorCode>& ErrorCodeByName();

/// A failure's kind and the HTTP status it stands for.
class Reason {
 public:
  Reason(std::string name, int status) : name_(std::move(name)), status_code_(status) {}
  const std::string& Name() const { return name_; }
  int HttpStatusCode() const { return status_code_; }
  /// True when one of `reasons` has the same name and status.
  bool EqualsAny(std::initializer_list<Reason> reasons) const;
  bool operator==(const Reason& o) const = default;
  auto operator<=>(const Reason& o) const = default;

 private:
  std::string name_;
  int status_code_;
};

inline const Reason ReasonGeneric{"unknown error", 500};
inline const Reason ReasonEOF{"EOF", 416};
inline const Reason ReasonAlreadyExists{"already exists", 409};
inline const Reason ReasonCacheMiss{"cache miss", 404};
inline const Reason ReasonExpired{"expired", 410};
inline const Reason ReasonForbidden{"forbidden", 403};
inline const Reason ReasonInvalidArgument{"invalid argument", 422};
inline const Reason ReasonInvalidConfiguration{"invalid configuration", 422};
inline const Reason ReasonInvalidData{"invalid data", 422};
inline const Reason ReasonInvalidOperation{"invalid operation", 405};
inline const Reason ReasonNotConnected{"not connected", 504};
inline const Reason ReasonNotFound{"not found", 404};
inline const Reason ReasonThrottled{"throttled", 429};
inline const Reason ReasonTimeout{"timeout", 408};
inline const Reason ReasonTooLarge{"too large", 413};
inline const Reason ReasonUnavailable{"unavailable", 503};
inline const Reason ReasonUnauthorized{"unauthorized", 401};
inline const Reason ReasonValidation{"validation", 400};

/// HTTP status → reason.
const std::map<int, Reason>& httpStatusReason();
/// Reason → user text.
const std::map<Reason, std::string>& StandardErrors();
/// The user text of ReasonGeneric.
const std::string& GenericError();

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
