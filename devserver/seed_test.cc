/*
 * Checks seeding from both ends: through the HTTP server, and on the tree feed alone without a
 * database. The server tests alternate between the two owners of the data directory: the fixture's
 * server is stopped, the store is opened and seeded directly, and a new server then reads the
 * result back. Seeded entries are compared with really uploaded ones, and bad lists must leave
 * both existing and new buckets as they were.
 */
#include "seed.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "server_fixture.h"

namespace ork::devserver {
namespace {

using nlohmann::json;

// For the plain TEST at the end, which doesn't derive from ServerTest and so cannot use the
// fixture's Md5 helper.
std::string HexMd5(const std::string& s) {
  Md5 md5;
  md5.Update(s.data(), s.size());
  return md5.FinishHex();
}

/// A feed over the text of a seed list.
class ListText {
 public:
  // The stream reads the member's own buffer, not the argument, so the object must outlive the run
  // of its feed. Reading uses the stream up: make a new ListText for another pass over the same
  // text.
  explicit ListText(const std::string& text)
      : text_(text), file_(fmemopen(text_.data(), text_.size(), "r")) {}
  ~ListText() {
    if (file_) std::fclose(file_);
  }
  SeedFeed feed() const { return SeedFromList(file_); }

 private:
  // Must stay declared before file_: members are initialised in this order, and file_ is opened on
  // this buffer.
  std::string text_;
  std::FILE* file_;
};

// Leaves the environment empty and the user at its default, so a name is looked up in the default
// environment.
SeedTarget Target(const std::string& bucket) {
  SeedTarget t;
  t.bucket = bucket;
  return t;
}

class SeedTest : public ServerTest {
 protected:
  /// Seeds with the server stopped (it holds the data directory), then
  /// starts it again.
  ork::Result<SeedResult> Seed(const SeedTarget& target, const SeedFeed& feed) {
    server_.reset();
    auto store = Store::Open(dir_ + "/data");
    EXPECT_TRUE(store.ok()) << store.error().Text();
    auto result = SeedBucket(**store, target, feed);
    // Releases the store before the server starts again on the same data directory. StartServer
    // also builds a new client for the new port, so requests work right after Seed returns.
    store->reset();
    StartServer();
    return result;
  }

  /// Every entry of the bucket, walked by cursor in pages of 2.
  json ListAll(const std::string& bucket) {
    json all = json::array();
    std::string cursor;
    // The bound keeps a cursor that fails to advance from looping forever; 100 pages of 2 are far
    // more than these tests need.
    for (int page = 0; page < 100; ++page) {
      std::string q = BucketPath(bucket) + "/entries/?per_page=2";
      if (!cursor.empty()) q += "&starting_after=" + cursor;
      auto r = Get(q);
      EXPECT_EQ(r->status, 200) << r->body;
      json items = Json(r);
      for (auto& e : items) all.push_back(e);
      // A short page is the last one. Three entries take two pages (2, 1), while four take three
      // (2, 2, 0), as a full page can't tell whether more follow.
      if (items.size() < 2) break;
      cursor = items.back()["entryid"];
    }
    return all;
  }

  /// The bucket named `name` in the default environment; "" when none.
  std::string BucketNamed(const std::string& name) {
    // Looks at one page of up to 100 buckets, plenty for a fresh data directory.
    for (const auto& b : Json(Get(BucketsPath() + "?per_page=100"))) {
      if (b["name"] == name) return b["id"];
    }
    return "";
  }
};

TEST_F(SeedTest, SeededEntriesReadLikeUploadedOnes) {
  struct File {
    std::string path, content;
  };
  // A top-level file, a nested one and an empty one, whose size of 0 must still count as finished
  // content.
  const std::vector<File> files = {{"a.txt", "alpha"}, {"d/e/b.txt", "bravo!"}, {"empty", ""}};
  std::string uploaded = MakeBucket("uploaded");
  std::string list;
  for (const auto& f : files) {
    // The upload and the list line come from the same loop, so both buckets receive the same files
    // in the same order and can be compared index by index below. The type text/plain matches what
    // PutEntry sends.
    Uploaded(uploaded, f.path, f.content);
    list +=
        f.path + "\t" + Md5(f.content) + "\t" + std::to_string(f.content.size()) + "\ttext/plain\n";
  }

  ListText text(list);
  auto seeded = Seed(Target("seeded"), text.feed());
  ASSERT_TRUE(seeded.ok()) << seeded.error().Text();
  EXPECT_TRUE(seeded->bucket_created);
  EXPECT_EQ(seeded->entries, 3);
  EXPECT_EQ(seeded->bucket_id, BucketNamed("seeded"));

  json want = ListAll(uploaded), got = ListAll(seeded->bucket_id);
  // Has to be an ASSERT: the loop below indexes got by position.
  ASSERT_EQ(got.size(), files.size()) << got.dump();
  for (size_t i = 0; i < files.size(); ++i) {
    // Equal key counts, together with finding every wanted key below, mean that the two records
    // have exactly the same keys.
    ASSERT_EQ(got[i].size(), want[i].size()) << got[i].dump() << "\n" << want[i].dump();
    for (auto& [key, value] : want[i].items()) {
      ASSERT_TRUE(got[i].contains(key)) << key;
      // Ids, links and times belong to the individual record and can't be expected to match, so
      // these are only checked to be strings.
      if (key == "entryid" || key == "current_versionid" || key == "link" ||
          key == "content_link" || key == "last_modified" || key == "updated_at") {
        EXPECT_TRUE(got[i][key].is_string()) << key;
      } else {
        EXPECT_EQ(got[i][key], value) << files[i].path << ": " << key;
      }
    }
  }

  // A lookup by path and the content status see a finished upload.
  std::string path = BucketPath(seeded->bucket_id) + "/entry_by_path/?path=d%2Fe%2Fb.txt";
  EXPECT_EQ(Json(Get(path))["entryid"], got[1]["entryid"]);
  auto status = Head(EntryPath(seeded->bucket_id, got[1]) + "content/");
  ASSERT_EQ(status->status, 200);
  // The length of "bravo!": the offset stands at the end of the content although no bytes were
  // sent for the seeded entry.
  EXPECT_EQ(status->get_header_value("Upload-Offset"), "6");
  EXPECT_EQ(status->get_header_value("Upload-Hash"), Md5("bravo!"));

  // Seeding more into the same bucket, by id, appends.
  ListText more("more\t" + Md5("m") + "\t1\n");
  auto again = Seed(Target(seeded->bucket_id), more.feed());
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_FALSE(again->bucket_created);
  json after = ListAll(seeded->bucket_id);
  // The three entries from the first seeding plus this one.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3]["path"], "more");
  EXPECT_FALSE(after[3].contains("content_type"));
}

TEST_F(SeedTest, AnyBadEntrySeedsNothing) {
  std::string bucket = MakeBucket("kept");
  // The one entry the bucket must still hold, alone, after each case. It is also what the first
  // case collides with.
  Uploaded(bucket, "taken", "t");
  const std::string hash = Md5("x");
  struct Case {
    std::string name;
    std::string list;
    std::string error;            // a part of the error's text
    bool into_new_bucket = true;  // also tried on a bucket the seed makes
  };
  const Case cases[] = {
      {"path already in the bucket", "fresh\t" + hash + "\t1\ntaken\t" + hash + "\t1\n",
       "line 2: an entry already exists at path taken", false},
      {"path twice in the list", "p\t" + hash + "\t1\n\np\t" + hash + "\t1\n",
       "line 3: an entry already exists at path p"},
      {"path escaping", "ok\t" + hash + "\t1\na/../b\t" + hash + "\t1\n", "line 2: invalid path"},
      {"absolute path", "/etc/passwd\t" + hash + "\t1\n", "invalid path"},
      {"control character", std::string("a\x01") + "\t" + hash + "\t1\n", "control characters"},
      {"not UTF-8", "caf\xe9\t" + hash + "\t1\n", "not valid UTF-8"},
      {"short hash", "a\tabc\t1\n", "not an MD5 digest"},
      {"negative size", "a\t" + hash + "\t-1\n", "invalid size"},
      {"size not a number", "a\t" + hash + "\t1k\n", "invalid size"},
      {"missing field", "a\t" + hash + "\n", "expected PATH<TAB>MD5<TAB>SIZE"},
  };
  for (const auto& c : cases) {
    for (const std::string& target : {bucket, std::string("new-bucket")}) {
      // "taken" exists just in the kept bucket; seeding that list into a new one would succeed.
      if (target != bucket && !c.into_new_bucket) continue;
      // Made anew for each target, because the previous run has consumed its stream.
      ListText text(c.list);
      auto r = Seed(Target(target), text.feed());
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos)
          << c.name << ": " << r.error().Text();
    }
    json entries = ListAll(bucket);
    ASSERT_EQ(entries.size(), 1u) << c.name << ": " << entries.dump();
    EXPECT_EQ(entries[0]["path"], "taken");
    EXPECT_EQ(BucketNamed("new-bucket"), "") << c.name << ": the new bucket is rolled back";
  }

  // One text serves both calls: the unknown user and the unknown environment are refused before
  // the feed is run, so the stream is never read.
  ListText text("a\t" + hash + "\t1\n");
  SeedTarget nobody = Target("b");
  nobody.user_name = "nobody";
  EXPECT_FALSE(Seed(nobody, text.feed()).ok());
  SeedTarget elsewhere = Target("b");
  // A freshly made id, so no environment has it.
  elsewhere.environment_id = NewUuid();
  EXPECT_FALSE(Seed(elsewhere, text.feed()).ok());
}

TEST(SeedFromTreeTest, HashesVisibleFilesWithTheirRelativePaths) {
  ork::testing::TempFolder dir("seed-tree");
  dir.Write("b.txt", "bravo");
  dir.Write("a/z.bin", "zulu");
  dir.Write("a/y/x", "");
  dir.Write(".hidden", "no");
  dir.Write(".git/config", "no");
  dir.Write("a/.cache", "no");
  // Points at a visible regular file, so following links would show up as an extra entry named
  // "link".
  ASSERT_EQ(symlink((dir / "b.txt").c_str(), (dir / "link").c_str()), 0);

  std::vector<SeedEntry> got;
  ork::Error err = SeedFromTree(dir.path())([&](const SeedEntry& e) {
    got.push_back(e);
    return ork::Error();
  });
  ASSERT_FALSE(err) << err.Text();
  struct Want {
    std::string path;
    std::string content;
  };
  // The order is part of the check: a folder's files come before its subfolders. The root gives
  // b.txt before anything in "a", and within "a" z.bin comes before y/x although "y" sorts first.
  const std::vector<Want> want = {{"b.txt", "bravo"}, {"a/z.bin", "zulu"}, {"a/y/x", ""}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].hash, HexMd5(want[i].content)) << want[i].path;
    EXPECT_EQ(got[i].size, static_cast<int64_t>(want[i].content.size())) << want[i].path;
    // The walk has no source for a content type and leaves it unset.
    EXPECT_FALSE(got[i].type);
  }

  // A failure of the receiver stops the walk with its error.
  int calls = 0;
  err = SeedFromTree(dir.path())([&](const SeedEntry&) {
    ++calls;
    return ork::Error::New("stop");
  });
  EXPECT_EQ(err.Text(), "stop");
  // The tree has three files to offer, so a single call proves that the walk stopped at the first
  // refusal, across folders too.
  EXPECT_EQ(calls, 1);
  // The error arises when the feed is run, not when it is made: SeedFromTree itself doesn't touch
  // the folder.
  EXPECT_TRUE(SeedFromTree(dir / "missing")([](const SeedEntry&) { return ork::Error(); }));
}

}  // namespace
}  // namespace ork::devserver
