// The signed-URL upload client over a fake transport (what it sends, what
// counts as success, what an error says) and over the real one (the
// signature never shows in an error).
#include "transfer/upload_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_transport.h"
#include "support/temp_folder.h"

namespace ork::transfer {
namespace {

using ork::testing::FakeTransport;
using ork::testing::TempFolder;

SourceFile Opened(const std::string& path) {
  Result<SourceFile> file = SourceFile::Open(path);
  EXPECT_TRUE(file.ok()) << file.error().Text();
  return std::move(*file);
}

TEST(UploadClientTest, SendsTheFileAsAChunkedPutWithoutCredentials) {
  TempFolder tree{"transfer"};
  const std::string file = tree.Write("a.bin", "bytes");
  auto storage = std::make_shared<FakeTransport>();
  storage->On("PUT", "/u/1", ork::testing::QueryIs("sig=abc")).Reply(200);
  HttpClient client(storage);
  client.SetTimeout(std::chrono::seconds(7));
  SourceFile source = Opened(file);
  // The name goes; the open file still holds the bytes that were checked.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  Error err =
      client.SignedUrlUploadRequest(source, "https://store.example/u/1?sig=abc", "image/png");
  ASSERT_FALSE(err) << err.Text();
  const std::vector<FakeTransport::Seen> seen = storage->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const FakeTransport::Seen& r = seen[0];
  EXPECT_EQ(r.body, "bytes");
  EXPECT_EQ(r.url, "https://store.example/u/1?sig=abc");
  EXPECT_TRUE(r.redact_query);
  EXPECT_EQ(r.timeout, std::chrono::seconds(7));
  EXPECT_EQ(r.headers.Get("Content-Type"), "image/png");
  EXPECT_FALSE(r.headers.Has("Authorization"));
  EXPECT_EQ(r.headers.Get("User-Agent").rfind("curl/", 0), 0u);
}

TEST(UploadClientTest, OnlyStatus200IsSuccess) {
  TempFolder tree{"transfer"};
  const std::string file = tree.Write("a", "x");
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {200, "ignored", ""},
      {201, "", "Error! 201 Created: "},
      {204, "", "Error! 204 No Content: "},
      {403, "<Error>denied</Error>", "Error! 403 Forbidden: <Error>denied</Error>"},
      // Terminal controls in the storage's answer are shown, not obeyed.
      {500, "boom\x1b[2J\n", "Error! 500 Internal Server Error: boom\\x1b[2J\n"},
      {599, "odd", "Error! 599: odd"},
  };
  for (const Case& c : cases) {
    auto storage = std::make_shared<FakeTransport>();
    storage->On("PUT", "/u").Reply(c.status, c.body);
    HttpClient client(storage);
    Error err = client.SignedUrlUploadRequest(Opened(file), "http://s/u", "t");
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.status;
  }
}

TEST(UploadClientTest, AHugeErrorAnswerIsCut) {
  TempFolder tree{"transfer"};
  const std::string file = tree.Write("a", "x");
  auto storage = std::make_shared<FakeTransport>();
  storage->On("PUT", "/u").Reply(500, std::string(10 << 20, 'e'));
  HttpClient client(storage);
  Error err = client.SignedUrlUploadRequest(Opened(file), "http://s/u", "t");
  ASSERT_TRUE(err);
  EXPECT_LE(err.Text().size(), 65 * 1024u);
}

// Opening is the caller's step: nothing can be sent for a file that does
// not open.
TEST(UploadClientTest, SourceFilesOpenAsNamed) {
  TempFolder tree{"transfer"};
  tree.Write("a", "x");
  struct Case {
    std::string path;
    std::string error;  // empty: opens
  } cases[] = {
      {tree / "a", ""},
      {tree / "nope", "Path (" + (tree / "nope") + ") does not exist!"},
      {tree / "nodir/../a", "Path (" + (tree / "nodir/../a") + ") does not exist!"},
  };
  for (const Case& c : cases) {
    Result<SourceFile> file = SourceFile::Open(c.path);
    EXPECT_EQ(file.ok() ? "" : file.error().Text(), c.error) << c.path;
  }
}

TEST(UploadClientTest, TheSignatureNeverShowsInATransportError) {
  TempFolder tree{"transfer"};
  const std::string file = tree.Write("a", "x");
  HttpClient client;  // libcurl; nothing listens on port 1
  Error err =
      client.SignedUrlUploadRequest(Opened(file), "http://127.0.0.1:1/u/1?signature=SECRET", "t");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().find("SECRET"), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("127.0.0.1:1/u/1"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace ork::transfer
