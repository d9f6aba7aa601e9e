#include "api/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "api/errors.h"
#include "api/test_server.h"
#include "support/fake_transport.h"
#include "support/scoped_override.h"
#include "support/temp_folder.h"
#include "util/build_info.h"
#include "util/log.h"
#include "util/unique_fd.h"

namespace ork::api {
namespace {

using testing::Reply;
using testing::TestServer;
using namespace std::chrono_literals;

// Params with every path parameter the operation has set to a plain name
// (an empty one is refused before sending).
template <class P>
P Ids(P p = P()) {
  auto fill = [](std::string& field, const char* name) {
    if (field.empty()) field = name;
  };
  if constexpr (requires { p.Environmentid; }) fill(p.Environmentid, "e");
  if constexpr (requires { p.Bucketid; }) fill(p.Bucketid, "b");
  if constexpr (requires { p.Entryid; }) fill(p.Entryid, "x");
  if constexpr (requires { p.Releaseid; }) fill(p.Releaseid, "r");
  if constexpr (requires { p.Badgename; }) fill(p.Badgename, "n");
  if constexpr (requires { p.Projectguid; }) fill(p.Projectguid, "p");
  if constexpr (requires { p.Promotionid; }) fill(p.Promotionid, "m");
  return p;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : host_(service_host, "api-local.localhost:" + std::to_string(server_.port())) {}
  ~ClientTest() override {
    DefaultHttpTransport()->CloseIdleConnections();  // lets the server stop at once
  }

  TestServer server_;
  ork::testing::ScopedOverride<std::optional<std::string>> host_;
  ork::testing::ScopedOverride<std::string> user_agent_{DefaultUserAgent,
                                                        ComposeUserAgent("9.9.9")};
  NimbaraCli cli_ = getClientWithApiKey("secret-key");
};

TEST_F(ClientTest, WireFormOfEachGroup) {
  server_.SetScript([](const httplib::Request& req, httplib::Response& res) {
    bool list = req.path.ends_with("/entries/") || req.path.ends_with("/environments/");
    res.status = req.method == "DELETE" ? 204 : 200;
    if (res.status == 200) res.set_content(list ? "[]" : "{}", "application/json");
  });
  struct Case {
    const char* name;
    std::function<Error()> call;
    const char* method;
    const char* target;
    const char* content_type;  // nullptr: no header
    const char* body;
    const char* accept = "application/json";
  };
  auto err_of = [](const auto& r) { return r ? Error() : r.error(); };
  const Case cases[] = {
      {"entries list: path escaping, sorted query, unset and empty params not sent",
       [&] {
         GetEntriesEnvParams p;
         p.WithEnvironmentid("env/1").WithBucketid("b 2").WithPerPage(5).WithStartingAfter("x");
         p.SetComplete(false);
         p.SetLabel("");
         return err_of(cli_.Entries.GetEntriesEnv(p));
       },
       "GET",
       "/api/v1/environments/env%2F1/buckets/b%202/entries/"
       "?complete=false&per_page=5&starting_after=x",
       nullptr, ""},
      {"entries create by path: query form encoding, JSON body with newline, no html escaping",
       [&] {
         CreateOrUpdateEntryByPathEnvParams p;
         EntryCreateByPath e;
         e.ContentHash = "abc";
         e.SignedURL = true;
         e.Metadata = *JsonValue::Parse(R"({"z":"<&>","a":1.10})");
         p.WithEnvironmentid("e")
             .WithBucketid("b")
             .WithPath("dir a/b.txt")
             .WithUpdateIfExists(true);
         p.SetEntry(e);
         return err_of(cli_.Entries.CreateOrUpdateEntryByPathEnv(p));
       },
       "POST",
       "/api/v1/environments/e/buckets/b/entry_by_path/?path=dir+a%2Fb.txt&updateIfExists=true",
       "application/json",
       "{\"content_hash\":\"abc\",\"labels\":null,\"metadata\":{\"a\":1.10,\"z\":\"<&>\"},\"signed_"
       "url\":true}\n"},
      {"empty required query not sent",
       [&] {
         CreateOrUpdateEntryByPathEnvParams p;
         p.WithEnvironmentid("e").WithBucketid("b");
         return err_of(cli_.Entries.CreateOrUpdateEntryByPathEnv(p));
       },
       "POST", "/api/v1/environments/e/buckets/b/entry_by_path/", "application/json", ""},
      {"badges delete: DELETE without body has a Content-Type",
       [&] {
         DeleteBadgeEnvParams p;
         p.WithEnvironmentid("e").WithBucketid("b").WithBadgename("latest");
         return err_of(cli_.Badges.DeleteBadgeEnv(p));
       },
       "DELETE", "/api/v1/environments/e/buckets/b/badges/latest/", "application/json", ""},
      {"buckets create: members in order, null when absent",
       [&] {
         CreateBucketByProjectEnvParams p;
         BucketCreate b;
         b.Name = "n";
         b.Description = "";
         p.WithProjectguid("p").WithEnvironmentid("e").WithBucket(b);
         return err_of(cli_.Buckets.CreateBucketByProjectEnv(p));
       },
       "POST", "/api/v1/projects/p/environments/e/buckets/", "application/json",
       "{\"description\":\"\",\"name\":\"n\",\"private\":false,\"projectguid\":null}\n"},
      {"content download asks for octets",
       [&] {
         GetContentEnvParams p;
         p.WithEnvironmentid("e").WithBucketid("b").WithEntryid("x").WithVersionid("v1");
         std::ostringstream out;
         return err_of(cli_.Content.GetContentEnv(p, out));
       },
       "GET", "/api/v1/environments/e/buckets/b/entries/x/content/?versionid=v1", nullptr, "",
       "application/octet-stream"},
      {"environments list by number",
       [&] {
         ListEnvironmentsByProjectParams p;
         p.WithProjectguid("p").WithPage(2).WithPerPage(3);
         return err_of(cli_.Environments.ListEnvironmentsByProject(p));
       },
       "GET", "/api/v1/projects/p/environments/?page=2&per_page=3", nullptr, ""},
      {"permissions update is a PUT",
       [&] {
         UpdatePermissionByBucketEnvParams p;
         PermissionUpdate u;
         u.Action = "write";
         u.Permission = "deny";
         p.WithEnvironmentid("e").WithBucketid("b").WithPermission(u);
         return err_of(cli_.Permissions.UpdatePermissionByBucketEnv(p));
       },
       "PUT", "/api/v1/environments/e/buckets/b/permissions/", "application/json",
       "{\"action\":\"write\",\"permission\":\"deny\"}\n"},
      {"releases single object keeps the trailing slash",
       [&] {
         GetReleaseEnvParams p;
         p.WithEnvironmentid("e").WithBucketid("b").WithReleaseid("r");
         return err_of(cli_.Releases.GetReleaseEnv(p));
       },
       "GET", "/api/v1/environments/e/buckets/b/releases/r/", nullptr, ""},
      {"users", [&] { return err_of(cli_.Users.GetUserInfo()); }, "GET", "/api/v1/users/me/",
       nullptr, ""},
  };
  for (const auto& c : cases) {
    server_.Clear();
    Error err = c.call();
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    auto r = server_.Last();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name << " " << r.Header("Content-Length");
    EXPECT_EQ(r.Header("Accept"), c.accept) << c.name;
    if (c.content_type) {
      EXPECT_EQ(r.Header("Content-Type"), c.content_type) << c.name;
    } else {
      EXPECT_FALSE(r.HasHeader("Content-Type")) << c.name;
    }
    // base64(":secret-key")
    EXPECT_EQ(r.Header("Authorization"), "Basic OnNlY3JldC1rZXk=") << c.name;
    EXPECT_EQ(r.Header("User-Agent"), DefaultUserAgent) << c.name;
  }
  EXPECT_EQ(DefaultUserAgent.rfind("ork_cli/9.9.9 (linux-amd64) curl/", 0), 0u) << DefaultUserAgent;
}

TEST_F(ClientTest, PayloadKinds) {
  server_.SetScript(
      Reply(200, R"({"id":"b1","name":"x","unknown":{"deep":[1]}})", "application/json"));
  auto bucket = cli_.Buckets.GetBucket(GetBucketParams().WithBucketid("b1"));
  ASSERT_TRUE(bucket) << bucket.error().Text();
  EXPECT_EQ(bucket->Code(), 200);
  EXPECT_EQ(bucket->Payload.ID, "b1");

  server_.SetScript(Reply(200, R"([{"id":"a"},{"id":"b"}])", "application/json",
                          {{"Content-Range", "items 0-1/7"}}));
  auto list = cli_.Buckets.ListBucketsByProjectEnv(Ids<ListBucketsByProjectEnvParams>());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->Payload.size(), 2u);
  EXPECT_EQ(list->Payload[1].ID, "b");
  EXPECT_EQ(list->ContentRange, "items 0-1/7");

  server_.SetScript(Reply(200, "[]", "application/json"));
  auto perms = cli_.Permissions.GetAllByBucketEnv(Ids<GetAllByBucketEnvParams>());
  ASSERT_TRUE(perms);
  EXPECT_TRUE(perms->Payload.empty());

  server_.SetScript(Reply(204));
  auto del = cli_.Buckets.DeleteBucketEnv(Ids<DeleteBucketEnvParams>());
  ASSERT_TRUE(del) << del.error().Text();
  EXPECT_EQ(del->Code(), 204);
  EXPECT_FALSE(del->Payload.has_value());

  // 204 bodies cannot travel over HTTP/1.1; the list of free-form values is
  // read the same way as any other payload.
  DeleteEntryEnvNoContent del_entry;
  ASSERT_FALSE(del_entry.DecodeJson(*ParseJson(R"([1.50, {"b":2,"a":null}])")));
  ASSERT_EQ(del_entry.Payload.size(), 2u);
  EXPECT_EQ(del_entry.Payload[0].Dump(), "1.50");
  EXPECT_EQ(del_entry.Payload[1].Dump(), R"({"a":null,"b":2})");

  server_.SetScript(Reply(
      200, "", "", {{"Upload-Length", "10"}, {"Upload-Offset", "4"}, {"Upload-Hash", "ABC"}}));
  auto status = cli_.Content.GetContentStatusEnv(Ids<GetContentStatusEnvParams>());
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->UploadLength, 10);
  EXPECT_EQ(status->UploadOffset, 4);
  EXPECT_EQ(status->UploadHash, "ABC");
  EXPECT_EQ(server_.Last().method, "HEAD");
}

TEST_F(ClientTest, ContentStreamsIntoTheWriter) {
  const std::string big(1 << 20, 'z');
  for (int code : {200, 206}) {
    server_.SetScript(Reply(code, big, "image/png"));
    size_t chunks = 0;
    std::string got;
    auto r = cli_.Content.GetContentEnv(Ids<GetContentEnvParams>(), [&](std::string_view c) {
      ++chunks;
      got.append(c);
      return Error();
    });
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->OK.has_value(), code == 200);
    EXPECT_EQ(r->PartialContent.has_value(), code == 206);
    EXPECT_EQ(got, big);
    EXPECT_GT(chunks, 1u);  // delivered as it arrived
  }
  // A writer failure ends the call with the writer's error.
  server_.SetScript(Reply(200, big, "application/octet-stream"));
  auto r = cli_.Content.GetContentEnv(Ids<GetContentEnvParams>(),
                                      [](std::string_view) { return Error::New("disk full"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "disk full");
  // An error status is read as the error body, not written.
  server_.SetScript(Reply(404, R"({"reason":"gone"})", "application/json"));
  std::string got;
  auto nf = cli_.Content.GetContentEnv(Ids<GetContentEnvParams>(), [&](std::string_view c) {
    got.append(c);
    return Error();
  });
  ASSERT_FALSE(nf);
  ASSERT_TRUE(nf.error().As<GetContentEnvNotFound>());
  EXPECT_EQ(nf.error().As<GetContentEnvNotFound>()->Payload.Reason, "gone");
  EXPECT_EQ(got, "");
}

TEST_F(ClientTest, ContentHeadIsSeenBeforeTheFirstByte) {
  server_.SetScript(
      Reply(206, "6789", "application/octet-stream", {{"Content-Range", "bytes 6-9/10"}}));
  std::string got, seen;
  auto r = cli_.Content.GetContentEnv(
      Ids<GetContentEnvParams>(),
      [&](std::string_view c) {
        got.append(c);
        return Error();
      },
      [&](const ContentResponse& head) {
        seen = std::to_string(head.Code()) + " " + head.ContentRange + " after " + got;
        return Error();
      });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(seen, "206 bytes 6-9/10 after ");
  EXPECT_EQ(got, "6789");
  ASSERT_TRUE(r->PartialContent);
  EXPECT_EQ(r->PartialContent->ContentRange, "bytes 6-9/10");

  // Refusing the answer ends the call with that error; nothing is written.
  server_.SetScript(Reply(200, "0123456789", "application/octet-stream"));
  got.clear();
  auto refused = cli_.Content.GetContentEnv(
      Ids<GetContentEnvParams>(),
      [&](std::string_view c) {
        got.append(c);
        return Error();
      },
      [](const ContentResponse&) { return Error::New("not the range asked for"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "not the range asked for");
  EXPECT_EQ(got, "");
}

TEST_F(ClientTest, StatusesAndDecoders) {
  // 404 with an empty body.
  server_.SetScript(Reply(404));
  auto r = cli_.Entries.GetEntriesEnv(Ids<GetEntriesEnvParams>());
  ASSERT_FALSE(r);
  auto* nf = r.error().As<GetEntriesEnvNotFound>();
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->Code(), 404);
  EXPECT_EQ(r.error().Text(),
            "[GET /environments/{environmentid}/buckets/{bucketid}/entries/][404] "
            "getEntriesEnvNotFound  &{Code:0 Details:[] Reason:}");
  EXPECT_EQ(GetErrorStatusCode(r.error()), 404);

  // 503 with a JSON body: the Default response as the error.
  server_.SetScript(
      Reply(503, R"({"code":7,"details":["a"],"reason":"busy"})", "application/json"));
  auto d = cli_.Badges.DeleteBadgeEnv(Ids<DeleteBadgeEnvParams>());
  ASSERT_FALSE(d);
  auto* def = d.error().As<DeleteBadgeEnvDefault>();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->Code(), 503);
  EXPECT_EQ(def->Response().Reason, "busy");
  EXPECT_EQ(d.error().Text(),
            "[DELETE /environments/{environmentid}/buckets/{bucketid}/badges/{badgename}/][503] "
            "DeleteBadgeEnv default  &{Code:7 Details:[a] Reason:busy}");
  EXPECT_TRUE(d.error().As<HttpErrorResponse>());

  // Undocumented success.
  server_.SetScript(Reply(201, "{}", "application/json"));
  auto b = cli_.Badges.GetBadgeEnv(Ids<GetBadgeEnvParams>());
  ASSERT_FALSE(b);
  ASSERT_TRUE(b.error().As<ApiError>());
  EXPECT_EQ(GetErrorStatusCode(b.error()), 201);
  EXPECT_EQ(b.error().Text().rfind(
                "unexpected success response: content available as default response in error", 0),
            0u);

  // No 404 documented: Default.
  server_.SetScript(Reply(404, "{}", "application/json"));
  auto u = cli_.Users.GetUserInfo();
  ASSERT_FALSE(u);
  ASSERT_TRUE(u.error().As<GetUserInfoDefault>());
  EXPECT_EQ(GetErrorStatusCode(u.error()), 404);

  // Documented conflict, found by type.
  server_.SetScript(Reply(409, R"({"reason":"exists"})", "application/json"));
  auto c = cli_.Buckets.CreateBucketByProjectEnv(Ids<CreateBucketByProjectEnvParams>());
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().As<CreateBucketByProjectEnvConflict>());
  EXPECT_FALSE(c.error().As<CreateBucketByProjectEnvNotFound>());

  struct Case {
    const char* name;
    TestServer::Script reply;
    const char* want;  // substring of the error text; nullptr: a typed NotFound with reason "r"
  };
  const Case cases[] = {
      {"octet-stream error body is still JSON",
       Reply(404, R"({"reason":"r"})", "application/octet-stream"), nullptr},
      {"unknown media type read as bytes", Reply(404, R"({"reason":"r"})", "application/x-unknown"),
       nullptr},
      {"text/plain refuses a record", Reply(404, "oops", "text/plain"),
       "not supported by the TextConsumer"},
      {"text/html refuses a record", Reply(500, "<html>", "text/html; charset=utf-8"),
       "not supported by the TextConsumer"},
      {"unparsable Content-Type", Reply(404, "x", "a/b/c"),
       "parse content type: mime: unexpected content after media subtype"},
      {"malformed JSON", Reply(404, "{\"reason\":", "application/json"), "parse error"},
      {"wrong member type", Reply(404, R"({"code":"x"})", "application/json"),
       "cannot unmarshal string"},
  };
  for (const auto& cs : cases) {
    server_.SetScript(cs.reply);
    auto g = cli_.Buckets.GetBucket(Ids<GetBucketParams>());
    ASSERT_FALSE(g) << cs.name;
    if (!cs.want) {
      auto* t = g.error().As<GetBucketNotFound>();
      ASSERT_TRUE(t) << cs.name << ": " << g.error().Text();
      EXPECT_EQ(t->Payload.Reason, "r") << cs.name;
    } else {
      EXPECT_FALSE(g.error().As<ApiResponse>()) << cs.name;
      EXPECT_NE(g.error().Text().find(cs.want), std::string::npos)
          << cs.name << ": " << g.error().Text();
    }
  }
  // A response without Content-Type counts as JSON (served by a fake
  // transport, since the test server always labels its bodies).
  auto unlabelled = std::make_shared<ork::testing::FakeTransport>();
  unlabelled->On("GET", "/api/v1/buckets/b/").Reply(404, R"({"reason":"r"})");
  auto g = cli_.Buckets.GetBucket(Ids<GetBucketParams>().WithHTTPClient(unlabelled));
  ASSERT_FALSE(g);
  ASSERT_TRUE(g.error().As<GetBucketNotFound>()) << g.error().Text();
  EXPECT_EQ(g.error().As<GetBucketNotFound>()->Payload.Reason, "r");
  // A list payload cannot be filled from bytes.
  server_.SetScript(Reply(200, "[]", "application/octet-stream"));
  EXPECT_FALSE(cli_.Permissions.GetAllByBucketEnv(Ids<GetAllByBucketEnvParams>()));
}

TEST_F(ClientTest, UploadHeadersMustBeNumbers) {
  struct Case {
    httplib::Headers headers;
    const char* want;
  };
  const Case cases[] = {
      {{{"Upload-Offset", "4"}}, "Upload-Length in header must be of type int64: \"\""},
      {{{"Upload-Length", "ten"}, {"Upload-Offset", "4"}},
       "Upload-Length in header must be of type int64: \"ten\""},
      {{{"Upload-Length", "10"}, {"Upload-Offset", "4.5"}},
       "Upload-Offset in header must be of type int64: \"4.5\""},
      {{{"Upload-Length", "+10"}, {"Upload-Offset", "4"}},
       "Upload-Length in header must be of type int64: \"+10\""},
      {{{"Upload-Length", "0x10"}, {"Upload-Offset", "4"}},
       "Upload-Length in header must be of type int64: \"0x10\""},
      {{{"Upload-Length", "9223372036854775808"}, {"Upload-Offset", "4"}},
       "Upload-Length in header must be of type int64: \"9223372036854775808\""},
  };
  for (const auto& c : cases) {
    server_.SetScript(Reply(200, "", "", c.headers));
    auto r = cli_.Content.GetContentStatusEnv(Ids<GetContentStatusEnvParams>());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST_F(ClientTest, TimeLimitsAndContexts) {
  server_.SetScript([](const httplib::Request&, httplib::Response& res) {
    // Long enough that each limit below ends the call well before the answer.
    std::this_thread::sleep_for(2s);
    res.status = 200;
    res.set_content("{}", "application/json");
  });
  // The record's timeout cuts the call off.
  auto cut = cli_.Users.GetUserInfo(GetUserInfoParams().WithTimeout(100ms));
  ASSERT_FALSE(cut);
  ASSERT_TRUE(cut.error().As<TransportError>());
  EXPECT_TRUE(cut.error().As<TransportError>()->Timeout());
  // With a context that has no deadline the timeout is not applied.
  auto ok = cli_.Users.GetUserInfo(
      GetUserInfoParams().WithTimeout(100ms).WithContext(Context::Background().WithCancel()));
  EXPECT_TRUE(ok) << ok.error().Text();
  // Cancelling the context ends the call.
  Context ctx = Context::Background().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto canceled = cli_.Users.GetUserInfo(GetUserInfoParams().WithContext(ctx));
  canceller.join();
  ASSERT_FALSE(canceled);
  EXPECT_NE(canceled.error().Text().find("context canceled"), std::string::npos)
      << canceled.error().Text();
  // A context deadline ends it too.
  auto late = cli_.Users.GetUserInfo(
      GetUserInfoParams().WithContext(Context::Background().WithTimeout(100ms)));
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().Text().find("context deadline exceeded"), std::string::npos);
}

TEST_F(ClientTest, ConcurrentCallsShareConnections) {
  server_.SetScript(Reply(200, R"({"id":"b"})", "application/json"));
  constexpr int kThreads = 8, kCalls = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        auto r = cli_.Buckets.GetBucket(GetBucketParams().WithBucketid("b"));
        if (!r || r->Payload.ID != "b") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto reqs = server_.Requests();
  EXPECT_EQ(reqs.size(), size_t{kThreads * kCalls});
  std::set<int> ports;
  for (const auto& r : reqs) ports.insert(r.remote_port);
  EXPECT_LE(ports.size(), 16u) << "connections are not reused";
}

TEST_F(ClientTest, RedirectsDropAuthorizationForAnotherHost) {
  TestServer other;
  other.SetScript(Reply(200, R"({"id":"moved"})", "application/json"));
  server_.SetScript([&](const httplib::Request& req, httplib::Response& res) {
    if (req.target.find("/here/") != std::string::npos) {
      res.set_content(R"({"id":"same"})", "application/json");
      return;
    }
    std::string to = req.target.find("same") != std::string::npos
                         ? "/api/v1/buckets/here/"
                         : "http://elsewhere.localhost:" + std::to_string(other.port()) + "/x/";
    res.status = 307;
    res.set_header("Location", to);
  });
  auto moved = cli_.Buckets.GetBucket(GetBucketParams().WithBucketid("b"));
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->Payload.ID, "moved");
  EXPECT_FALSE(other.Last().HasHeader("Authorization"));
  auto same = cli_.Buckets.GetBucket(GetBucketParams().WithBucketid("same"));
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(same->Payload.ID, "same");
  EXPECT_EQ(server_.Last().Header("Authorization"), "Basic OnNlY3JldC1rZXk=");
  DefaultHttpTransport()->CloseIdleConnections();  // before `other` stops
}

// A redirect to any scheme but http and https is refused, and the error
// names only where it pointed: a path or query may hold a signature, user
// information a password. API calls, content and a streamed PUT alike.
TEST_F(ClientTest, RedirectsToOtherSchemesAreRefusedByName) {
  ork::testing::TempFolder dir("redirect");
  const std::string file = dir.Write("body.bin", std::string(70000, 'b'));
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
  struct Call {
    const char* name;
    std::function<Error()> run;
  };
  const Call calls[] = {
      {"API call",
       [&] {
         auto r = cli_.Buckets.GetBucket(GetBucketParams().WithBucketid("b"));
         return r ? Error() : r.error();
       }},
      {"content",
       [&] {
         std::ostringstream out;
         auto r = cli_.Content.GetContentEnv(Ids<GetContentEnvParams>(), out);
         return r ? Error() : r.error();
       }},
      {"signed-URL PUT",
       [&] {
         HttpRequest put;
         put.method = "PUT";
         put.url = base + "/upload/v?signature=SECRET";
         UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
         put.body_fd = fd.get();
         put.redact_query = true;
         put.timeout = 10s;
         auto r = DefaultHttpTransport()->RoundTrip(put);
         return r ? Error() : r.error();
       }},
  };
  struct Case {
    std::string location;
    std::string shown;
  };
  const Case cases[] = {
      {"ftp://user:SECRET@files.example:2121/a/b?sig=SECRET#SECRET", "ftp://files.example:2121"},
      {"FILE:///etc/SECRET?sig=SECRET", "file://"},
      {"gopher://h.localhost/SECRET", "gopher://h.localhost"},
      {"mailto:SECRET@example.com", "mailto:"},
      {"scp://h\x1b]0;x\x07.example/SECRET", "scp://h\\x1b]0;x\\x07.example"},
  };
  for (const Case& c : cases) {
    server_.SetScript(Reply(302, "", "", {{"Location", c.location}}));
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + " to " + c.location);
      Error err = call.run();
      ASSERT_TRUE(err);
      auto* refused = err.As<RefusedRedirectError>();
      ASSERT_NE(refused, nullptr) << err.Text();
      EXPECT_EQ(refused->target(), SchemeAndHost(c.location));
      std::vector<std::string> logged;
      SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
      Error shown = httpResponseError(err, /*timeoutHint=*/true);
      ReportDiagnostics(shown);
      SetLogSink(nullptr);
      EXPECT_EQ(shown.Text(), "Error! Refused redirect to " + c.shown);
      EXPECT_TRUE(logged.empty()) << logged.front();
      EXPECT_EQ(shown.Text().find("SECRET"), std::string::npos);
    }
  }
  // Redirects to http and https are followed as ever; an unreachable one
  // stays a transport failure.
  server_.SetScript(Reply(302, "", "", {{"Location", "http://127.0.0.1:1/x"}}));
  auto gone = cli_.Buckets.GetBucket(GetBucketParams().WithBucketid("b"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().As<TransportError>()) << gone.error().Text();
}

TEST(SchemeAndHostTest, KeepsOnlySchemeAndHost) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://u:p@h:21/x?s#f", "ftp://h:21"},
      {"FTP://H/x", "ftp://H"},
      {"svn+ssh://h", "svn+ssh://h"},
      {"file:///etc/passwd", "file://"},
      {"file:/etc/passwd", "file:"},
      {"x://a@b@h\\x", "x://h"},
      {"//h/x", ""},
      {"/relative:path", ""},
      {"1a://h", ""},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(SchemeAndHost(url), want) << url;
}

TEST_F(ClientTest, AdditionalHeadersAndUserAgentOrder) {
  auto headers = std::make_shared<HeaderMap>(
      HeaderMap{{"Range", {"bytes=10-99", "ignored"}}, {"User-Agent", {"mine"}}});
  NimbaraCli cli = getClientWithApiKey("k", headers);
  std::string body(200, 'a');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  server_.SetScript([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");  // the server applies Range
  });
  std::ostringstream out;
  auto r = cli.Content.GetContentEnv(Ids<GetContentEnvParams>(), out);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->PartialContent);
  EXPECT_EQ(out.str(), body.substr(10, 90));
  EXPECT_EQ(server_.Last().Header("Range"), "bytes=10-99");
  EXPECT_EQ(server_.Last().Header("User-Agent"), DefaultUserAgent);
}

TEST_F(ClientTest, PerCallHttpClientAndDefaultTransport) {
  // A call's own HTTP client carries it instead of the client's transport
  // chain: authenticated, but without the User-Agent wrapper.
  auto per_call = std::make_shared<ork::testing::FakeTransport>();
  per_call->On("GET", "/api/v1/users/me/").Json(200, "{}");
  ASSERT_TRUE(cli_.Users.GetUserInfo(GetUserInfoParams().WithHTTPClient(per_call)));
  ASSERT_EQ(per_call->Requests().size(), 1u);
  EXPECT_FALSE(per_call->Requests()[0].headers.Has("User-Agent"));
  EXPECT_EQ(per_call->Requests()[0].headers.Get("Authorization"), "Basic OnNlY3JldC1rZXk=");
  EXPECT_TRUE(server_.Requests().empty());

  // With DefaultTransport set, a client with a key is a client over it
  // alone: no credentials and no User-Agent are added.
  auto replacement = std::make_shared<ork::testing::FakeTransport>();
  replacement->On("GET", "/api/v1/users/me/").Json(200, R"({"name":"me"})");
  NimbaraCli cli = [&] {
    ork::testing::ScopedDefaultTransport scoped(ork::testing::ClientOver(replacement));
    return getClientWithApiKey("k");
  }();
  auto u = cli.Users.GetUserInfo();
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->Payload.Name, "me");
  ASSERT_EQ(replacement->Requests().size(), 1u);
  EXPECT_FALSE(replacement->Requests()[0].headers.Has("Authorization"));
  EXPECT_FALSE(replacement->Requests()[0].headers.Has("User-Agent"));
}

TEST(ClientConfigTest, HostSelection) {
  // An empty or malformed host fails before anything is sent; it never
  // falls back to the default host, whose saved key must not go out.
  struct Case {
    const char* host;
    const char* want;
  };
  const Case cases[] = {
      {"", "no API host: ORK_HOST is set but empty"},
      {"evil.localhost@api-local.localhost",
       "invalid API host \"evil.localhost@api-local.localhost\""},
      {"h/x?", "invalid API host \"h/x?\""},
      {"h\x1b]0;t\x07", "invalid API host \"h\\x1b]0;t\\x07\""},
  };
  for (const auto& c : cases) {
    ork::testing::ScopedOverride<std::optional<std::string>> host(service_host, c.host);
    TransportConfig cfg = GetDefaultTransportConfig();
    EXPECT_EQ(cfg.Host, c.host);
    auto r = getClientWithApiKey("k").Users.GetUserInfo();
    ASSERT_FALSE(r) << c.host;
    ASSERT_TRUE(r.error().As<InvalidRequestError>()) << r.error().Text();
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(httpResponseError(r.error()).Text(), std::string("Error! ") + c.want);
  }
  ork::testing::ScopedOverride<std::optional<std::string>> no_host(service_host, std::nullopt);
  TransportConfig cfg = GetDefaultTransportConfig();
  EXPECT_EQ(cfg.Host, build::kDefaultHost);
  EXPECT_EQ(cfg.BasePath, "/api/v1");
  EXPECT_EQ(cfg.Schemes, std::vector<std::string>{"https"});
}

// A path parameter never becomes a dot segment or an empty one: the request
// is refused before anything is sent, naming the parameter.
TEST_F(ClientTest, DotAndEmptyPathParametersAreRefused) {
  server_.SetScript(Reply(200, "{}", "application/json"));
  auto err_of = [](const auto& r) { return r ? Error() : r.error(); };
  struct Call {
    const char* kind;
    const char* param;
    std::function<Error(const std::string&)> call;
  };
  const Call calls[] = {
      {"read", "bucketid",
       [&](const std::string& v) {
         return err_of(cli_.Buckets.GetBucket(GetBucketParams().WithBucketid(v)));
       }},
      {"delete", "bucketid",
       [&](const std::string& v) {
         return err_of(cli_.Buckets.DeleteBucketEnv(Ids<DeleteBucketEnvParams>().WithBucketid(v)));
       }},
      {"list", "bucketid",
       [&](const std::string& v) {
         return err_of(cli_.Entries.GetEntriesEnv(Ids<GetEntriesEnvParams>().WithBucketid(v)));
       }},
      {"update", "releaseid",
       [&](const std::string& v) {
         return err_of(
             cli_.Releases.UpdateReleaseEnv(Ids<UpdateReleaseEnvParams>().WithReleaseid(v)));
       }},
  };
  const char* refused[] = {"",           ".",    "..",   "%2e",   "%2E%2e", ".%2E",
                           "%252e%252e", "../x", "a/..", "a\\..", "..%2fx", "%2e%2e%2F"};
  for (const Call& c : calls) {
    for (const char* v : refused) {
      server_.Clear();
      Error err = c.call(v);
      ASSERT_TRUE(err) << c.kind << " " << v;
      ASSERT_TRUE(err.As<InvalidRequestError>()) << c.kind << " " << v << ": " << err.Text();
      EXPECT_EQ(err.Text(), std::string("invalid ") + c.param + " \"" + v +
                                "\": it must not be empty, \".\" or \"..\" (also when "
                                "percent-encoded)");
      EXPECT_EQ(httpResponseError(err).Text(), "Error! " + err.Text());
      EXPECT_TRUE(server_.Requests().empty()) << c.kind << " " << v;
    }
    // Names that merely contain dots are sent.
    for (const char* v : {"a.b", "...", "..a", ".hidden", "%2", "100%"}) {
      server_.Clear();
      Error err = c.call(v);
      EXPECT_FALSE(err.As<InvalidRequestError>()) << c.kind << " " << v;
      EXPECT_EQ(server_.Requests().size(), 1u) << c.kind << " " << v;
    }
  }
}

// JSON answers are read with a bound; content streams past it.
TEST_F(ClientTest, BufferedAnswersAreBounded) {
  const size_t over = kMaxBufferedBody + 1;
  std::string big = "[" + std::string(over - 2, ' ') + "]";
  const std::string want = "response body larger than 32 MiB";
  // With a Content-Length the answer is refused before its body is read.
  server_.SetScript(Reply(200, big, "application/json"));
  auto declared = cli_.Buckets.ListBucketsByProjectEnv(Ids<ListBucketsByProjectEnvParams>());
  ASSERT_FALSE(declared);
  EXPECT_NE(declared.error().Text().find(want), std::string::npos) << declared.error().Text();
  // Without one (chunked), reading stops at the bound.
  server_.SetScript([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= big.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       size_t n = std::min<size_t>(1 << 20, big.size() - offset);
                                       return sink.write(big.data() + offset, n);
                                     });
  });
  auto chunked = cli_.Buckets.ListBucketsByProjectEnv(Ids<ListBucketsByProjectEnvParams>());
  ASSERT_FALSE(chunked);
  EXPECT_NE(chunked.error().Text().find(want), std::string::npos) << chunked.error().Text();
  // An error body is bounded the same way.
  server_.SetScript(Reply(404, big, "application/json"));
  auto error_body = cli_.Buckets.GetBucket(Ids<GetBucketParams>());
  ASSERT_FALSE(error_body);
  EXPECT_NE(error_body.error().Text().find(want), std::string::npos);
  // Just under the bound is read.
  std::string fits = "[" + std::string(kMaxBufferedBody - 2, ' ') + "]";
  server_.SetScript(Reply(200, fits, "application/json"));
  auto ok = cli_.Buckets.ListBucketsByProjectEnv(Ids<ListBucketsByProjectEnvParams>());
  ASSERT_TRUE(ok) << ok.error().Text();
  // Content goes to the caller's writer as it arrives and is not bounded.
  server_.SetScript(Reply(200, big, "application/json"));
  size_t got = 0;
  auto content = cli_.Content.GetContentEnv(Ids<GetContentEnvParams>(), [&](std::string_view c) {
    got += c.size();
    return Error();
  });
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(got, big.size());
}

// A JSON null where a success must carry a record is a bad response.
TEST_F(ClientTest, NullWhereARecordIsRequired) {
  server_.SetScript(Reply(200, "null", "application/json"));
  auto user = cli_.Users.GetUserInfo();
  ASSERT_FALSE(user);
  ASSERT_TRUE(user.error().As<BadResponseError>()) << user.error().Text();
  EXPECT_EQ(user.error().Text(), "bad response: status 200 with null where a record is required");
  EXPECT_EQ(httpResponseError(user.error()).Text(), "Error! Bad response from server.");
  auto bucket = cli_.Buckets.GetBucket(Ids<GetBucketParams>());
  EXPECT_TRUE(bucket.error().As<BadResponseError>());
  // A null list is an empty list, and an error answer's body is optional.
  auto list = cli_.Buckets.ListBucketsByProjectEnv(Ids<ListBucketsByProjectEnvParams>());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE(list->Payload.empty());
  server_.SetScript(Reply(404, "null", "application/json"));
  auto missing = cli_.Buckets.GetBucket(Ids<GetBucketParams>());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().As<GetBucketNotFound>()) << missing.error().Text();
}

// An error answer without a message names the HTTP status.
TEST_F(ClientTest, EmptyErrorAnswersNameTheStatus) {
  struct Case {
    const char* name;
    TestServer::Script reply;
    const char* want;
  };
  const Case cases[] = {
      {"500 empty", Reply(500),
       "Error! the service answered 500 Internal Server Error without a message"},
      {"503 empty JSON", Reply(503, "{}", "application/json"),
       "Error! the service answered 503 Service Unavailable without a message"},
      {"414", Reply(414, "", "text/plain"),
       "Error! the service answered 414 Request URI Too Long without a message"},
      {"redirect without a location", Reply(302),
       "Error! the service answered 302 Found without a message"},
      {"a message is kept", Reply(500, R"({"reason":"busy"})", "application/json"), "Error! busy"},
      {"controls in the message are escaped",
       Reply(500, R"({"details":["a\u001b[2Jb\r\nc"]})", "application/json"),
       "Error! a\\x1b[2Jb\\x0d\\x0ac"},
  };
  for (const auto& c : cases) {
    server_.SetScript(c.reply);
    auto r = cli_.Badges.GetBadgeEnv(Ids<GetBadgeEnvParams>());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(httpResponseError(r.error()).Text(), c.want) << c.name << ": " << r.error().Text();
  }
}

// The pagination engine fills a list's paging parameters through the paging
// interfaces: every paged list sends what it set, by number or, where the
// list can seek, past an id; the API defaults set only per_page.
TEST_F(ClientTest, PagingParametersOfEveryList) {
  server_.SetScript(Reply(200, "[]", "application/json"));
  enum class Fill { kByNumber, kBySeek, kDefaults };
  auto fill = [](auto p, Fill how) {
    using P = decltype(p);
    if (how == Fill::kDefaults) {
      p.SetPage(3);  // cleared by the defaults
      p.SetDefaults();
    } else if (how == Fill::kByNumber) {
      RequestParamsWithPagination& paging = p;
      paging.SetPage(3);
      paging.SetPerPage(25);
    } else if constexpr (std::is_base_of_v<RequestParamsWithSeek, P>) {
      RequestParamsWithSeek& paging = p;
      paging.SetPerPage(25);
      paging.SetStartingAfter("id 9");
    } else {
      ADD_FAILURE() << "cannot seek";
    }
    return Ids(std::move(p));
  };
  auto query = [&](const auto& result) -> std::string {
    if (!result) return "error: " + result.error().Text();
    std::string target = server_.Last().target;
    size_t q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
  };
  struct List {
    const char* name;
    bool seeks;
    std::function<std::string(Fill)> sent;  // the query sent
  };
  const List lists[] = {
      {"ListBadgesEnv", false,
       [&](Fill f) { return query(cli_.Badges.ListBadgesEnv(fill(ListBadgesEnvParams(), f))); }},
      {"ListBucketsByProjectEnv", false,
       [&](Fill f) {
         return query(
             cli_.Buckets.ListBucketsByProjectEnv(fill(ListBucketsByProjectEnvParams(), f)));
       }},
      {"GetEntriesEnv", true,
       [&](Fill f) { return query(cli_.Entries.GetEntriesEnv(fill(GetEntriesEnvParams(), f))); }},
      {"ListEnvironmentsByProject", true,
       [&](Fill f) {
         return query(cli_.Environments.ListEnvironmentsByProject(
             fill(ListEnvironmentsByProjectParams(), f)));
       }},
      {"GetReleaseEntriesEnv", false,
       [&](Fill f) {
         return query(cli_.Releases.GetReleaseEntriesEnv(fill(GetReleaseEntriesEnvParams(), f)));
       }},
      {"GetReleasesEnv", false,
       [&](Fill f) {
         return query(cli_.Releases.GetReleasesEnv(fill(GetReleasesEnvParams(), f)));
       }},
  };
  for (const List& l : lists) {
    EXPECT_EQ(l.sent(Fill::kByNumber), "page=3&per_page=25") << l.name;
    EXPECT_EQ(l.sent(Fill::kDefaults), "per_page=10") << l.name;
    if (l.seeks) {
      EXPECT_EQ(l.sent(Fill::kBySeek), "per_page=25&starting_after=id+9") << l.name;
    }
  }
}

TEST(ParamsTest, DefaultsReplaceTheParametersAndKeepTheCallSettings) {
  CreateOrUpdateEntryByPathEnvParams c;
  c.WithPath("x").WithUpdateIfExists(true).WithTimeout(5s).WithDefaults();
  EXPECT_EQ(c.UpdateIfExists, false);
  EXPECT_EQ(c.Path, "");
  EXPECT_EQ(c.Timeout(), 5s);
}

// A header parameter is a header field of its request, never part of the
// URL, and goes out only when set.
TEST(ParamsTest, TheContentRangeIsSentAsAHeader) {
  auto fake = std::make_shared<ork::testing::FakeTransport>();
  const std::string content = "/api/v1/environments/e/buckets/b/entries/x/content/";
  fake->On("GET", content).Reply(206, "6789", {{"Content-Range", "bytes 6-9/10"}}).Once();
  fake->On("GET", content).Reply(200, "0123456789").Once();
  NimbaraCli cli = ork::testing::ClientOver(fake);
  for (const char* range : {"bytes=6-10", ""}) {
    std::ostringstream out;
    GetContentEnvParams params = Ids<GetContentEnvParams>();
    if (*range) params.WithRange(range);
    auto r = cli.Content.GetContentEnv(params.WithVersionid("v1"), out);
    ASSERT_TRUE(r) << r.error().Text();
  }
  const auto seen = fake->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.Get("Range"), "bytes=6-10");
  EXPECT_EQ(ork::testing::UrlQuery(seen[0].url), "versionid=v1");
  EXPECT_FALSE(seen[1].headers.Has("Range"));
  EXPECT_EQ(ork::testing::UrlQuery(seen[1].url), "versionid=v1");
}

}  // namespace
}  // namespace ork::api

namespace ork::api {
namespace {

TEST(RawHttpTest, GetAndPutFile) {
  TestServer server;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  server.SetScript(Reply(200, R"({"linux":[]})", "application/json", {{"X-Test", "1"}}));
  auto got = HttpGet(base + "/api/v1/cli/", 10s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, R"({"linux":[]})");
  EXPECT_EQ(got->headers.Get("x-test"), "1");
  auto req = server.Last();
  EXPECT_EQ(req.Header("User-Agent"), LibraryUserAgent());
  EXPECT_FALSE(req.HasHeader("Authorization"));

  ork::testing::TempFolder dir("put");
  std::string content(300000, 'q');
  content[0] = '\0';  // binary-safe
  const std::string path = dir.Write("body.bin", content);
  server.SetScript(Reply(201));
  // A PUT of a file streamed from disk, as the signed-URL upload sends it.
  auto put_file = [&](const std::string& url, const std::string& file) {
    HttpRequest put;
    put.method = "PUT";
    put.url = url;
    put.headers.Set("Content-Type", "image/png");
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid()) put.body_fd = fd.get();
    put.redact_query = true;
    put.timeout = 10s;
    return DefaultHttpTransport()->RoundTrip(put);
  };
  auto put = put_file(base + "/upload/x?sig=a%2Fb", path);
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->status, 201);
  req = server.Last();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.target, "/upload/x?sig=a%2Fb");
  EXPECT_EQ(req.body, content);
  EXPECT_EQ(req.Header("Content-Type"), "image/png");
  EXPECT_EQ(req.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(req.HasHeader("Authorization"));

  // A body sent again after a redirect starts from the file's first byte.
  server.SetScript([](const httplib::Request& r, httplib::Response& res) {
    if (r.path == "/upload/moved") {
      res.status = 307;
      res.set_header("Location", "/upload/x");
    } else {
      res.status = 201;
    }
  });
  auto moved = put_file(base + "/upload/moved", path);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->status, 201);
  EXPECT_EQ(server.Last().body, content);

  server.SetScript([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(600ms);
    res.status = 200;
  });
  auto slow = HttpGet(base + "/slow", 100ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().As<TransportError>()->Timeout());
  DefaultHttpTransport()->CloseIdleConnections();
}

}  // namespace
}  // namespace ork::api
