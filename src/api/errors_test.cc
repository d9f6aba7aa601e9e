/*
 * Checks how failed service calls become the one line a user sees, and how codes, reasons and
 * detailed errors print and map to statuses. Typed and Body build service answers, and a table
 * sends them, with other kinds of error, through httpResponseError. Each result is then reported
 * while a log sink collects lines, so a row fixes both the user's text and the separate
 * diagnostic. The second test needs no calls or sink and probes the value types directly.
 */
#include "api/errors.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "api/http.h"
#include "util/build_info.h"
#include "util/log.h"

namespace ork::api {
namespace {

// Wraps a response of type T with the given status as an error. A body is attached only when T
// derives from HttpErrorResponse; for another T it is ignored.
template <class T>
Error Typed(int code, std::optional<Httperror> body = std::nullopt) {
  auto r = std::make_shared<T>();
  r->SetCode(code);
  // The choice is made at compile time: for a T without Payload the assignment is never
  // instantiated, so the helper still compiles.
  if constexpr (std::is_base_of_v<HttpErrorResponse, T>) {
    if (body) r->Payload = *body;
  }
  return Error(std::shared_ptr<const ErrorValue>(r));
}

// The code here is the service's own error code inside the body, separate from the HTTP status
// given to Typed: status 403 appears below with body codes 4, 7 and 10.
Httperror Body(int code, std::vector<std::string> details, std::string reason = "") {
  Httperror h;
  h.Code = code;
  h.Details = std::move(details);
  h.Reason = std::move(reason);
  return h;
}

TEST(ErrorsTest, HttpResponseErrorTranslation) {
  // Used both as the second detail of a body and as the expected text, so it must come back
  // unchanged, with no second "Error! " in front.
  const std::string promo = "Error! You cannot perform this operation on a promotion only bucket.";
  const std::string dash = build::kDashboardUrl;
  auto transport =
      Error::Make<TransportError>("Get", "https://h/api/v1/users/me/", "Could not resolve host: h",
                                  TransportError::Kind::kOther);
  // A success status can still arrive as an error. It gets the general text and a log line, like a
  // transport failure, yet its status stays readable as 201.
  auto default_2xx = Error::Make<ApiError>(
      "unexpected success response: content available as default response in error",
      std::make_shared<GetBadgeEnvDefault>(), 201);
  // With the hint set, this line replaces the transport's cause in the log; the user's text is the
  // same either way.
  const std::string timeout_line =
      "Connection may have timed out. Try increasing the timeout with the --timeout flag.";
  struct Case {
    const char* name;
    Error err;
    bool hint;
    std::string want;
    std::string log;  // expected log line, empty for none
  };
  // Rows fix which text wins: a single detail is shown itself, two fall back to the reason, and
  // 403 depends on the body's code. For code 10, the second detail is the organisation and the
  // third the project: 32 upper-case hex digits come out in lower case, dashed 8-4-4-4-12. An
  // empty organisation or a project that is no UUID gives the general dashboard text. A closed
  // pipe logs its own text even with the hint set.
  const Case cases[] = {
      {"one detail wins", Typed<GetBucketNotFound>(404, Body(0, {"bucket not found"}, "not found")),
       false, "Error! bucket not found", ""},
      {"two details: the reason", Typed<GetBucketNotFound>(404, Body(0, {"a", "b"}, "not found")),
       false, "Error! not found", ""},
      {"invalid path param",
       Typed<GetBucketBadRequest>(400, Body(1, {"invalid path param bucketid"})), false,
       "Error! invalid bucketid provided", ""},
      {"403 code 4 promotion-only", Typed<GetBucketDefault>(403, Body(4, {"x", promo})), false,
       promo, ""},
      {"403 code 4 otherwise", Typed<GetBucketDefault>(403, Body(4, {})), false,
       "You do not have the correct permissions to perform this operation. Please contact an owner "
       "or manager of the project.",
       ""},
      {"403 code 10 with organisation and project",
       Typed<GetBucketDefault>(403, Body(10, {"x", "org1", "0123456789ABCDEF0123456789ABCDEF"})),
       false,
       "Please visit " + dash +
           "/organizations/org1/projects/01234567-89ab-cdef-0123-456789abcdef/cloud-nimbara/"
           "getting-started to setup Cloud Nimbara.",
       ""},
      {"403 code 10 empty organisation",
       Typed<GetBucketDefault>(403, Body(10, {"x", "", "01234567-89ab-cdef-0123-456789abcdef"})),
       false, "Please visit Talven's Cloud Nimbara on the developer dashboard to setup access.",
       ""},
      {"403 code 10 no uuid", Typed<GetBucketDefault>(403, Body(10, {"x", "o", "nope"})), false,
       "Please visit Talven's Cloud Nimbara on the developer dashboard to setup access.", ""},
      {"403 other code", Typed<GetBucketDefault>(403, Body(7, {})), false,
       "Auth error! Please run 'auth login' to log in again.", ""},
      {"401 typed", Typed<GetUserInfoDefault>(401), false,
       "Auth error! Please run 'auth login' to log in again.", ""},
      {"401 without body", Error::Make<ApiError>("x", nullptr, 401), false,
       "Auth error! Please run 'auth login' to log in again.", ""},
      {"text body", Error::Make<TextBodyError>("*models.record"), false,
       "Error! Bad response from server.", ""},
      {"transport failure", transport, false, "Error! Something went wrong...", transport.Text()},
      {"transport failure with hint", transport, true, "Error! Something went wrong...",
       timeout_line},
      {"closed pipe with hint", Error::Make<ClosedPipeError>(), true,
       "Error! Something went wrong...", "io: read/write on closed pipe"},
      {"2xx default", default_2xx, false, "Error! Something went wrong...", default_2xx.Text()},
      {"refused redirect, hint or not", Error::Make<RefusedRedirectError>("ftp://files.example"),
       true, "Error! Refused redirect to ftp://files.example", ""},
  };
  for (const auto& c : cases) {
    // Translating prints nothing; the cause travels with the error and is
    // logged once, when it is reported.
    std::vector<std::string> logged;
    SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
    Error got = httpResponseError(c.err, c.hint);
    EXPECT_TRUE(logged.empty()) << c.name;
    ReportDiagnostics(got);
    // Reports the same failure again under a prefix. The single line expected below shows that a
    // cause already logged is not logged again through a wrapper.
    ReportDiagnostics(Wrap(got, "path: "));
    // The sink refers to the local vector, so it is removed before the vector dies, and before
    // ASSERT_TRUE, which leaves the test at once on failure.
    SetLogSink(nullptr);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got.Text(), c.want) << c.name;
    // The user's error must not expose its cause through Unwrap, although ReportDiagnostics can
    // still log it.
    EXPECT_EQ(got.Value()->Unwrap(), nullptr) << c.name;
    if (c.log.empty()) {
      EXPECT_TRUE(logged.empty()) << c.name;
    } else {
      // Comparing whole vectors checks the number of lines as well as the text.
      EXPECT_EQ(logged, std::vector<std::string>{c.log}) << c.name;
    }
  }
  EXPECT_EQ(GetErrorStatusCode(transport), 0);
  EXPECT_EQ(GetErrorStatusCode(default_2xx), 201);
  // No body was given, so the 404 comes from the response's own code.
  EXPECT_EQ(GetErrorStatusCode(Typed<GetBucketNotFound>(404)), 404);
}

TEST(ErrorsTest, CodesReasonsAndDetailedErrors) {
  EXPECT_EQ(ErrorCode(5).String(), "Not found");
  EXPECT_EQ(ErrorCode(13).String(), "ErrorCode(13)");
  EXPECT_EQ(ErrorCode(-1).String(), "ErrorCode(-1)");
  EXPECT_TRUE(ErrorCode(12).IsAErrorCode());
  EXPECT_FALSE(ErrorCode(13).IsAErrorCode());
  EXPECT_EQ(ErrorCodeByName().size(), 13u);
  EXPECT_EQ(ErrorCodeByName().at("too many requests"), 12);

  // The two directions are not inverses: status 502 maps to a reason that itself stands for 504.
  EXPECT_EQ(httpStatusReason().at(502), ReasonNotConnected);
  EXPECT_EQ(ReasonNotConnected.HttpStatusCode(), 504);
  // Reasons compare by value, so a freshly built one matches the shared constant, while the same
  // name with status 410 does not. An empty list matches nothing.
  EXPECT_TRUE(ReasonNotFound.EqualsAny({ReasonGeneric, Reason("not found", 404)}));
  EXPECT_FALSE(ReasonNotFound.EqualsAny({Reason("not found", 410)}));
  EXPECT_FALSE(ReasonNotFound.EqualsAny({}));
  EXPECT_EQ(StandardErrors().count(Reason("not found", 410)), 0u);
  EXPECT_EQ(GenericError(),
            "An internal error has prevented the operation from completing successfully.");

  EXPECT_EQ(NewDetailedError(1, {"invalid project abc"})->Error(),
            R"({"code":1,"details":["invalid project abc"],"reason":"Invalid argument"})");
  // A message equal to the code's own name adds nothing, so it is dropped, and the "details" field
  // goes with it.
  EXPECT_EQ(NewDetailedError(1, {"Invalid argument"})->Error(),
            R"({"code":1,"reason":"Invalid argument"})");
  EXPECT_EQ(NewDetailedError(5, {})->Error(), R"({"code":5,"reason":"Not found"})");
  EXPECT_EQ(NewDetailedError(1, {"a<b"})->Error(),
            R"({"code":1,"details":["a\u003cb"],"reason":"Invalid argument"})");
  auto d = NewDetailedError(6, {"x"});
  EXPECT_EQ(d->HttpStatusCode(), 409);
  EXPECT_EQ(d->Reason().HttpStatusCode(), 409);
  // Code 6 still yields status 409 through its reason, although that reason has an empty name.
  EXPECT_EQ(d->Reason().Name(), "");
  EXPECT_EQ(NewDetailedError(42, {})->HttpStatusCode(), 500);
  Error as_error = MakeDetailedError(1, {"bad"});
  ASSERT_TRUE(as_error.As<DetailedError>());
}

}  // namespace
}  // namespace ork::api
