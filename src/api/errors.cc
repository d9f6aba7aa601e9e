/*
 * Gives error codes their names and HTTP statuses, HTTP statuses their reasons, and failed calls
 * the message a user sees. The code table is indexed by the numeric value of ErrorCode and feeds
 * the name lookup, the status and the JSON text of DetailedError. httpResponseError tests an error
 * from the most specific case to the most general, and the first match decides the message, so the
 * order of its branches matters. The lookup maps are built on first use and shared from then on.
 */
#include "api/errors.h"

#include <cctype>

#include "api/client.h"
#include "api/json_value.h"
#include "util/build_info.h"
#include "util/log.h"
#include "util/terminal_text.h"

namespace ork::api {
namespace {

// A row has no number of its own: its position in kCodes is the code.
struct CodeRow {
  const char* name;
  int status;
};
// Row order is part of the meaning: code 5 is "Not found" because that is the sixth row. Inserting
// or moving a row renumbers those after it, and a row added at the end also needs the loop bound
// in ErrorCodeByName raised.
constexpr CodeRow kCodes[] = {
    {"OK", 200},
    {"Invalid argument", 400},
    {"Out of range", 416},
    {"Unauthenticated", 401},
    {"Permission denied", 403},
    {"Not found", 404},
    {"Already exists", 409},
    {"Unknown error", 500},
    {"Internal error", 500},
    {"Invalid operation", 405},
    {"Organization Activation is needed", 403},
    {"You have an entry specified, but the matching file has not been uploaded, or the file "
     "size, or md5 hash of what was uploaded does not match",
     500},
    {"too many requests", 500},
};

// Serves both as the text looked for among the service's details and as the message shown, so
// rewording it would stop the match.
constexpr const char* kPromoteOnly =
    "Error! You cannot perform this operation on a promotion only bucket.";

// The canonical lower-case hyphenated form of a UUID, or empty when `s` is not one.
std::string CanonicalUuid(std::string_view s) {
  // The prefix goes before the braces are looked at, so "urn:uuid:{...}" is accepted as well.
  if (s.substr(0, 9) == "urn:uuid:") s.remove_prefix(9);
  // 38 is the hyphenated form of 36 plus two braces; 32 bare digits in braces are refused.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::string hex;
  if (s.size() == 36) {
    for (size_t i = 0; i < s.size(); ++i) {
      bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both for a missing hyphen and for one in the wrong place.
      if (dash_pos != (s[i] == '-')) return "";
      if (!dash_pos) hex.push_back(s[i]);
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return "";
  }
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return "";
    // These count digits without hyphens, so 8, 12, 16 and 20 here match text positions 8, 13, 18
    // and 23 above.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i]))));
  }
  return out;
}

std::string DashboardUrl() {
  // Trailing slashes are dropped because the caller appends a path that begins with one.
  std::string url = build::kDashboardUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string ErrorCode::String() const {
  // The check guards the index; a number outside the table still prints, as in "ErrorCode(99)".
  if (IsAErrorCode()) return kCodes[v_].name;
  return "ErrorCode(" + std::to_string(v_) + ")";
}

int ErrorCode::HttpStatus() const { return IsAErrorCode() ? kCodes[v_].status : 500; }

const std::map<std::string, ErrorCode>& ErrorCodeByName() {
  static const std::map<std::string, ErrorCode> kMap = [] {
    std::map<std::string, ErrorCode> m;
    // The bound is the index of the last row in kCodes.
    for (int i = 0; i <= 12; ++i) m[kCodes[i].name] = ErrorCode(i);
    return m;
  }();
  return kMap;
}

bool Reason::EqualsAny(std::initializer_list<Reason> reasons) const {
  for (const auto& r : reasons) {
    if (r == *this) return true;
  }
  return false;
}

// Holds only the statuses listed, so a caller must allow for a status that has no entry.
const std::map<int, Reason>& httpStatusReason() {
  static const std::map<int, Reason> kMap = {
      {400, ReasonValidation},    {401, ReasonUnauthorized},     {403, ReasonForbidden},
      {404, ReasonNotFound},      {405, ReasonInvalidOperation}, {408, ReasonTimeout},
      {409, ReasonAlreadyExists}, {410, ReasonExpired},          {413, ReasonTooLarge},
      {416, ReasonEOF},           {422, ReasonInvalidData},      {429, ReasonThrottled},
      {500, ReasonGeneric},       {502, ReasonNotConnected},     {503, ReasonUnavailable},
  };
  return kMap;
}

const std::map<Reason, std::string>& StandardErrors() {
  static const std::map<Reason, std::string> kMap = {
      {ReasonGeneric,
       "An internal error has prevented the operation from completing successfully."},
      {ReasonForbidden,
       "Not authorized. User does not have correct permissions to perform this operation."},
      {ReasonInvalidArgument, "The information provided is not in the correct format."},
      {ReasonInvalidData, "The information provided is not in the correct format."},
      {ReasonNotFound, "The requested object was not found."},
      {ReasonUnauthorized, "Not authorized. The server does not recognize the client."},
      {ReasonValidation, "The information provided is not in the correct format."},
  };
  return kMap;
}

// Returns a reference into the static map, which stays valid; at() would throw if the generic
// entry were removed.
const std::string& GenericError() { return StandardErrors().at(ReasonGeneric); }

std::string DetailedError::Error() const {
  std::string out = "{\"code\":" + std::to_string(static_cast<int>(Code));
  std::string name = Code.String();
  // Details that merely open with the code's own name are left out, together with any messages
  // after it. Code 5 with the message "x" gives {"code":5,"details":["x"],"reason":"Not found"}.
  if (!Message.empty() && Message.front() != name) {
    out += ",\"details\":[";
    for (size_t i = 0; i < Message.size(); ++i) {
      if (i) out += ",";
      AppendJsonString(out, Message[i], true);
    }
    out += "]";
  }
  out += ",\"reason\":";
  AppendJsonString(out, name, true);
  return out + "}";
}

std::shared_ptr<DetailedError> NewDetailedError(ErrorCode code, std::vector<std::string> messages) {
  // The HTTP status travels in a Reason with an empty name, taken from the code's table row.
  return std::make_shared<DetailedError>(0, code, std::move(messages), ork::Error(),
                                         Reason("", code.HttpStatus()));
}

ork::Error MakeDetailedError(ErrorCode code, std::vector<std::string> messages) {
  return ork::Error(NewDetailedError(code, std::move(messages)));
}

// Returns 0 when the error carries neither type, which httpResponseError then treats as matching
// no status.
int GetErrorStatusCode(const ork::Error& err) {
  if (auto* r = err.As<ApiResponse>()) return r->Code();
  if (auto* a = err.As<ApiError>()) return a->code;
  return 0;
}

ork::Error httpResponseError(const ork::Error& err, bool timeoutHint) {
  int status = GetErrorStatusCode(err);
  // Points into `err`, so it is usable only while that error lives.
  const Httperror* body = nullptr;
  if (auto* r = err.As<HttpErrorResponse>()) body = &r->Payload;
  // Stands in when there is no body or no details, so the code below can test sizes without null
  // checks.
  const std::vector<std::string> no_details;
  const auto& details = body && body->Details ? *body->Details : no_details;

  // Must come before the general 401/403 branch, which would answer these cases with advice to log
  // in again. A 403 with another code, or without a body, falls through to it.
  if (status == 403 && body) {
    if (body->Code == 4) {
      for (const auto& d : details) {
        if (d == kPromoteOnly) return ork::Error::New(kPromoteOnly);
      }
      return ork::Error::New(
          "You do not have the correct permissions to perform this operation. Please contact an "
          "owner or manager of the project.");
    }
    if (body->Code == 10) {
      // The size is tested before indexing; the second detail becomes the organization and the
      // third the project in the address. If either is unusable, the message without an address is
      // given.
      std::string project = details.size() == 3 ? CanonicalUuid(details[2]) : "";
      if (details.size() == 3 && !details[1].empty() && !project.empty()) {
        return ork::Error::New("Please visit " + DashboardUrl() + "/organizations/" + details[1] +
                               "/projects/" + project +
                               "/cloud-nimbara/getting-started to setup Cloud Nimbara.");
      }
      return ork::Error::New(
          "Please visit Talven's Cloud Nimbara on the developer dashboard to setup access.");
    }
  }
  if (status == 401 || status == 403) {
    return ork::Error::New("Auth error! Please run 'auth login' to log in again.");
  }
  if (body) {
    // A single detail is preferred as the more exact text; with none or several, the reason is
    // used.
    std::string text = details.size() == 1 ? details.front() : body->Reason;
    // "invalid path param bucket" becomes "invalid bucket provided". The erase finds its text
    // because the condition contains it.
    if (text.find("invalid path param") != std::string::npos) {
      text.erase(text.find(" path param"), std::string(" path param").size());
      text += " provided";
    }
    // An answer without a message (an empty 500, a 414 from a proxy, a
    // redirect without a location) still says what happened.
    if (text.empty()) text = "the service answered " + StatusText(status) + " without a message";
    return ork::Error::New("Error! " + OneLine(text));
  }
  if (auto* refused = err.As<InvalidRequestError>()) {
    return ork::Error::New("Error! " + refused->Error());
  }
  // Not a time-out, whatever the hint: the service pointed somewhere the
  // client does not go.
  if (auto* refused = err.As<RefusedRedirectError>()) return ork::Error::New(refused->Error());
  // The cause goes with the message as a line for the log; whoever ends up
  // with the error reports it (ReportDiagnostics).
  std::string own = err.Text();
  // The error's own text goes along as a diagnostic line, while the message for the user stays
  // general.
  if (err.As<BadResponseError>()) {
    return ork::Error::Make<DiagnosedError>("Error! Bad response from server.",
                                            std::vector<std::string>{own});
  }
  // Same message as above, but without a diagnostic line.
  if (err.As<TextBodyError>()) {
    return ork::Error::New("Error! Bad response from server.");
  }
  // With the hint set, the time-out advice replaces the error's own text, except for a closed
  // pipe, which keeps its own.
  std::string cause =
      timeoutHint && !err.As<ClosedPipeError>()
          ? "Connection may have timed out. Try increasing the timeout with the --timeout flag."
          : OneLine(own);
  return ork::Error::Make<DiagnosedError>("Error! Something went wrong...",
                                          std::vector<std::string>{std::move(cause)});
}

}  // namespace ork::api
