/*
 * Turns failures into the service's JSON error answers. Both ApiFail overloads end in one ApiError
 * wrapped in an ork::Error, which handlers return, and AsApiError recovers it when the answer is
 * written. An error of another kind becomes a 500 that carries its text as the only detail.
 */
#include "api_error.h"

#include <iterator>
#include <nlohmann/json.hpp>

namespace ork::devserver {

const char* ErrorCodeName(int code) {
  // One text written on two lines: named on its own, so that the list
  // below plainly holds one text per code.
  static constexpr const char* kNotUploaded =
      "You have an entry specified, but the matching file has not been uploaded, or the file "
      "size, or md5 hash of what was uploaded does not match";
  // Indexed by the code itself, so order matters: 5 gives "Not found", 11 gives kNotUploaded.
  static const char* const kNames[] = {
      "OK",
      "Invalid argument",
      "Out of range",
      "Unauthenticated",
      "Permission denied",
      "Not found",
      "Already exists",
      "Unknown error",
      "Internal error",
      "Invalid operation",
      "Organization Activation is needed",
      kNotUploaded,
      "too many requests",
  };
  static_assert(std::size(kNames) == 13);
  return code >= 0 && static_cast<size_t>(code) < std::size(kNames) ? kNames[code]
                                                                    : "Unknown error";
}

std::string ApiError::Body() const {
  nlohmann::ordered_json j;
  j["code"] = code_;
  j["details"] = details_;
  j["reason"] = ErrorCodeName(code_);
  // The replace handler substitutes invalid UTF-8 in a detail; the default one would throw while
  // an error is being reported.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ork::Error ApiFail(std::string detail, int status, int code) {
  return ApiFail(std::vector<std::string>{std::move(detail)}, status, code);
}

ork::Error ApiFail(std::vector<std::string> details, int status, int code) {
  return ork::Error::Make<ApiError>(std::move(details), status, code);
}

ApiError AsApiError(const ork::Error& err) {
  if (auto* api = err.As<ApiError>()) return *api;
  return ApiError({err.Text()}, 500, kInternalError);
}

}  // namespace ork::devserver
