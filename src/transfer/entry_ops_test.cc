// The pure parts of the entry operations: label and metadata options, and
// the test of whether a remote entry already holds a file; and the upload
// of a file through a session, over a fake storage.
#include "transfer/entry_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_transport.h"
#include "support/temp_folder.h"
#include "transfer/known_paths.h"

namespace ork::transfer {
namespace {

using ::testing::EndsWith;

TEST(EntryOpsTest, ParseLabels) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},        {"a", {"a"}},         {" a , b", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
      {",", {"", ""}}, {"\tx y\n", {"x y"}},
  };
  for (const auto& [text, labels] : cases) EXPECT_EQ(parseLabels(text), labels) << text;
}

TEST(EntryOpsTest, ParseMetadata) {
  struct Case {
    std::string text;
    std::string dump;  // compact JSON of the value, or the error's start
    bool ok;
  };
  const Case cases[] = {
      {"", "\"null\"", true},
      {"null", "\"null\"", true},
      {R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})", true},
      {"123456789012345678901234567890.10", "123456789012345678901234567890.10", true},
      {"\"text\"", "\"text\"", true},
      {"{nope", "Error parsing metadata: ", false},
      {"1 2", "Error parsing metadata: ", false},
      // Deep nesting is refused, never a stack overflow.
      {std::string(100000, '['), "Error parsing metadata: ", false},
  };
  for (const Case& c : cases) {
    auto v = parseMetadata(c.text);
    ASSERT_EQ(v.ok(), c.ok) << c.text.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(v->Dump(), c.dump);
    } else {
      EXPECT_EQ(v.error().Text().rfind(c.dump, 0), 0u) << v.error().Text();
    }
  }
}

TEST(EntryOpsTest, HoldsFile) {
  api::Entry file;
  file.ContentHash = "0123456789abcdef0123456789abcdef";
  file.ContentSize = 10;
  auto entry = [&](bool complete, std::optional<int64_t> size, std::optional<std::string> hash) {
    api::Entry e;
    e.Complete = complete;
    e.ContentSize = size;
    e.ContentHash = std::move(hash);
    return e;
  };
  EXPECT_TRUE(HoldsFile(entry(true, 10, file.ContentHash), file));
  EXPECT_FALSE(HoldsFile(entry(false, 10, file.ContentHash), file));
  EXPECT_FALSE(HoldsFile(entry(true, 11, file.ContentHash), file));
  EXPECT_FALSE(HoldsFile(entry(true, std::nullopt, file.ContentHash), file));
  EXPECT_FALSE(HoldsFile(entry(true, 10, std::nullopt), file));
  // Hashes compare exactly: the same digits in upper case are another hash.
  EXPECT_FALSE(HoldsFile(entry(true, 10, "0123456789ABCDEF0123456789ABCDEF"), file));
}

// The upload limit is the session's: every attempt of an upload carries
// it, and two sessions over one upload client keep their own.
TEST(EntryOpsTest, EveryUploadAttemptHasItsSessionsLimit) {
  ork::testing::TempFolder tree{"transfer"};
  auto file = SourceFile::Open(tree.Write("a.txt", "bytes"));
  ASSERT_TRUE(file.ok()) << file.error().Text();
  auto storage = std::make_shared<ork::testing::FakeTransport>();
  HttpClient uploader(storage);
  api::Entry entry;
  entry.SignedURL = "https://store.example/u/1?sig=abc";
  entry.ContentType = "text/plain";
  entry.ContentSize = 5;
  for (std::chrono::milliseconds limit :
       {std::chrono::milliseconds(7000), std::chrono::milliseconds(0)}) {
    storage->On("PUT", "/u/1").Reply(503).Once();  // the first attempt is refused
    storage->On("PUT", "/u/1").Reply(200).Once();
    Session s;
    s.uploader = &uploader;
    s.retry = 1;
    s.upload_timeout = limit;
    auto sent = uploadContent(s, entry, *file);
    ASSERT_TRUE(sent.ok()) << sent.error().Text();
    EXPECT_EQ(*sent, 5);
  }
  const auto seen = storage->Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].timeout, std::chrono::seconds(7));
  EXPECT_EQ(seen[1].timeout, std::chrono::seconds(7));
  EXPECT_EQ(seen[2].timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(seen[3].timeout, std::chrono::milliseconds(0));
}

// A file described for an entry is hashed under the session's progress, so
// a line drawn meanwhile says "hashing" rather than a rate of 0 B/s.
TEST(EntryOpsTest, DescribingAFileCountsAsHashing) {
  ork::testing::TempFolder tree{"transfer"};
  auto file = SourceFile::Open(tree.Write("a.txt", "bytes"));
  ASSERT_TRUE(file.ok()) << file.error().Text();
  const auto start = TransferProgress::Clock::now();
  TransferProgress progress(5, 1, start);
  Session s;
  s.progress = &progress;
  EXPECT_THAT(progress.Render(80, start + std::chrono::milliseconds(200)), EndsWith("  0 B/s"));
  auto described = getEntryFromFile(s, "a.txt", *file);
  ASSERT_TRUE(described.ok()) << described.error().Text();
  EXPECT_THAT(progress.Render(80, start + std::chrono::milliseconds(400)), EndsWith("  hashing"));
}

}  // namespace
}  // namespace ork::transfer

namespace ork::transfer {
namespace {

// A bucket's listing, read page by page: a page the fast reader takes and
// one it leaves to the records (an escaped path) give the same view, and
// the cursor goes on from each page's last entry. Paths of a walk offered
// to the listing are pointed at, by either reader, and nothing else is.
TEST(EntryOpsTest, ListingReadsEveryPageTheSameWayWhicheverReaderTakesIt) {
  auto fake = std::make_shared<ork::testing::FakeTransport>();
  const std::string entries = "/api/v1/environments/env/buckets/bkt/entries/";
  auto entry = [](const std::string& path, const std::string& id) {
    return R"({"path":")" + path + R"(","entryid":")" + id + R"(","current_versionid":"v-)" + id +
           R"(","content_hash":"3c0846827602c6ded4e27f9e9bf19978","content_size":3,)"
           R"("complete":true,"updated_at":"2026-12-16T01:57:25.983Z"})";
  };
  // A full first page (the service's page size), then the last page.
  const std::vector<std::pair<std::string, std::string>> range = {
      {"Content-Range", "items */26"}, {"Content-Type", "application/json"}};
  std::string first = "[";
  for (int i = 0; i < 25; ++i)
    first += (i ? "," : "") + entry("plain/" + std::to_string(i), "e" + std::to_string(i));
  fake->On("GET", entries,
           [](std::string_view q) { return q.find("starting_after") == std::string_view::npos; })
      .Reply(200, first + "]", range)
      .Once();
  fake->On("GET", entries, ork::testing::QueryHas("starting_after", "e24"))
      .Reply(200, "[" + entry("caf\\u00e9/b.txt", "e25") + "]", range)
      .Once();
  Session s;
  s.cli = std::make_shared<api::NimbaraCli>(ork::testing::ClientOver(fake));
  s.environmentID = "env";
  s.bucketId = "bkt";
  TextArena walk_texts;
  const std::vector<LocalFile> walked = {LocalFile::Kept(walk_texts, "plain/24", "plain/24", 3),
                                         LocalFile::Kept(walk_texts, "café/b.txt", "café/b.txt", 3),
                                         LocalFile::Kept(walk_texts, "other", "other", 3)};
  KnownPaths known;
  auto published = known.Publish(walked);
  auto listing = CollectRemoteListing(s, nullptr, &known);
  ASSERT_TRUE(listing.ok()) << listing.error().Text();
  EXPECT_EQ(listing->entries[24].Path().data(), walked[0].RemotePath().data());
  EXPECT_EQ(listing->entries[25].Path().data(), walked[1].RemotePath().data());
  EXPECT_EQ(listing->entries[23].Path(), "plain/23");
  ASSERT_EQ(listing->entries.size(), 26u);
  TextArena texts;
  EXPECT_EQ(listing->entries[24], RemoteEntry(texts, "plain/24", "e24", "v-e24",
                                              "3c0846827602c6ded4e27f9e9bf19978", 3, true));
  EXPECT_EQ(listing->entries[25], RemoteEntry(texts, "café/b.txt", "e25", "v-e25",
                                              "3c0846827602c6ded4e27f9e9bf19978", 3, true));
}

}  // namespace
}  // namespace ork::transfer
