// The exchange trace: what ORK_DEBUG turns on, what a trace line shows and
// hides, and the trace of real exchanges through the libcurl transport
// against the in-process server.
#include "api/trace.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "api/client.h"
#include "api/http.h"
#include "api/test_server.h"
#include "support/scoped_override.h"
#include "support/temp_folder.h"
#include "util/log.h"
#include "util/unique_fd.h"

namespace ork::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::TestServer;

TEST(TraceModeTest, WordsOfTheVariable) {
  struct Case {
    const char* value;
    bool api;
    bool headers;
    std::vector<std::string> unknown;
  };
  for (const Case& c : std::initializer_list<Case>{{"", false, false, {}},
                                                   {"api", true, false, {}},
                                                   {"api,headers", true, true, {}},
                                                   {" headers , api ", true, true, {}},
                                                   {"headers", true, true, {}},
                                                   {"all", true, true, {}},
                                                   {"1", true, false, {}},
                                                   {"true", true, false, {}},
                                                   {"Yes", true, false, {}},
                                                   {"on", true, false, {}},
                                                   {"API", true, false, {}},
                                                   {"0", false, false, {}},
                                                   {"false", false, false, {}},
                                                   {"no", false, false, {}},
                                                   {"OFF", false, false, {}},
                                                   {",,api,", true, false, {}},
                                                   {"http,sql,http", false, false, {"http", "sql"}},
                                                   {"api,header", true, false, {"header"}},
                                                   {"2", false, false, {"2"}}}) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> unknown;
    TraceMode mode = ParseTraceMode(c.value, &unknown);
    EXPECT_EQ(mode.api, c.api);
    EXPECT_EQ(mode.headers, c.headers);
    EXPECT_EQ(unknown, c.unknown);
  }
  EXPECT_EQ(UnknownTraceWord("sql"), "ORK_DEBUG: unknown word \"sql\" (known: api, headers, all)");
  EXPECT_EQ(UnknownTraceWord("a\x1b[2J"),
            "ORK_DEBUG: unknown word \"a\\x1b[2J\" (known: api, headers, all)");
}

// One exchange as a hostile or careless peer could shape it: every secret
// the trace must never show is in it.
ExchangeTrace SecretLadenExchange() {
  ExchangeTrace x;
  x.method = "PUT";
  x.url = "https://storage.example/upload/v1/?expires=1700000000&signature=c2lnbmF0dXJlLXRleHQ";
  x.signed_url = true;
  x.status = 200;
  x.duration = std::chrono::microseconds(12345);
  x.sent = 1048576;
  x.received = 2;
  x.headers = {
      "* Uses proxy env variable https_proxy == 'http://proxyuser:proxypass@proxy.example:3128'",
      "> CONNECT storage.example:443 HTTP/1.1",
      "> Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw==",
      "< HTTP/1.1 200 Connection established",
      "> PUT /upload/v1/?expires=1700000000&signature=c2lnbmF0dXJlLXRleHQ HTTP/1.1",
      "> Host: storage.example",
      "> authorization: Basic OmFwaS1rZXktdGV4dA==",
      "> Cookie: session=cookie-secret-value",
      "< HTTP/1.1 307 Temporary Redirect",
      "< Location: https://other.example/v2/?token=bG9jYXRpb24tc2VjcmV0#frag",
      "< Set-Cookie: session=cookie-secret-value; HttpOnly",
      "< X-Echo: you sent c2lnbmF0dXJlLXRleHQ and bG9jYXRpb24tc2VjcmV0",
      "< X-Evil: \x1b]0;owned\x07",
      "> PUT /v2/?token=bG9jYXRpb24tc2VjcmV0 HTTP/1.1",
      "> GET http://user:pw@plain.example/x HTTP/1.1",
      "< HTTP/1.1 200 OK",
  };
  return x;
}

TEST(FormatTraceTest, TheLineOfAnExchange) {
  ExchangeTrace x = SecretLadenExchange();
  EXPECT_EQ(FormatTrace(x, false),
            "api: PUT https://storage.example/upload/v1/?REDACTED -> 200 (12.3 ms, 1048576 bytes "
            "sent, 2 bytes received)");

  ExchangeTrace failed;
  failed.method = "GET";
  failed.url = "http://user:pw@api.example/api/v1/buckets/?per_page=25";
  failed.failure = "Couldn't connect to server: Failed to connect to api.example port 80";
  failed.duration = std::chrono::milliseconds(2500);
  EXPECT_EQ(FormatTrace(failed, false),
            "api: GET http://REDACTED@api.example/api/v1/buckets/?per_page=25 -> failed: "
            "Couldn't connect to server: Failed to connect to api.example port 80 (2.50 s, 0 "
            "bytes sent, 0 bytes received)");

  ExchangeTrace cut_short = failed;
  cut_short.status = 200;
  cut_short.failure = "write: No space left on device";
  EXPECT_THAT(FormatTrace(cut_short, false),
              HasSubstr(" -> 200, failed: write: No space left on device ("));
}

TEST(FormatTraceTest, HeadersShowNoSecret) {
  const std::string text = FormatTrace(SecretLadenExchange(), true) + "\n";
  for (const char* secret :
       {"c2lnbmF0dXJlLXRleHQ", "bG9jYXRpb24tc2VjcmV0", "1700000000", "proxypass", "proxyuser",
        "cHJveHl1c2VyOnByb3h5cGFzcw", "OmFwaS1rZXktdGV4dA", "cookie-secret-value", "user:pw",
        "\x1b", "\x07"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  }
  const std::string expected_lines[] = {
      "api:   * Uses proxy env variable https_proxy == "
      "'http://REDACTED@proxy.example:3128'",
      "api:   > CONNECT storage.example:443 HTTP/1.1",
      "api:   > Proxy-Authorization: REDACTED",
      "api:   > PUT /upload/v1/?REDACTED HTTP/1.1",
      "api:   > Host: storage.example",
      "api:   > authorization: REDACTED",
      "api:   > Cookie: REDACTED",
      "api:   < Location: https://other.example/v2/?REDACTED",
      "api:   < Set-Cookie: REDACTED",
      "api:   < X-Echo: you sent REDACTED and REDACTED",
      "api:   < X-Evil: \\x1b]0;owned\\x07",
      "api:   > PUT /v2/?REDACTED HTTP/1.1",
      "api:   > GET http://REDACTED@plain.example/x HTTP/1.1",
      "api:   < HTTP/1.1 200 OK",
  };
  for (const std::string& line : expected_lines) {
    EXPECT_THAT(text, HasSubstr("\n" + line + "\n")) << text;
  }
  // One line per header, after the exchange's own line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            static_cast<long>(SecretLadenExchange().headers.size()) + 1);
}

// The API's own queries (paging, paths) are no secret and stay readable.
TEST(FormatTraceTest, AnApiQueryStays) {
  ExchangeTrace x;
  x.method = "GET";
  x.url = "http://api.example/api/v1/entries/?path=docs%2Fa.txt&starting_after=0123456789";
  x.status = 200;
  x.headers = {"> GET /api/v1/entries/?path=docs%2Fa.txt&starting_after=0123456789 HTTP/1.1"};
  const std::string text = FormatTrace(x, true);
  EXPECT_THAT(text, HasSubstr("api: GET " + x.url + " -> 200 ("));
  EXPECT_THAT(text, HasSubstr("\napi:   " + x.headers[0]));
}

// ---- Real exchanges ---------------------------------------------------------------

class TraceTransportTest : public ::testing::Test {
 protected:
  TraceTransportTest()
      : host_(service_host, "api-local.localhost:" + std::to_string(server_.port())) {
    SetLogSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mu_);
      logged_.emplace_back(text);
    });
  }
  ~TraceTransportTest() override {
    SetLogSink(nullptr);
    SetTraceMode(TraceMode{});
    DefaultHttpTransport()->CloseIdleConnections();
  }
  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> lock(mu_);
    return logged_;
  }

  TestServer server_;
  ork::testing::ScopedOverride<std::optional<std::string>> host_;
  std::mutex mu_;
  std::vector<std::string> logged_;
};

TEST_F(TraceTransportTest, OneLinePerExchangeAndNothingWhenOff) {
  server_.SetScript(Reply(200, R"({"id":"b"})", "application/json"));
  NimbaraCli cli = getClientWithApiKey("secret-api-key");
  SetTraceMode(TraceMode{});
  ASSERT_TRUE(cli.Buckets.GetBucket(GetBucketParams().WithBucketid("b")));
  EXPECT_TRUE(Logged().empty());

  SetTraceMode(TraceMode{true, false});
  ASSERT_TRUE(cli.Buckets.GetBucket(GetBucketParams().WithBucketid("b")));
  NimbaraCli gone = [] {
    ork::testing::ScopedOverride<std::optional<std::string>> closed(service_host,
                                                                    "api-local.localhost:1");
    return getClientWithApiKey("secret-api-key");
  }();
  EXPECT_FALSE(gone.Buckets.GetBucket(GetBucketParams().WithBucketid("b")));
  const std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), 2u);
  const std::string url =
      "http://api-local.localhost:" + std::to_string(server_.port()) + "/api/v1/buckets/b/";
  EXPECT_THAT(lines[0], ::testing::StartsWith("api: GET " + url + " -> 200 ("));
  EXPECT_THAT(lines[0], ::testing::EndsWith(" ms, 0 bytes sent, 10 bytes received)"));
  EXPECT_THAT(lines[1], ::testing::StartsWith(
                            "api: GET http://api-local.localhost:1/api/v1/buckets/b/ -> failed: "));
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(TraceTransportTest, HeadersOfEveryHopWithTheirSecretsHidden) {
  TestServer storage;
  storage.SetScript(Reply(200, R"({"id":"moved"})", "application/json",
                          {{"Set-Cookie", "s=cookie-secret-value"}}));
  const std::string signature = "c2lnbmF0dXJlLXRleHQ";
  server_.SetScript([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "http://storage.localhost:" + std::to_string(storage.port()) +
                                   "/x/?signature=" + signature);
  });
  NimbaraCli cli = getClientWithApiKey("secret-api-key");
  SetTraceMode(TraceMode{true, true});
  auto moved = cli.Buckets.GetBucket(GetBucketParams().WithBucketid("b"));
  ASSERT_TRUE(moved) << moved.error().Text();
  const std::vector<std::string> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);  // one write: threads never interleave an exchange's lines
  const std::string text = logged[0] + "\n";
  for (const char* line :
       {"\napi:   > GET /api/v1/buckets/b/ HTTP/1.1\n", "\napi:   > Authorization: REDACTED\n",
        "\napi:   < HTTP/1.1 307 Temporary Redirect\n", "\napi:   > GET /x/?REDACTED HTTP/1.1\n",
        "\napi:   < HTTP/1.1 200 OK\n", "\napi:   < Set-Cookie: REDACTED\n"}) {
    EXPECT_THAT(text, HasSubstr(line)) << text;
  }
  EXPECT_THAT(text, HasSubstr("\napi:   < Location: http://storage.localhost:" +
                              std::to_string(storage.port()) + "/x/?REDACTED\n"));
  for (const std::string& secret :
       {signature, std::string("cookie-secret-value"), std::string("secret-api-key"),
        std::string("OnNlY3JldC1hcGkta2V5")}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
  }
  DefaultHttpTransport()->CloseIdleConnections();  // before `storage` stops
}

TEST_F(TraceTransportTest, AStreamedUploadToASignedUrl) {
  server_.SetScript(Reply(200, "ok", "text/plain"));
  ork::testing::TempFolder dir("trace-upload");
  const std::string path = dir / "body";
  const std::string content(300000, 'z');
  ork::testing::WriteFile(path, content);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  HttpRequest req;
  req.method = "PUT";
  req.url = "http://127.0.0.1:" + std::to_string(server_.port()) +
            "/upload/?expires=1700000000&signature=c2lnbmF0dXJlLXRleHQ";
  req.body_fd = fd.get();
  req.redact_query = true;
  SetTraceMode(TraceMode{true, true});
  auto transport = NewCurlTransport();
  auto res = transport->RoundTrip(req);
  ASSERT_TRUE(res) << res.error().Text();
  const std::vector<std::string> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0],
              ::testing::StartsWith("api: PUT http://127.0.0.1:" + std::to_string(server_.port()) +
                                    "/upload/?REDACTED -> 200 ("));
  EXPECT_THAT(logged[0], HasSubstr(" ms, 300000 bytes sent, 2 bytes received)\n"));
  EXPECT_THAT(logged[0], HasSubstr("\napi:   > PUT /upload/?REDACTED HTTP/1.1\n"));
  EXPECT_THAT(logged[0], Not(HasSubstr("c2lnbmF0dXJlLXRleHQ")));
  EXPECT_THAT(logged[0], Not(HasSubstr("1700000000")));
}

}  // namespace
}  // namespace ork::api
