// The shared test support's own logic: the strict fake transport's routing
// and failures, the scripted prompt, the credential store and the folder.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/fake_transport.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/scripted_prompt.h"
#include "support/temp_folder.h"
#include "util/unique_fd.h"

namespace ork::testing {
namespace {

namespace fs = std::filesystem;

api::HttpRequest Request(std::string method, std::string url) {
  api::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// The inner scope ends the folder's life before the last check, so removal is tested along with
// creation.
TEST(TempFolderTest, HoldsFilesAndGoesWithThemEvenWhenLocked) {
  std::string path;
  {
    TempFolder dir("support");
    path = dir.path();
    // TempFolder resolves links in its path, so the temporary folder has to be resolved too before
    // the two can be compared.
    EXPECT_EQ(fs::path(path).parent_path(), fs::canonical(fs::temp_directory_path()));
    // rfind from position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(fs::path(path).filename().string().rfind("ork-support-", 0), 0u) << path;
    const std::string file = dir.Write("a/b/c.txt", "hello");
    EXPECT_EQ(file, path + "/a/b/c.txt");
    EXPECT_EQ(dir.Read("a/b/c.txt"), "hello");
    EXPECT_EQ(ReadFile(file), "hello");
    EXPECT_TRUE(fs::is_directory(dir.MakeFolder("x/y")));
    // Mode 0 keeps an ordinary user from listing "a", so the destructor has to restore access
    // before it can remove b/c.txt.
    ASSERT_EQ(::chmod((dir / "a").c_str(), 0), 0);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(ScopedEnvTest, PutsTheOldValueBack) {
  setenv("ORK_SUPPORT_TEST", "old", 1);
  {
    ScopedEnv set("ORK_SUPPORT_TEST", "new");
    EXPECT_STREQ(std::getenv("ORK_SUPPORT_TEST"), "new");
    // Both overrides cover the same variable and are undone in reverse order: this one puts "new"
    // back, then the first puts "old" back.
    ScopedEnv unset("ORK_SUPPORT_TEST", std::nullopt);
    EXPECT_EQ(std::getenv("ORK_SUPPORT_TEST"), nullptr);
  }
  EXPECT_STREQ(std::getenv("ORK_SUPPORT_TEST"), "old");
  unsetenv("ORK_SUPPORT_TEST");
}

// The cases cover a fragment, which belongs to neither part, a URL without a path, and a trailing
// '?' with nothing behind it.
TEST(UrlPartsTest, PathAndQuery) {
  struct Case {
    const char* url;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"https://h:1/api/v1/x?a=1&b=2#f", "/api/v1/x", "a=1&b=2"},
      {"http://h", "", ""},
      {"http://h?q", "", "q"},
      {"/p/q?", "/p/q", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlPath(c.url), c.path) << c.url;
    EXPECT_EQ(UrlQuery(c.url), c.query) << c.url;
  }
  EXPECT_TRUE(QueryHas("page", "2")("per_page=20&page=2"));
  // "per_page=2" ends in "page=2", so a plain substring search would wrongly accept it; the next
  // line guards the other end, where "page=20" begins with it.
  EXPECT_FALSE(QueryHas("page", "2")("per_page=2"));
  EXPECT_FALSE(QueryHas("page", "2")("page=20"));
  EXPECT_TRUE(QueryIs("a=1")("a=1"));
  EXPECT_FALSE(QueryIs("a=1")("a=1&b=2"));
}

// The three GET stubs share one path, so the order they are added in decides who answers. page=3
// fails the first stub's query and gets 503 from the second; that one is then spent, and the same
// request falls through to "[]".
TEST(FakeTransportTest, TheFirstMatchingStubAnswers) {
  FakeTransport fake;
  fake.On("GET", "/x", QueryHas("page", "2")).Reply(200, "two", {{"X-Page", "2"}});
  fake.On("GET", "/x").Reply(503, "busy").Once();
  fake.On("GET", "/x").Json(200, "[]");
  fake.On("POST", "/x").Handle([](const api::HttpRequest& r) -> Result<api::HttpResponse> {
    api::HttpResponse resp;
    resp.status = 201;
    resp.body = "got " + r.body.value_or("");
    return resp;
  });
  struct Case {
    const char* method;
    const char* url;
    int status;
    const char* body;
  };
  // The rows are one sequence rather than independent cases: the second uses up the once-only
  // stub, which the third relies on.
  const Case cases[] = {
      {"GET", "https://h/x?page=2", 200, "two"},
      {"GET", "https://h/x?page=3", 503, "busy"},  // once only
      {"GET", "https://h/x?page=3", 200, "[]"},
      {"GET", "https://h/x", 200, "[]"},
      {"POST", "https://h/x", 201, "got data"},
  };
  for (const Case& c : cases) {
    api::HttpRequest r = Request(c.method, c.url);
    if (std::string(c.method) == "POST") r.body = "data";
    auto resp = fake.RoundTrip(r);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, c.status) << c.url;
    EXPECT_EQ(resp->body, c.body) << c.url;
  }
  // One record per request in arrival order, so index 4 is the POST, with its in-memory body.
  const auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].url, "https://h/x?page=2");
  EXPECT_EQ(seen[4].method, "POST");
  EXPECT_EQ(seen[4].body, "data");
}

TEST(FakeTransportTest, AnUnexpectedRequestFailsTheTestAndTheCall) {
  FakeTransport fake;
  fake.On("GET", "/x").Reply(200);
  // Starts as a success, so the ASSERT_FALSE below can hold only if RoundTrip's failure was really
  // assigned.
  Result<api::HttpResponse> resp = api::HttpResponse{};
  api::HttpRequest wrong_method = Request("DELETE", "https://h/x?k=v");
  // The path matches the stub but the method does not. The macro captures the reported failure and
  // checks its text, which includes the query.
  EXPECT_NONFATAL_FAILURE(resp = fake.RoundTrip(wrong_method), "DELETE https://h/x?k=v");
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().As<api::TransportError>());
  api::HttpRequest right = Request("GET", "https://h/x");
  // Besides showing that the fake still works after a refusal, this uses the stub, which would
  // otherwise fail the test on destruction.
  EXPECT_TRUE(fake.RoundTrip(right));
}

TEST(FakeTransportTest, AStubNeverUsedFailsTheTest) {
  // The fake lives inside the captured statement because its destructor reports the unused stub.
  // The macro wants exactly one failure, so this also shows that /used is not reported.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeTransport fake;
        fake.On("GET", "/used");
        fake.On("PUT", "/unused");
        api::HttpRequest r = Request("GET", "http://h/used");
        ASSERT_TRUE(fake.RoundTrip(r));
      },
      "stub never used: PUT /unused");
  // A once-only stub that answered is used.
  FakeTransport fake;
  // Nothing is captured here: if the spent stub counted as unused, the fake's destructor would
  // fail this test.
  fake.On("GET", "/a").Once();
  api::HttpRequest r = Request("GET", "http://h/a");
  EXPECT_TRUE(fake.RoundTrip(r));
}

TEST(FakeTransportTest, StreamsBodiesBothWays) {
  TempFolder dir;
  const std::string file = dir.Write("up.bin", "file bytes");
  FakeTransport fake;
  fake.On("PUT", "/up");
  const std::string big(10000, 'b');
  fake.On("GET", "/down").Reply(200, big);

  api::HttpRequest put = Request("PUT", "https://s/up?sig=1");
  UniqueFd fd(::open(file.c_str(), O_RDONLY));
  ASSERT_TRUE(fd.valid());
  // fd keeps ownership of the descriptor and has to stay open until RoundTrip has read the file.
  put.body_fd = fd.get();
  int64_t sent = 0;
  put.on_body_sent = [&sent](int64_t n) { sent += n; };
  ASSERT_TRUE(fake.RoundTrip(put));
  // "file bytes" is 10 bytes; the callback's counts are added up, so the total holds however the
  // body is split.
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(fake.Requests().at(0).body, "file bytes");
  EXPECT_EQ(fake.Requests().at(0).body_fd, fd.get());

  api::HttpRequest get = Request("GET", "https://s/down");
  std::vector<size_t> pieces;
  std::string got;
  // Called with the response head, it returns the sink that then takes the body piece by piece;
  // the empty Error from the sink means carry on.
  get.on_body = [&](const api::HttpResponse& head) -> api::BodySink {
    EXPECT_EQ(head.status, 200);
    return [&](std::string_view piece) {
      pieces.push_back(piece.size());
      got += piece;
      return Error();
    };
  };
  auto resp = fake.RoundTrip(get);
  ASSERT_TRUE(resp);
  // A body delivered through the sink is not also stored in the response.
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(got, big);
  // 10000 bytes arrive in pieces of at most 4096: 4096 + 4096 + 1808.
  EXPECT_EQ(pieces, (std::vector<size_t>{4096, 4096, 1808}));
}

// The stub is added before the threads start, so they share only RoundTrip.
TEST(FakeTransportTest, ServesSeveralThreadsAtOnce) {
  FakeTransport fake;
  fake.On("GET", "/p").Reply(200, "ok");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&fake] {
      for (int i = 0; i < 50; ++i) {
        api::HttpRequest r = Request("GET", "http://h/p");
        auto resp = fake.RoundTrip(r);
        EXPECT_TRUE(resp && resp->body == "ok");
      }
    });
  }
  // The threads refer to the local fake, so they must finish before it is counted or destroyed.
  for (auto& t : threads) t.join();
  // 4 threads times 50 requests; a smaller number would mean a record was lost.
  EXPECT_EQ(fake.Requests().size(), 200u);
}

TEST(FakeTransportTest, AServiceClientRunsOverIt) {
  auto fake = std::make_shared<FakeTransport>();
  fake->On("GET", "/api/v1/users/me/").Json(200, R"({"name":"me"})");
  api::NimbaraCli cli = ClientOver(fake);
  auto user = cli.Users.GetUserInfo();
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(fake->Requests().at(0).url, "https://api.test/api/v1/users/me/");

  // From here a client built without being given the fake must reach it too. The stub is not
  // once-only, so it answers this second user request as well.
  ScopedDefaultTransport use(cli);
  EXPECT_EQ(api::DefaultTransport, cli.Transport);
  EXPECT_TRUE(api::getClientWithApiKey("key").Users.GetUserInfo());
}

// The script holds two answers and three questions are asked, the last one directly so that its
// failure can be captured.
TEST(ScriptedPromptTest, AnswersInOrderAndFailsOnAnExtraQuestion) {
  int marks = 0;
  auto prompt = std::make_shared<ScriptedPrompt>(std::vector<bool>{true, false}, [&] { ++marks; });
  {
    ScopedTestingPrompt use(prompt);
    EXPECT_EQ(ConfirmationPrompt("go")->Run().ok(), true);
    EXPECT_EQ(ConfirmationPrompt("go")->Run().ok(), false);
    Result<std::string> extra = std::string();
    // The third question has index 2, past the end of a two-answer script, and is reported
    // counting from 1.
    EXPECT_NONFATAL_FAILURE(extra = TestingPrompt->Run(), "unexpected question 3");
    EXPECT_FALSE(extra);
  }
  // No prompt was installed before the scope, so the restored value is null.
  EXPECT_EQ(TestingPrompt, nullptr);
  // The refused question counts too, and the callback ran for it as well.
  EXPECT_EQ(prompt->asked(), 3);
  EXPECT_EQ(marks, 3);
}

TEST(MemoryCredentialStoreTest, BehavesAsAKeyring) {
  auto store = std::make_shared<MemoryCredentialStore>();
  ScopedCredentialStore use(store);
  // Going through the process-wide pointer tests the override together with the store.
  ork::store::CredentialStore& s = *ork::store::DefaultCredentialStore;
  EXPECT_TRUE(ork::store::IsItemNotFound(s.Get("h").error()));
  EXPECT_TRUE(ork::store::IsItemNotFound(s.Delete("h")));
  // Set returns an Error, which is false on success; the second Set replaces the value instead of
  // failing on the existing key.
  EXPECT_FALSE(s.Set("h", "k1"));
  EXPECT_FALSE(s.Set("h", "k2"));
  EXPECT_EQ(*s.Get("h"), "k2");
  EXPECT_EQ(store->Entries(), (std::map<std::string, std::string>{{"h", "k2"}}));
  store->FailWith(Error::New("locked"));
  EXPECT_EQ(s.Get("h").error().Text(), "locked");
  EXPECT_EQ(s.Set("h", "k3").Text(), "locked");
  store->FailWith({});
  // Succeeds because "h" outlived the simulated outage.
  EXPECT_FALSE(s.Delete("h"));
  EXPECT_TRUE(store->Entries().empty());
}

}  // namespace
}  // namespace ork::testing
