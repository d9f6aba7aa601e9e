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

// Zero asks the client for no time limit, so a slow machine cannot turn one of these cases into a
// timeout.
constexpr std::chrono::milliseconds kNoLimit{0};

// Moves the opened file out of the Result, leaving the caller its owner. The check is an EXPECT
// because an ASSERT returns without a value, which a function with a return type cannot do.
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
  // The file has to be opened before the name is removed below: on POSIX an open descriptor keeps
  // the content readable after the unlink, while an upload that opened the path again would find
  // nothing.
  SourceFile source = Opened(file);
  // The name goes; the open file still holds the bytes that were checked.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  Error err = client.SignedUrlUploadRequest(source, "https://store.example/u/1?sig=abc",
                                            "image/png", std::chrono::seconds(7));
  ASSERT_FALSE(err) << err.Text();
  const std::vector<FakeTransport::Seen> seen = storage->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const FakeTransport::Seen& r = seen[0];
  EXPECT_EQ(r.body, "bytes");
  EXPECT_EQ(r.url, "https://store.example/u/1?sig=abc");
  // The URL checked above still carries its whole query. Hiding it is a separate mark on the
  // request and does not alter what is sent.
  EXPECT_TRUE(r.redact_query);
  EXPECT_EQ(r.timeout, std::chrono::seconds(7));
  EXPECT_EQ(r.headers.Get("Content-Type"), "image/png");
  EXPECT_FALSE(r.headers.Has("Authorization"));
  // Searching backwards from position 0 can match only at the very start, so 0 means the value
  // begins with "curl/"; a different agent gives npos.
  EXPECT_EQ(r.headers.Get("User-Agent").rfind("curl/", 0), 0u);
}

// Runs one upload per status and compares the full error text. 201 and 204 are in the table
// because they count as success elsewhere in HTTP but must fail here, and 599 because it has no
// reason phrase, so the text goes straight from the number to the colon.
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
    Error err = client.SignedUrlUploadRequest(Opened(file), "http://s/u", "t", kNoLimit);
    // An empty Error would print "<nil>", so success is mapped to "" to match the table.
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.status;
  }
}

// The log line of a refused attempt: the first line of the storage's
// answer, escaped, cut, and without the signed URL's query.
TEST(UploadClientTest, ARefusalSummarisesTheAnswersFirstLine) {
  TempFolder tree{"transfer"};
  const std::string file = tree.Write("a", "x");
  // Both query values are long and distinctive, so the echo case can show that each is replaced on
  // its own while the key "expires=" stays readable.
  const std::string url = "http://s/u?expires=1700000000&signature=S3cr3tS1gnatur3";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string summary;
  };
  // The cut counts escaped characters and never leaves half an escape: 198 letters plus ESC would
  // come to 198 + 4 = 202, so the whole "\x1b" is dropped and 198 remain. A carriage return that
  // belongs to the line end vanishes, but one inside the line becomes "\x0d". A line holding only
  // a space counts as blank. With no reason phrase the summary keeps the space before the colon,
  // unlike the error text.
  const Case cases[] = {
      {"one line", 403, "denied", "Storage answered 403 Forbidden: denied"},
      {"only the first line", 400, "changed\r\nsecond line\n",
       "Storage answered 400 Bad Request: changed"},
      {"blank lines first", 403, "\n \r\n<Error>no</Error>\nmore",
       "Storage answered 403 Forbidden: <Error>no</Error>"},
      {"controls escaped", 403, "a\x1b[2Jb\rFAKE\x07",
       "Storage answered 403 Forbidden: a\\x1b[2Jb\\x0dFAKE\\x07"},
      {"cut to 200", 403, std::string(300, 'e') + "\nnext",
       "Storage answered 403 Forbidden: " + std::string(200, 'e')},
      {"an escape is not split", 403, std::string(198, 'e') + "\x1b",
       "Storage answered 403 Forbidden: " + std::string(198, 'e')},
      {"empty", 500, "", "Storage answered 500 Internal Server Error: "},
      {"no reason phrase", 599, "odd", "Storage answered 599 : odd"},
      {"an echoed signature", 403, "bad signature S3cr3tS1gnatur3 for expires=1700000000",
       "Storage answered 403 Forbidden: bad signature REDACTED for expires=REDACTED"},
  };
  for (const Case& c : cases) {
    auto storage = std::make_shared<FakeTransport>();
    storage->On("PUT", "/u").Reply(c.status, c.body);
    HttpClient client(storage);
    Error err = client.SignedUrlUploadRequest(Opened(file), url, "t", kNoLimit);
    auto* answer = err.As<StorageAnswerError>();
    // This has to be an ASSERT: As gives null when the error is of another kind, and the checks
    // below dereference it.
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer->status(), c.status) << c.name;
    // The body is kept raw, with its control bytes and later lines; escaping, cutting and
    // redaction apply to the summary alone.
    EXPECT_EQ(answer->body(), c.body) << c.name;
    EXPECT_EQ(answer->Summary(), c.summary) << c.name;
  }
}

TEST(UploadClientTest, AHugeErrorAnswerIsCut) {
  TempFolder tree{"transfer"};
  const std::string file = tree.Write("a", "x");
  auto storage = std::make_shared<FakeTransport>();
  // 10 << 20 is 10 MiB, far above the 64 KiB of an answer that is kept. The letter needs no
  // escaping, so each kept byte adds one character to the text.
  storage->On("PUT", "/u").Reply(500, std::string(10 << 20, 'e'));
  HttpClient client(storage);
  Error err = client.SignedUrlUploadRequest(Opened(file), "http://s/u", "t", kNoLimit);
  ASSERT_TRUE(err);
  // 65 KiB leaves 1 KiB above the 64 KiB body for the "Error! 500 ..." prefix.
  EXPECT_LE(err.Text().size(), 65 * 1024u);
}

// Opening is the caller's step: nothing can be sent for a file that does
// not open.
TEST(UploadClientTest, SourceFilesOpenAsNamed) {
  TempFolder tree{"transfer"};
  tree.Write("a", "x");
  // The third path would name an existing file if "nodir/.." were collapsed as text. It must fail
  // because the path is used as given and "nodir" does not exist; the message repeats it
  // unshortened.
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
  // Without an argument the client builds its own libcurl transport, so this exercises real error
  // text that a scripted reply could not produce.
  HttpClient client;  // libcurl; nothing listens on port 1
  Error err = client.SignedUrlUploadRequest(Opened(file), "http://127.0.0.1:1/u/1?signature=SECRET",
                                            "t", kNoLimit);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().find("SECRET"), std::string::npos) << err.Text();
  // Host, port and path must survive, so that dropping the whole URL would not pass as hiding the
  // signature.
  EXPECT_NE(err.Text().find("127.0.0.1:1/u/1"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace ork::transfer
