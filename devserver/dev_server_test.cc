/*
 * Runs a DevServer on the loopback address and checks it from outside, by sending requests and
 * comparing statuses, JSON bodies and headers. Tests build their state in the order the API needs
 * it: a bucket, an entry in it, an upload to the entry's signed URL, then a release of complete
 * versions, which a badge or a promotion can refer to. PromotionTest and FaultTest change options_
 * before the base SetUp runs, because a server gets its options when it starts. A few tests step
 * around HTTP and use the store, the database file or the URL signer directly. Faults are used up
 * by matching requests, so the order of requests in those tests is part of what they check.
 */
#include "dev_server.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server_fixture.h"
#include "url_signer.h"

namespace ork::devserver {
namespace {

using nlohmann::json;

TEST_F(ServerTest, KeysAreCheckedAndUsersRead) {
  auto none = client_->Get("/api/v1/users/me/");
  // An httplib result is false when no answer arrived, and reading a status through it would then
  // be invalid. ASSERT leaves the test before that happens, where EXPECT would carry on.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  EXPECT_EQ(Json(none)["code"], 3);
  auto wrong = client_->Get("/api/v1/users/me/", Auth("ork_not-a-key"));
  EXPECT_EQ(wrong->status, 401);
  auto me = Get("/api/v1/users/me/");
  ASSERT_EQ(me->status, 200);
  EXPECT_EQ(Json(me)["name"], "developer");

  // The key goes straight into the store of the running server, with no restart. The next request
  // must accept it and report its own user name, which shows that keys are looked up per request
  // and that the answer depends on the key used.
  auto second = server_->store().AddKey("tester");
  ASSERT_TRUE(second.ok());
  auto other = client_->Get("/api/v1/users/me/", Auth(second->api_key));
  EXPECT_EQ(Json(other)["name"], "tester");
}

TEST_F(ServerTest, ErrorsForMalformedAndUnknownIds) {
  std::string unknown = "00000000-0000-4000-8000-000000000000";
  std::string bucket = MakeBucket("ids");
  struct Case {
    std::string path;
    int status;
    std::string detail;
  };
  // An id that is not a UUID gives 400 and names the path parameter, while a well-formed id that
  // matches nothing gives 404 and names the kind of object. The fourth case pairs a real bucket
  // with an unknown environment and expects the environment to be reported. The last one shows
  // that an unknown route has the same error form.
  const Case cases[] = {
      {"/api/v1/buckets/not-a-uuid/", 400, "invalid path param bucketid"},
      {"/api/v1/buckets/" + unknown + "/", 404, "bucket not found"},
      {EnvPath("bad") + "/buckets/" + bucket + "/", 400, "invalid path param environmentid"},
      {EnvPath(unknown) + "/buckets/" + bucket + "/", 404, "environment not found"},
      {BucketPath(bucket) + "/releases/" + unknown + "/", 404, "release not found"},
      {BucketPath(bucket) + "/releases/x/", 400, "invalid path param releaseid"},
      {BucketPath(bucket) + "/badges/nope/", 404, "badge not found"},
      {BucketPath(bucket) + "/entry_by_path/?path=missing", 404, "entry not found"},
      {"/api/v1/projects/" + unknown + "/environments/", 404, "project not found"},
      {"/api/v1/no/such/path/", 404, "path not found"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    json body = Json(r);
    // The whole details array is compared, so an additional message fails the test just as a wrong
    // one does.
    EXPECT_EQ(body["details"], json::array({c.detail})) << c.path;
    EXPECT_TRUE(body["reason"].is_string()) << c.path;
  }
}

TEST_F(ServerTest, MalformedBodiesAreRefused) {
  std::string bucket = MakeBucket("bodies");
  std::string create = BucketsPath();
  struct Case {
    std::string path;
    std::string body;
  };
  // The cases go from text that is not JSON, through JSON of the wrong shape, to well-typed values
  // that break a rule: a name with a leading space, a negative size, a path with ".." or an empty
  // segment, a permission action other than "write". The answer is 400 with code 1 throughout, so
  // a bad body must not surface as a server error or as a missing object.
  const Case cases[] = {
      {create, "{not json"},
      {create, "[1,2]"},
      {create, R"({"name": 5})"},
      {create, R"({"name": ""})"},
      {create, R"({"name": " leading"})"},
      {create, R"({"name": "x", "private": "yes"})"},
      {BucketPath(bucket) + "/entry_by_path/?path=a",
       R"({"content_hash": "xyz", "content_size": 1})"},
      {BucketPath(bucket) + "/entry_by_path/?path=a",
       R"({"content_hash": "d41d8cd98f00b204e9800998ecf8427e", "content_size": -1})"},
      {BucketPath(bucket) + "/entry_by_path/?path=a", R"({"content_size": 1})"},
      {BucketPath(bucket) + "/entry_by_path/?path=../a",
       R"({"content_hash": "d41d8cd98f00b204e9800998ecf8427e", "content_size": 0})"},
      {BucketPath(bucket) + "/entry_by_path/?path=a//b",
       R"({"content_hash": "d41d8cd98f00b204e9800998ecf8427e", "content_size": 0})"},
      {BucketPath(bucket) + "/entry_by_path/?path=a", R"({"labels": "x", "content_size": 0})"},
      {BucketPath(bucket) + "/releases/", R"({"entries": [{"entryid": "x", "versionid": "y"}]})"},
      {BucketPath(bucket) + "/permissions/", R"({"action": "read", "permission": "deny"})"},
      {BucketPath(bucket) + "/permissions/", R"({"action": "write", "permission": "maybe"})"},
      {BucketPath(bucket) + "/promoteasync/", R"({"from_release": null, "to_bucket": null})"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The metadata here is valid JSON nested 100000 arrays deep. Code that recurses once per level
  // could run out of stack on it and take the process down, so the test wants an ordinary 400 and
  // then a further request that succeeds.
  all.push_back({BucketPath(bucket) + "/entry_by_path/?path=deep",
                 R"({"content_hash": "d41d8cd98f00b204e9800998ecf8427e", "content_size": 0, )"
                 R"("metadata": )" +
                     std::string(100000, '[') + std::string(100000, ']') + "}"});
  for (const auto& c : all) {
    auto r = client_->Post(c.path.c_str(), Auth(), c.body, "application/json");
    ASSERT_TRUE(r) << c.path;
    // Only the first 80 characters of the body go into the failure message, as the nested case is
    // over 200000 characters long.
    EXPECT_EQ(r->status, 400) << c.path << " " << c.body.substr(0, 80) << " -> " << r->body;
    EXPECT_EQ(Json(r)["code"], 1) << c.path;
  }
  // Still healthy afterwards.
  EXPECT_EQ(Get(BucketPath(bucket) + "/")->status, 200);
}

TEST_F(ServerTest, TextArgumentsMustBeUtf8) {
  std::string bucket = MakeBucket("utf8");
  const std::string by_path = BucketPath(bucket) + "/entry_by_path/?path=";
  // The body is valid on its own, so a 400 in the cases below can only come from the query string.
  const json entry = {{"content_hash", Md5("")}, {"content_size", 0}};
  struct Case {
    std::string method;
    std::string path;  // the query as sent, percent-encoded
    std::string detail;
  };
  const std::string bad_path = "query parameter path is not valid UTF-8";
  // The sequences are percent-encoded by hand because they have to reach the server as exactly
  // these bytes. Path, cursor and parameter name are all covered. In the "dir%2F%FE.txt" case the
  // bad byte comes late in the value and another parameter follows it, so checking only the start
  // would miss it. The last case has a bad name with a harmless value.
  const Case cases[] = {
      {"POST", by_path + "a%FF", bad_path},          // a byte that never starts one
      {"POST", by_path + "a%80b", bad_path},         // a stray continuation byte
      {"POST", by_path + "caf%C3", bad_path},        // cut short at the end
      {"POST", by_path + "caf%C3x", bad_path},       // cut short before another
      {"POST", by_path + "%C0%AF", bad_path},        // overlong "/"
      {"POST", by_path + "%E0%80%AF", bad_path},     // overlong, three bytes
      {"POST", by_path + "%ED%A0%80", bad_path},     // a surrogate
      {"POST", by_path + "%F4%90%80%80", bad_path},  // past U+10FFFF
      {"POST", by_path + "dir%2F%FE.txt&updateIfExists=true", bad_path},
      {"GET", by_path + "%FF", bad_path},
      {"GET", BucketPath(bucket) + "/entries/?starting_after=%FF",
       "query parameter starting_after is not valid UTF-8"},
      {"GET", BucketPath(bucket) + "/entries/?x%FF=1", "a query parameter name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = c.method == "GET" ? Get(c.path) : Post(c.path, entry);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 400) << c.method << " " << c.path << " -> " << r->body;
    EXPECT_EQ(Json(r)["code"], 1) << c.path;
    EXPECT_EQ(Json(r)["details"], json::array({c.detail})) << c.path;
  }
  // Nothing was stored, and the server is healthy.
  EXPECT_EQ(Get(BucketPath(bucket) + "/entries/")->get_header_value("Content-Range"),
            "items 0-0/0");

  // A text member of a JSON body is held to the same rule.
  auto body =
      client_->Post(BucketsPath().c_str(), Auth(), "{\"name\": \"b\xff\"}", "application/json");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 400) << body->body;

  // Well-formed text of every length passes, up to the last code point.
  const std::string fine = "caf\xC3\xA9/\xED\x9F\xBF\xEE\x80\x80 \xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  // The path holds characters of one to four bytes, including the last code point before the
  // surrogate range and the first one after it. A validator that is off by one at either edge
  // would refuse this path. Reading the entry back shows that the text is stored unchanged.
  auto created = Post(by_path + EncodeQuery(fine), entry);
  ASSERT_EQ(created->status, 200) << created->body;
  EXPECT_EQ(Json(created)["path"], fine);
  auto read = Get(by_path + EncodeQuery(fine));
  ASSERT_EQ(read->status, 200) << read->body;
  EXPECT_EQ(Json(read)["path"], fine);
}

// Bucket names are unique within an environment, not across them: a second "alpha" in the same one
// gives 409 with code 6, while the other environment accepts it. A lookup through an environment
// also checks that the bucket belongs there, so a valid id under the wrong one gives 404.
TEST_F(ServerTest, BucketsLifecycle) {
  std::string id = MakeBucket("alpha");
  auto dup = Post(BucketsPath(), {{"name", "alpha"}, {"private", false}});
  EXPECT_EQ(dup->status, 409);
  EXPECT_EQ(Json(dup)["code"], 6);
  // The same name in the other environment is fine.
  MakeBucket("alpha", ids_.environment2_id);

  auto by_id = Get("/api/v1/buckets/" + id + "/");
  ASSERT_EQ(by_id->status, 200);
  json b = Json(by_id);
  EXPECT_EQ(b["environment_id"], ids_.environment_id);
  EXPECT_EQ(b["name"], "alpha");
  EXPECT_EQ(b["attributes"]["promote_only"], false);
  EXPECT_EQ(b["projectguid"], ids_.project_id);

  // Not in the other environment.
  EXPECT_EQ(Get(EnvPath(ids_.environment2_id) + "/buckets/" + id + "/")->status, 404);

  EXPECT_EQ(Delete(BucketPath(id) + "/")->status, 204);
  EXPECT_EQ(Get("/api/v1/buckets/" + id + "/")->status, 404);
  // Deleting twice is not silently accepted: the second request finds no bucket and answers 404.
  EXPECT_EQ(Delete(BucketPath(id) + "/")->status, 404);
}

TEST_F(ServerTest, NumberedPagingHeaders) {
  for (int i = 0; i < 5; ++i) MakeBucket("b" + std::to_string(i));
  std::string list = BucketsPath();
  struct Case {
    std::string query;
    std::string range;
    size_t items;
  };
  // The range counts from zero and its end is exclusive: the start is (page - 1) * per_page, and
  // the end is start + per_page, both capped at the total. Page 3 of 2 covers 4 to 6, capped to
  // "4-5/5" with one item. Page 4 would start at 6 and is capped to "5-5/5", an empty list with
  // status 200 rather than an error.
  const Case cases[] = {
      {"?page=1&per_page=2", "items 0-2/5", 2},
      {"?page=2&per_page=2", "items 2-4/5", 2},
      {"?page=3&per_page=2", "items 4-5/5", 1},
      {"?page=4&per_page=2", "items 5-5/5", 0},
      {"", "items 0-5/5", 5},
  };
  for (const auto& c : cases) {
    auto r = Get(list + c.query);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.range) << c.query;
    EXPECT_EQ(Json(r).size(), c.items) << c.query;
  }
  // Pages are numbered from 1, so 0 is refused instead of being read as the first page. A per_page
  // that is not a number is refused too, and does not fall back to a default.
  EXPECT_EQ(Get(list + "?page=0")->status, 400);
  EXPECT_EQ(Get(list + "?per_page=abc")->status, 400);

  std::string empty = MakeBucket("empty");
  auto r = Get(BucketPath(empty) + "/releases/?page=1&per_page=25");
  EXPECT_EQ(r->get_header_value("Content-Range"), "items 0-0/0");
}

TEST_F(ServerTest, CursorPagingWalksEntriesInOrder) {
  std::string bucket = MakeBucket("cursor");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(PutEntry(bucket, "f" + std::to_string(i), "x")["entryid"]);
  }
  std::vector<std::string> seen;
  std::string cursor;
  // With five entries and two per page the walk gets f0 f1, then f2 f3, then f4, and stops at the
  // third page because it is short. The limit of 10 only keeps a cursor that fails to advance from
  // looping forever; the comparison with ids afterwards would then fail.
  for (int page = 0; page < 10; ++page) {
    std::string q = BucketPath(bucket) + "/entries/?per_page=2";
    if (!cursor.empty()) q += "&starting_after=" + cursor;
    auto r = Get(q);
    ASSERT_EQ(r->status, 200);
    // Pages fetched by cursor have no known position, so the range shows "*" where numbered pages
    // show start and end. The total is still given.
    EXPECT_EQ(r->get_header_value("Content-Range"), "items */5");
    json items = Json(r);
    for (const auto& e : items) seen.push_back(e["entryid"]);
    // The break has to come before the cursor is taken: a page may be empty when the total is a
    // multiple of the page size, and back() on an empty array is not valid.
    if (items.size() < 2) break;
    cursor = items.back()["entryid"];
  }
  EXPECT_EQ(seen, ids);
  // A cursor that names no entry is an error. Treating it as "start from the beginning" would make
  // a client walk the same entries again.
  auto bad = Get(BucketPath(bucket) + "/entries/?per_page=2&starting_after=nope");
  EXPECT_EQ(bad->status, 400);

  // Environments page by the same cursor rules. With one item per page, the id of the first
  // environment as cursor must lead to the second.
  auto envs = Get("/api/v1/projects/" + ids_.project_id + "/environments/?per_page=1");
  EXPECT_EQ(envs->get_header_value("Content-Range"), "items */2");
  json first = Json(envs);
  auto next = Get("/api/v1/projects/" + ids_.project_id +
                  "/environments/?per_page=1&starting_after=" + first[0]["id"].get<std::string>());
  EXPECT_EQ(Json(next)[0]["id"], ids_.environment2_id);
}

TEST_F(ServerTest, ListedEntriesReadExactlyLikeTheirLookups) {
  // Texts that need escaping, members left out or null, stored JSON.
  std::string bucket = MakeBucket("forms");
  const std::string odd = "we \"quote\" \\ back/\u00fc\u20ac\U0001F600/x.txt";
  Uploaded(bucket, odd, "odd");
  // An entry without labels, metadata or uploaded content covers the members that are left out or
  // null. The "cleared" entry below sends an empty array and an empty object instead, which the
  // listing has to tell apart in the same way as the lookup does.
  auto plain = Post(BucketPath(bucket) + "/entry_by_path/?path=plain",
                    {{"content_hash", Md5("p")}, {"content_size", 1}});  // not uploaded
  ASSERT_EQ(plain->status, 200);
  auto labelled = Post(BucketPath(bucket) + "/entry_by_path/?path=labelled",
                       {{"content_hash", Md5("l")},
                        {"content_size", 1},
                        {"content_type", "text/x-\"odd\"\u0001"},
                        {"labels", {"a", "b\"c", "\u00e9"}},
                        {"metadata", {{"k", {{"n", 1.5}, {"s", "\\"}}}, {"e", nullptr}}}});
  ASSERT_EQ(labelled->status, 200);
  auto cleared = Post(BucketPath(bucket) + "/entry_by_path/?path=cleared",
                      {{"content_hash", Md5("c")},
                       {"content_size", 1},
                       {"labels", nlohmann::json::array()},
                       {"metadata", nlohmann::json::object()}});
  ASSERT_EQ(cleared->status, 200);

  using Ordered = nlohmann::ordered_json;
  // The first query pages by cursor and the second by number. Both forms have to give the same
  // text for an entry, so both are held against the single lookup.
  for (const char* query : {"?per_page=10", "?page=1&per_page=10"}) {
    auto list = Get(BucketPath(bucket) + "/entries/" + query);
    ASSERT_EQ(list->status, 200);
    // The default json type sorts its members by name, which would hide a difference in their
    // order. ordered_json keeps the order of the text and compares it too, so a listing that
    // writes the same members in another sequence fails.
    Ordered listed = Ordered::parse(list->body);
    ASSERT_EQ(listed.size(), 4u);
    for (const auto& item : listed) {
      std::string path = item["path"];
      auto one = Get(BucketPath(bucket) + "/entry_by_path/?path=" + EncodeQuery(path));
      ASSERT_EQ(one->status, 200) << path;
      EXPECT_EQ(item, Ordered::parse(one->body)) << query << " " << path;
    }
  }
}

TEST_F(ServerTest, FinishedRequestsLeaveTheLogFreeToCheckpoint) {
  // Lookups that stop at their first row, then writes: a snapshot still
  // held by the server would keep a checkpoint from copying anything back.
  std::string bucket = MakeBucket("wal");
  // Lookups and writes take turns on purpose. If a lookup left its read transaction open, the next
  // write would add log frames beyond that snapshot, and a checkpoint could not copy those frames.
  for (int i = 0; i < 3; ++i) {
    auto e = PutEntry(bucket, "f" + std::to_string(i), "x");
    ASSERT_EQ(Get(BucketPath(bucket) + "/entry_by_path/?path=f" + std::to_string(i))->status, 200);
    ASSERT_EQ(Get(BucketPath(bucket) + "/entries/?per_page=1")->status, 200);
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/data/data.db").c_str(), &other), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // A passive checkpoint does not wait for readers or writers; it copies what it can and returns
  // one row: whether it was blocked, the number of frames in the log, and the number copied back.
  // That makes a leftover reader visible as a lower third number instead of as a hang.
  ASSERT_EQ(sqlite3_prepare_v2(other, "PRAGMA wal_checkpoint(PASSIVE)", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  int busy = sqlite3_column_int(st, 0), frames = sqlite3_column_int(st, 1),
      copied = sqlite3_column_int(st, 2);
  sqlite3_finalize(st);
  sqlite3_close(other);
  EXPECT_EQ(busy, 0);
  // SQLite reports -1 when the database is not in WAL mode. Requiring a positive count keeps the
  // comparison below from passing on -1 == -1 or on an empty log.
  EXPECT_GT(frames, 0);
  EXPECT_EQ(copied, frames) << "frames of the log that a checkpoint could not copy back";
}

TEST_F(ServerTest, EntryPagesFollowChangesOfTheirBucket) {
  // Entries of two buckets made in turns, so their positions interleave.
  std::string a = MakeBucket("pages-a"), b = MakeBucket("pages-b");
  std::vector<std::string> in_a, in_b;
  for (int i = 0; i < 5; ++i) {
    in_a.push_back(PutEntry(a, "a" + std::to_string(i), "x")["entryid"]);
    in_b.push_back(PutEntry(b, "b" + std::to_string(i), "y")["entryid"]);
  }
  // Returns the entry ids of one page and writes its Content-Range to the range argument, which
  // the next call overwrites, so the header is checked right after each page. EXPECT is used here
  // because the ASSERT macros only work in functions that return void.
  auto page = [&](const std::string& bucket, const std::string& query, std::string& range) {
    auto r = Get(BucketPath(bucket) + "/entries/" + query);
    EXPECT_EQ(r->status, 200) << query;
    range = r->get_header_value("Content-Range");
    std::vector<std::string> ids;
    for (const auto& e : Json(r)) ids.push_back(e["entryid"]);
    return ids;
  };
  std::string range;
  using Ids = std::vector<std::string>;
  // The entries were created as a0 b0 a1 b1 and so on. Page 2 of bucket a must skip two entries of
  // that bucket and give a2 and a3; an offset counted over all entries would land somewhere else.
  EXPECT_EQ(page(a, "?page=2&per_page=2", range), (Ids{in_a[2], in_a[3]}));
  EXPECT_EQ(range, "items 2-4/5");
  EXPECT_EQ(page(b, "?page=3&per_page=2", range), (Ids{in_b[4]}));
  EXPECT_EQ(range, "items 4-5/5");

  // A deletion and a new entry show in the very next pages.
  ASSERT_EQ(Delete(BucketPath(a) + "/entries/" + in_a[1] + "/")->status, 204);
  // With a1 gone the bucket holds a0 a2 a3 a4, so the first page closes the gap and page 3 starts
  // at 4, which is the total, and is empty. Adding a5 brings the total back to five and fills page
  // 3 again. A count or page position remembered from before the change would show up here.
  EXPECT_EQ(page(a, "?page=1&per_page=2", range), (Ids{in_a[0], in_a[2]}));
  EXPECT_EQ(range, "items 0-2/4");
  EXPECT_EQ(page(a, "?page=3&per_page=2", range), Ids{});
  EXPECT_EQ(range, "items 4-4/4");
  std::string added = PutEntry(a, "a5", "z")["entryid"];
  EXPECT_EQ(page(a, "?page=3&per_page=2", range), Ids{added});
  EXPECT_EQ(range, "items 4-5/5");
  // The cursor names a3, so the page continues with a4 and the entry added last. New entries go to
  // the end of the order.
  EXPECT_EQ(page(a, "?per_page=2&starting_after=" + in_a[3], range), (Ids{in_a[4], added}));
  EXPECT_EQ(range, "items */5");
  // The other bucket is untouched.
  EXPECT_EQ(page(b, "?page=1&per_page=10", range), in_b);
  EXPECT_EQ(range, "items 0-5/5");
}

TEST_F(ServerTest, RoutesMatchWholeSegments) {
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  // One trailing slash is optional, but a second one, an extra segment, or a segment that only
  // begins like a known one gives 404. The 405 cases have a known path with a method it does not
  // offer, which is kept apart from an unknown path.
  const Case cases[] = {
      {"GET", "/api/v1/users/me", 200},   {"GET", "/api/v1/users/me/", 200},
      {"GET", "/api/v1/users/me//", 404}, {"GET", "/api/v1/users/me/x", 404},
      {"GET", "/api/v1/users", 404},      {"GET", "/api/v1/users/mex", 404},
      {"GET", "/api/v1/buckets//", 404},  {"GET", "/api/v1//buckets/x", 404},
      {"POST", "/api/v1/users/me/", 405}, {"DELETE", "/api/v1/cli", 405},
  };
  for (const auto& c : cases) {
    auto r = c.method == "GET"    ? Get(c.path)
             : c.method == "POST" ? Post(c.path, nlohmann::json::object())
                                  : Delete(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
  }
}

// Follows one entry through its life. A version is tied to the hash and size declared for it and
// becomes complete only when matching bytes arrive; changing the declared content starts another
// version under the same entry id, and the earlier one stays readable.
TEST_F(ServerTest, EntryVersionsAndCompletion) {
  std::string bucket = MakeBucket("entries");
  json e = PutEntry(bucket, "dir/a.txt", "hello");
  EXPECT_EQ(e["complete"], false);
  EXPECT_EQ(e["path"], "dir/a.txt");
  EXPECT_EQ(e["content_hash"], Md5("hello"));
  std::string url = e["signed_url"];
  EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(server_->port()) + "/upload/", 0), 0u)
      << url;

  // Wrong bytes leave it incomplete; right bytes complete it.
  EXPECT_EQ(Upload(url, "HELLO"), 400);
  std::string content = EntryPath(bucket, e) + "content/";
  auto head = Head(content);
  EXPECT_EQ(head->get_header_value("Upload-Length"), "5");
  EXPECT_EQ(head->get_header_value("Upload-Offset"), "0");
  // The refused upload is still described: the hash of the bytes that arrived is reported, while
  // the offset stays 0. A client can see from this that its upload came in wrong, and not merely
  // that nothing came.
  EXPECT_EQ(head->get_header_value("Upload-Hash"), Md5("HELLO"));
  EXPECT_EQ(Upload(url, "hello!"), 400);
  EXPECT_EQ(Get(content)->status, 404);
  EXPECT_EQ(Upload(url, "hello"), 200);
  head = Head(content);
  EXPECT_EQ(head->get_header_value("Upload-Offset"), "5");
  EXPECT_EQ(head->get_header_value("Upload-Hash"), Md5("hello"));
  auto by_path = Get(BucketPath(bucket) + "/entry_by_path/?path=dir%2Fa.txt");
  ASSERT_EQ(by_path->status, 200);
  EXPECT_EQ(Json(by_path)["complete"], true);
  // A plain lookup carries no upload URL.
  EXPECT_FALSE(Json(by_path).contains("signed_url"));

  // The same bytes keep the version; other bytes start a new one.
  json same = PutEntry(bucket, "dir/a.txt", "hello");
  // Posting the same hash and size again is harmless: the version id stays and so does its
  // completeness, so a client can skip the upload. "hello world" differs in both and needs a new
  // upload before it is complete.
  EXPECT_EQ(same["current_versionid"], e["current_versionid"]);
  EXPECT_EQ(same["complete"], true);
  json changed = PutEntry(bucket, "dir/a.txt", "hello world");
  EXPECT_NE(changed["current_versionid"], e["current_versionid"]);
  EXPECT_EQ(changed["complete"], false);
  EXPECT_EQ(changed["entryid"], e["entryid"]);

  // The old version is still there to read.
  auto old = Get(content + "?versionid=" + e["current_versionid"].get<std::string>());
  EXPECT_EQ(old->status, 200);
  EXPECT_EQ(old->body, "hello");

  // Without updateIfExists an existing path is refused.
  auto refused = Post(BucketPath(bucket) + "/entry_by_path/?path=dir%2Fa.txt",
                      {{"content_hash", Md5("x")}, {"content_size", 1}});
  EXPECT_EQ(refused->status, 409);

  // Update by id changes labels and metadata in place.
  auto upd = Put(EntryPath(bucket, e),
                 {{"labels", {"one", "two"}}, {"metadata", {{"k", 1}}}, {"signed_url", false}});
  ASSERT_EQ(upd->status, 200);
  EXPECT_EQ(Json(upd)["labels"], json::array({"one", "two"}));
  EXPECT_EQ(Json(upd)["metadata"]["k"], 1);
  // The update carries no content hash, so the current version must stay the one made by the last
  // content change.
  EXPECT_EQ(Json(upd)["current_versionid"], changed["current_versionid"]);

  // Deleting hides it.
  EXPECT_EQ(Delete(EntryPath(bucket, e))->status, 204);
  EXPECT_EQ(Get(BucketPath(bucket) + "/entry_by_path/?path=dir%2Fa.txt")->status, 404);
  EXPECT_EQ(Get(BucketPath(bucket) + "/entries/")->get_header_value("Content-Range"),
            "items 0-0/0");
}

TEST_F(ServerTest, SignedUrlChecks) {
  std::string bucket = MakeBucket("signed");
  json e = PutEntry(bucket, "a", "data");
  std::string url = e["signed_url"];
  std::string version = e["current_versionid"];
  std::string tampered = url;
  // The last character is swapped for one that is certain to differ: a '0' becomes '1', and
  // everything else becomes '0'. Writing a fixed character could leave the URL unchanged and the
  // test would then fail now and then.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(Upload(tampered, "data"), 403);
  std::string other_expiry = url;
  // The 8 is the length of "expires=", so pos is the first digit of the time. Changing that digit
  // while keeping the signature must give 403, which shows that the signature covers the expiry
  // and a client cannot extend its own URL.
  size_t pos = other_expiry.find("expires=") + 8;
  other_expiry[pos] = other_expiry[pos] == '9' ? '8' : '9';
  EXPECT_EQ(Upload(other_expiry, "data"), 403);
  // This URL is signed with the server's own secret for a time ten seconds ago. Its signature is
  // correct, so the 403 must come from the expiry check alone.
  std::string expired =
      "http://x" + SignedUploadTarget(server_->store().secret(), version, std::time(nullptr) - 10);
  EXPECT_EQ(Upload(expired, "data"), 403);
  EXPECT_EQ(Upload(url, "data"), 200);
  // Chunked bodies (no declared length) are accepted as well.
  json f = PutEntry(bucket, "b", "chunked body");
  std::string rest = f["signed_url"].get<std::string>().substr(
      f["signed_url"].get<std::string>().find("/upload/"));
  // httplib sends the body in chunks when it gets a provider without a length. The provider writes
  // its 12 bytes on the first call and done() ends the body; without that call the request would
  // not finish.
  auto r = client_->Put(
      rest.c_str(),
      [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) sink.write("chunked body", 12);
        sink.done();
        return true;
      },
      "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, ContentRanges) {
  std::string bucket = MakeBucket("ranges");
  json e = Uploaded(bucket, "r.bin", "0123456789");
  std::string content = EntryPath(bucket, e) + "content/";
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  };
  // Both ends of a byte range are inclusive, so 2-5 is four bytes. An end past the content is cut
  // to the last byte: 4-10 of ten bytes becomes 4-9. "-3" means the last three bytes. A start
  // equal to the length has nothing to send, and gives 416 with just the total in Content-Range.
  const Case cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=4-10", 206, "456789", "bytes 4-9/10"},  // one past the end, as resumes ask
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=10-20", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    httplib::Headers h = Auth();
    if (!c.range.empty()) h.emplace("Range", c.range);
    auto r = client_->Get(content.c_str(), h);
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    // The body of a 416 is not compared, since it is an error answer and not content. The empty
    // range in the first case sends no Range header, and the missing Content-Range then reads as
    // an empty string.
    if (c.status != 416) {
      EXPECT_EQ(r->body, c.body) << c.range;
    }
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.range;
  }
}

TEST_F(ServerTest, EmptyContent) {
  std::string bucket = MakeBucket("empty-content");
  json e = Uploaded(bucket, "empty", "");
  std::string content = EntryPath(bucket, e) + "content/";
  auto r = Get(content);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  // Content without bytes is an easy place to leave out Content-Length or to write it twice, so
  // the number of headers is checked as well as the body. The upload state is complete here even
  // though the offset is 0, because the length is 0 too.
  EXPECT_EQ(r->get_header_value_count("Content-Length"), 1u);
  auto head = Head(content);
  EXPECT_EQ(head->get_header_value("Upload-Length"), "0");
  EXPECT_EQ(head->get_header_value("Upload-Offset"), "0");
  EXPECT_EQ(head->get_header_value("Upload-Hash"), Md5(""));
}

TEST_F(ServerTest, ReleasesRefuseIncompleteEntriesAndFreezeVersions) {
  std::string bucket = MakeBucket("rel");
  json a = Uploaded(bucket, "a", "aaa");
  json b = PutEntry(bucket, "b", "bbb");
  json c = PutEntry(bucket, "c", "ccc");
  auto item = [](const json& e) {
    return json{{"entryid", e["entryid"]}, {"versionid", e["current_versionid"]}};
  };
  // Only a has been uploaded. The whole release is refused with code 11 and one detail for each
  // incomplete entry, in the order they were sent, so b is named first. The next release gets
  // number 1, which shows that the refused one took no number.
  auto refused = Post(BucketPath(bucket) + "/releases/",
                      {{"entries", {item(a), item(b), item(c)}}, {"notes", ""}});
  ASSERT_EQ(refused->status, 400);
  json err = Json(refused);
  EXPECT_EQ(err["code"], 11);
  ASSERT_EQ(err["details"].size(), 2u);
  EXPECT_NE(err["details"][0].get<std::string>().find(b["entryid"].get<std::string>()),
            std::string::npos);

  auto r1 = Post(BucketPath(bucket) + "/releases/",
                 {{"entries", {item(a)}}, {"notes", "first"}, {"metadata", {{"x", 1}}}});
  ASSERT_EQ(r1->status, 200) << r1->body;
  json rel1 = Json(r1);
  EXPECT_EQ(rel1["releasenum"], 1);
  EXPECT_EQ(rel1["notes"], "first");
  EXPECT_EQ(rel1["badges"], json::array());
  EXPECT_EQ(rel1["changes"]["add"], 1);

  json a2 = Uploaded(bucket, "a", "aaaa");
  ASSERT_EQ(Upload(b["signed_url"], "bbb"), 200);
  auto r2 = Post(BucketPath(bucket) + "/releases/", {{"entries", {item(a2), item(b)}}});
  ASSERT_EQ(r2->status, 200);
  json rel2 = Json(r2);
  EXPECT_EQ(rel2["releasenum"], 2);
  // Changes are counted against the release before: a is in both with another version, which is
  // one update, and b is new, which is one addition. For release 1 there was nothing to compare
  // with, so its single entry counted as added.
  EXPECT_EQ(rel2["changes"]["update"], 1);
  EXPECT_EQ(rel2["changes"]["add"], 1);

  // Release 1 still holds the first version of a.
  auto entries = Get(BucketPath(bucket) + "/releases/" + rel1["releaseid"].get<std::string>() +
                     "/entries/?page=1&per_page=25");
  ASSERT_EQ(entries->status, 200);
  EXPECT_EQ(entries->get_header_value("Content-Range"), "items 0-1/1");
  json list = Json(entries);
  // A release refers to versions and not to entries, so the later upload to the same path must not
  // change what release 1 lists.
  EXPECT_EQ(list[0]["versionid"], a["current_versionid"]);
  EXPECT_EQ(list[0]["path"], "a");

  auto upd = Put(BucketPath(bucket) + "/releases/" + rel1["releaseid"].get<std::string>() + "/",
                 {{"notes", "changed"}});
  EXPECT_EQ(Json(upd)["notes"], "changed");

  auto all = Get(BucketPath(bucket) + "/releases/?page=1&per_page=25");
  EXPECT_EQ(all->get_header_value("Content-Range"), "items 0-2/2");
  // Releases are listed newest first, unlike entries, which come in the order they were made.
  EXPECT_EQ(Json(all)[0]["releasenum"], 2);
  EXPECT_EQ(Json(Get("/api/v1/buckets/" + bucket + "/"))["last_release"]["releasenum"], 2);
}

TEST_F(ServerTest, BadgesAreUniquePerBucketAndMove) {
  std::string bucket = MakeBucket("badges");
  auto r1 = Json(Post(BucketPath(bucket) + "/releases/", {{"entries", json::array()}}));
  auto r2 = Json(Post(BucketPath(bucket) + "/releases/", {{"entries", json::array()}}));
  auto put =
      Put(BucketPath(bucket) + "/badges/", {{"name", "stable"}, {"releaseid", r1["releaseid"]}});
  ASSERT_EQ(put->status, 200);
  EXPECT_EQ(Json(put)["releasenum"], 1);
  // Putting a badge that already exists moves it instead of adding another, and the release may be
  // named by id or by number. The list below still holds one badge, and release 2 now shows it.
  auto moved = Put(BucketPath(bucket) + "/badges/", {{"name", "stable"}, {"releasenum", 2}});
  EXPECT_EQ(Json(moved)["releaseid"], r2["releaseid"]);
  EXPECT_EQ(Json(Get(BucketPath(bucket) + "/badges/stable/"))["releasenum"], 2);
  auto list = Get(BucketPath(bucket) + "/badges/?page=1&per_page=25");
  EXPECT_EQ(list->get_header_value("Content-Range"), "items 0-1/1");
  auto rel =
      Json(Get(BucketPath(bucket) + "/releases/" + r2["releaseid"].get<std::string>() + "/"));
  EXPECT_EQ(rel["badges"][0]["name"], "stable");

  // A space is not allowed in a badge name and gives 400, while a valid name for release number 9,
  // which does not exist, gives 404.
  EXPECT_EQ(Put(BucketPath(bucket) + "/badges/", {{"name", "bad name"}, {"releasenum", 1}})->status,
            400);
  EXPECT_EQ(Put(BucketPath(bucket) + "/badges/", {{"name", "x"}, {"releasenum", 9}})->status, 404);
  EXPECT_EQ(Delete(BucketPath(bucket) + "/badges/stable/")->status, 204);
  EXPECT_EQ(Get(BucketPath(bucket) + "/badges/stable/")->status, 404);
  EXPECT_EQ(Delete(BucketPath(bucket) + "/badges/stable/")->status, 404);
}

TEST_F(ServerTest, PromoteOnlyBucketsRefuseEntryChanges) {
  std::string bucket = MakeBucket("guarded");
  json e = Uploaded(bucket, "keep", "k");
  std::string perms = BucketPath(bucket) + "/permissions/";
  EXPECT_EQ(Json(Get(perms)), json::array());
  // PUT changes an existing permission only, so it gives 404 before the POST has created one. A
  // second POST gives 409. The created rule appears on the bucket as promote_only.
  EXPECT_EQ(Put(perms, {{"action", "write"}, {"permission", "deny"}})->status, 404);
  auto created = Post(perms, {{"action", "write"}, {"permission", "deny"}});
  ASSERT_EQ(created->status, 200);
  EXPECT_EQ(Json(created)["resource"], "bucket/" + bucket);
  EXPECT_EQ(Post(perms, {{"action", "write"}, {"permission", "deny"}})->status, 409);
  EXPECT_EQ(Json(Get("/api/v1/buckets/" + bucket + "/"))["attributes"]["promote_only"], true);

  std::string entry = EntryPath(bucket, e);
  std::vector<httplib::Result> refusals;
  // Creating, updating and deleting an entry are all tried, and each must fail with code 4 and the
  // same message. The body and ids are valid, so nothing but the permission can be the cause.
  refusals.push_back(Post(BucketPath(bucket) + "/entry_by_path/?path=new&updateIfExists=true",
                          {{"content_hash", Md5("n")}, {"content_size", 1}}));
  refusals.push_back(Put(entry, {{"labels", {"x"}}}));
  refusals.push_back(Delete(entry));
  for (const auto& r : refusals) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(Json(r)["code"], 4);
    EXPECT_EQ(Json(r)["details"],
              json::array({"Error! You cannot perform this operation on a promotion only "
                           "bucket."}));
  }
  // Allowing writes again keeps the rule in the list, now with another value. The deletion that
  // was refused above then succeeds on the same entry, which also shows that the refused attempt
  // had left it in place.
  ASSERT_EQ(Put(perms, {{"action", "write"}, {"permission", "allow"}})->status, 200);
  EXPECT_EQ(Json(Get(perms)).size(), 1u);
  EXPECT_EQ(Delete(entry)->status, 204);
}

class PromotionTest : public ServerTest {
 protected:
  void SetUp() override {
    // The delay must be set before the base SetUp, as the server takes its options when it starts.
    // 100 ms keeps the tests quick but leaves time to see a promotion in progress or to delete its
    // target.
    options_.promotion_delay_ms = 100;
    ServerTest::SetUp();
  }

  // Asks every 25 ms, at most 200 times, which is about 5 seconds. If the promotion is still
  // running after that, the last answer is returned as it is, so callers have to check the status
  // themselves.
  json WaitForPromotion(const std::string& bucket, const std::string& id) {
    json p;
    for (int i = 0; i < 200; ++i) {
      p = Json(Get(BucketPath(bucket) + "/promote/" + id + "/"));
      if (p["promotion_status"] != "InProgress") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return p;
  }
};

TEST_F(PromotionTest, PromotionRunsToCompleteInTheTargetBucket) {
  std::string from = MakeBucket("staging");
  std::string to = MakeBucket("live", ids_.environment2_id);
  // The target is promote-only: promotions are how content gets there.
  ASSERT_EQ(Post(EnvPath(ids_.environment2_id) + "/buckets/" + to + "/permissions/",
                 {{"action", "write"}, {"permission", "deny"}})
                ->status,
            200);
  json a = Uploaded(from, "site/index.html", "<html/>");
  json rel =
      Json(Post(BucketPath(from) + "/releases/",
                {{"entries", {{{"entryid", a["entryid"]}, {"versionid", a["current_versionid"]}}}},
                 {"notes", "from staging"}}));
  auto start =
      Post(BucketPath(from) + "/promoteasync/", {{"from_release", rel["releaseid"]},
                                                 {"to_bucket", to},
                                                 {"to_environment", ids_.environment2_id}});
  ASSERT_EQ(start->status, 200) << start->body;
  std::string id = Json(start)["promotion_id"];
  // This request has to arrive within the 100 ms delay. The promotion has only been accepted at
  // this point, so there is no target release yet and its id is null.
  json first = Json(Get(BucketPath(from) + "/promote/" + id + "/"));
  EXPECT_EQ(first["promotion_status"], "InProgress");
  EXPECT_TRUE(first["to_release_id"].is_null());

  json done = WaitForPromotion(from, id);
  ASSERT_EQ(done["promotion_status"], "Complete") << done.dump();
  EXPECT_EQ(done["from_release_number"], 1);
  EXPECT_EQ(done["to_bucket_name"], "live");
  std::string target = EnvPath(ids_.environment2_id) + "/buckets/" + to;
  // The target gets a release of its own, which records the source bucket and release and takes
  // over the notes. The entry there is complete at once and its content can be read without an
  // upload to the target bucket.
  json promoted = Json(Get(target + "/releases/" + done["to_release_id"].get<std::string>() + "/"));
  EXPECT_EQ(promoted["promoted_from_bucket"], from);
  EXPECT_EQ(promoted["promoted_from_release"], rel["releaseid"]);
  EXPECT_EQ(promoted["notes"], "from staging");
  auto entry = Json(Get(target + "/entry_by_path/?path=site%2Findex.html"));
  EXPECT_EQ(entry["complete"], true);
  auto body = Get(target + "/entries/" + entry["entryid"].get<std::string>() + "/content/");
  EXPECT_EQ(body->body, "<html/>");

  // Unknown promotions and those of other buckets are not found.
  EXPECT_EQ(Get(target + "/promote/" + id + "/")->status, 404);
}

TEST_F(PromotionTest, PromotionFailsWhenTheTargetVanishes) {
  std::string from = MakeBucket("src");
  std::string to = MakeBucket("dst");
  json rel = Json(Post(BucketPath(from) + "/releases/", {{"entries", json::array()}}));
  // A target that does not exist when the promotion is requested is refused straight away with
  // 404, and no promotion is started.
  EXPECT_EQ(Post(BucketPath(from) + "/promoteasync/",
                 {{"from_release", rel["releaseid"]},
                  {"to_bucket", "00000000-0000-4000-8000-000000000000"}})
                ->status,
            404);
  auto start = Post(BucketPath(from) + "/promoteasync/",
                    {{"from_release", rel["releaseid"]}, {"to_bucket", to}});
  ASSERT_EQ(start->status, 200);
  // The target is deleted after the promotion was accepted but before its delay is over. The
  // existence check at the start cannot catch this, so the worker must look again and end the
  // promotion as "Failed" with a reason.
  ASSERT_EQ(Delete(BucketPath(to) + "/")->status, 204);
  json done = WaitForPromotion(from, Json(start)["promotion_id"]);
  EXPECT_EQ(done["promotion_status"], "Failed");
  EXPECT_EQ(done["error"], "the target bucket no longer exists");
}

TEST_F(ServerTest, StateSurvivesARestart) {
  std::string bucket = MakeBucket("durable");
  json e = Uploaded(bucket, "kept.txt", "kept bytes");
  json rel = Json(
      Post(BucketPath(bucket) + "/releases/",
           {{"entries", {{{"entryid", e["entryid"]}, {"versionid", e["current_versionid"]}}}}}));
  RestartServer();
  auto got = Get(BucketPath(bucket) + "/entry_by_path/?path=kept.txt");
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(Json(got)["complete"], true);
  auto body = Get(EntryPath(bucket, e) + "content/");
  EXPECT_EQ(body->body, "kept bytes");
  EXPECT_EQ(Json(Get(BucketPath(bucket) + "/releases/" + rel["releaseid"].get<std::string>() +
                     "/"))["releasenum"],
            1);
  // Upload URLs handed out before the restart still verify.
  json pending = PutEntry(bucket, "later.txt", "later");
  // The URL was signed by the server that is stopped here and is used against the next one. That
  // works only if the signing secret is kept with the data and not made anew at each start.
  RestartServer();
  EXPECT_EQ(Upload(pending["signed_url"], "later"), 200);
}

TEST_F(ServerTest, ConcurrentUploadsAreSafe) {
  std::string bucket = MakeBucket("busy");
  constexpr int kWorkers = 8, kPerWorker = 6;
  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // Every thread has its own client, because one httplib client sends its requests one after
      // another and would take away the concurrency this test is about.
      httplib::Client c("127.0.0.1", server_->port());
      for (int i = 0; i < kPerWorker; ++i) {
        std::string path = "w" + std::to_string(w) + "/f" + std::to_string(i);
        // The letter depends on the worker and the length on the file, 1000 to 1005 bytes, so all
        // 48 contents differ. Bytes stored under the wrong entry would therefore fail the hash
        // check.
        std::string content(1000 + i, static_cast<char>('a' + w));
        auto r = c.Post((BucketPath(bucket) + "/entry_by_path/?path=" + EncodeQuery(path) +
                         "&updateIfExists=true")
                            .c_str(),
                        Auth(),
                        json{{"content_hash", Md5(content)},
                             {"content_size", content.size()},
                             {"signed_url", true}}
                            .dump(),
                        "application/json");
        // A failed step skips the file without a message. The counter then stays below 48, and the
        // comparison after the join reports it.
        if (!r || r->status != 200) continue;
        std::string url = json::parse(r->body)["signed_url"];
        auto up = c.Put(url.substr(url.find("/upload/")).c_str(), content, "text/plain");
        if (up && up->status == 200) ++ok;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(ok.load(), kWorkers * kPerWorker);
  auto list = Get(BucketPath(bucket) + "/entries/?per_page=1000");
  EXPECT_EQ(list->get_header_value("Content-Range"), "items */48");
  for (const auto& e : Json(list)) EXPECT_EQ(e["complete"], true);
}

TEST_F(ServerTest, ClientVersionListNeedsAFile) {
  auto none = client_->Get("/api/v1/cli/");
  EXPECT_EQ(none->status, 404);
  std::string file = dir_ + "/versions.json";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(
      R"({"linux":[{"version":"0.11.16","filename":"ork","size":1,"created":"","link":""}]})", f);
  std::fclose(f);
  // The file is closed first, so that its text is on disk, and the option takes effect through the
  // restart. Until then the endpoint answers 404, as no file was configured.
  options_.cli_versions_file = file;
  RestartServer();
  auto r = client_->Get("/api/v1/cli/");  // no credentials needed
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(Json(r)["linux"][0]["version"], "0.11.16");
}

class FaultTest : public ServerTest {
 protected:
  void SetUp() override {
    options_.fault_injection = true;
    ServerTest::SetUp();
  }
  // Adds one fault and returns its id, or an empty string when there was no answer or no id in it.
  // The admin interface takes no API key. Without a "count" a fault applies to one request, which
  // the tests below rely on.
  std::string AddFault(const json& f) {
    auto r = client_->Post("/_admin/faults", f.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r ? Json(r).value("id", "") : "";
  }
};

TEST_F(FaultTest, RespondsWithTheChosenStatusForNRequests) {
  // The "*" in the path stands for the rest of it. The first two requests get the fault's status
  // and body, and the third reaches the real handler.
  AddFault({{"method", "GET"},
            {"path", "/api/v1/users/*"},
            {"count", 2},
            {"status", 503},
            {"body", R"({"code":7,"details":["down"],"reason":"x"})"}});
  EXPECT_EQ(Get("/api/v1/users/me/")->status, 503);
  auto second = Get("/api/v1/users/me/");
  EXPECT_EQ(second->status, 503);
  EXPECT_EQ(Json(second)["details"][0], "down");
  EXPECT_EQ(Get("/api/v1/users/me/")->status, 200);
  auto listed = Json(client_->Get("/_admin/faults"));
  // A used-up fault is not removed. It stays in the list with its hit count, so a test can check
  // afterwards how often it applied.
  EXPECT_EQ(listed[0]["hits"], 2);
  EXPECT_EQ(listed[0]["remaining"], 0);
}

TEST_F(FaultTest, DropsDelaysStallsIgnoresRangeAndResets) {
  std::string bucket = MakeBucket("faults");
  json e = Uploaded(bucket, "f", "abcdef");
  std::string content = EntryPath(bucket, e) + "content/";
  httplib::Headers ranged = Auth();
  ranged.emplace("Range", "bytes=2-");

  AddFault({{"path_regex", ".*/content/"}, {"action", "ignore_range"}});
  // The Range header is sent but the server answers as if it were missing: 200 with all six bytes.
  // The same request right after gets 206, since the fault was good for one request.
  auto whole = client_->Get(content.c_str(), ranged);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "abcdef");
  EXPECT_EQ(client_->Get(content.c_str(), ranged)->status, 206);

  AddFault({{"method", "GET"}, {"path", "*/content/"}, {"action", "drop"}});
  auto dropped = client_->Get(content.c_str(), Auth());
  EXPECT_FALSE(dropped) << "status " << dropped->status;
  EXPECT_EQ(Get(content)->body, "abcdef");

  // A stall sends the first bytes, then holds the answer and closes it short.
  AddFault({{"method", "GET"},
            {"path", "*/content/"},
            {"action", "stall"},
            {"bytes", 2},
            {"delay_ms", 100}});
  std::string part;
  // The receiver collects the bytes as they come in. A request that breaks off gives a false
  // result with no response to read a body from, so this is the way to see that exactly "ab"
  // arrived.
  auto stalled = client_->Get(content.c_str(), Auth(), [&](const char* data, size_t n) {
    part.append(data, n);
    return true;
  });
  EXPECT_FALSE(stalled);
  EXPECT_EQ(part, "ab");

  AddFault({{"path", "/api/v1/users/me/"}, {"action", "delay"}, {"delay_ms", 50}});
  auto slow = Get("/api/v1/users/me/");
  EXPECT_EQ(slow->status, 200);

  // This fault matches every path and would spoil the next 100 requests. The DELETE still gets its
  // 204, so the admin interface is not subject to faults and can always clear them. The 200 that
  // follows shows the fault is gone.
  AddFault({{"path", "*"}, {"count", 100}, {"status", 500}});
  EXPECT_EQ(client_->Delete("/_admin/faults")->status, 204);
  EXPECT_EQ(Get("/api/v1/users/me/")->status, 200);

  auto bad =
      client_->Post("/_admin/faults", R"({"action":"explode","path":"*"})", "application/json");
  EXPECT_EQ(bad->status, 400);
}

// The actions that bend a real answer: changed headers, a body cut short
// under its full length, bytes past a 206's range; and a fault's own answer
// with headers (a redirect). Headers that could split the answer are refused.
TEST_F(FaultTest, ShapesRealAnswersAndSetsHeaders) {
  std::string bucket = MakeBucket("shapes");
  json e = Uploaded(bucket, "f", "abcdef");
  std::string content = EntryPath(bucket, e) + "content/";
  httplib::Headers ranged = Auth();
  ranged.emplace("Range", "bytes=2-");
  // Gathers the body through a receiver, because the cut answers below end in an error. The caller
  // clears the string before each use, as the receiver only appends.
  auto fetch = [&](const std::string& path, const httplib::Headers& headers, std::string* body) {
    return client_->Get(path.c_str(), headers, [body](const char* data, size_t n) {
      body->append(data, n);
      return true;
    });
  };

  AddFault({{"path", "*/content/"},
            {"action", "headers"},
            {"headers", {{"Content-Range", "bytes 0-1/9"}}}});
  std::string body;
  auto relabelled = fetch(content, ranged, &body);
  ASSERT_TRUE(relabelled);
  EXPECT_EQ(relabelled->status, 206);
  EXPECT_EQ(relabelled->get_header_value("Content-Range"), "bytes 0-1/9");
  // The fault's header must replace the real one, not stand beside it. The real range was "bytes
  // 2-5/6", and with two headers the client could still have read the right one. The body stays
  // "cdef", the range that was asked for.
  EXPECT_EQ(relabelled->get_header_value_count("Content-Range"), 1u);
  EXPECT_EQ(body, "cdef");

  // The filler text is repeated until the byte count is reached: five bytes of "XY" give "XYXYX".
  // The header still announces bytes 2 to 5, so the client gets more than the range it was told.
  AddFault({{"path", "*/content/"}, {"action", "extra_bytes"}, {"bytes", 5}, {"body", "XY"}});
  body.clear();
  auto longer = fetch(content, ranged, &body);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->status, 206);
  EXPECT_EQ(longer->get_header_value("Content-Range"), "bytes 2-5/6");
  EXPECT_EQ(body, "cdefXYXYX");

  struct Cut {
    const char* what;
    std::string path;
    size_t keep;
  };
  std::string listing = BucketPath(bucket) + "/entries/";
  // The complete listing is fetched before the fault is added, both to compare with and because
  // the fault would otherwise be spent on this request. It must be longer than 10 bytes, or
  // cutting it there would change nothing.
  std::string whole_listing = Get(listing)->body;
  ASSERT_GT(whole_listing.size(), 10u);
  for (const Cut& c : {Cut{"content", content, 3}, Cut{"json", listing, 10}}) {
    SCOPED_TRACE(c.what);
    AddFault({{"method", "GET"}, {"path", c.path}, {"action", "truncate"}, {"bytes", c.keep}});
    body.clear();
    // The answer keeps its full Content-Length, so ending early counts as a failed transfer and
    // not as a shorter document. The bytes that did arrive are the unchanged beginning, "abc" for
    // the content.
    EXPECT_FALSE(fetch(c.path, Auth(), &body));
    EXPECT_EQ(body, (c.path == content ? std::string("abcdef") : whole_listing).substr(0, c.keep));
  }

  AddFault({{"path", "/api/v1/users/me/"},
            {"status", 302},
            {"headers", {{"Location", "ftp://elsewhere.localhost/x"}}}});
  auto moved = Get("/api/v1/users/me/");
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "ftp://elsewhere.localhost/x");

  // Refused are a value with a line break, a name with a space, a value that is not a string,
  // headers that are not an object, and a filler of 2097152 bytes. They are refused when the fault
  // is added, so no broken answer is ever prepared.
  for (const json& bad :
       {json{{"path", "*"}, {"headers", {{"X-A", "v\r\nX-B: w"}}}},
        json{{"path", "*"}, {"headers", {{"X A", "v"}}}},
        json{{"path", "*"}, {"headers", {{"X-A", 1}}}}, json{{"path", "*"}, {"headers", "X-A: v"}},
        json{{"path", "*"}, {"action", "extra_bytes"}, {"bytes", 1 << 21}}}) {
    auto r = client_->Post("/_admin/faults", bad.dump(), "application/json");
    EXPECT_EQ(r->status, 400) << bad.dump();
  }
  EXPECT_EQ(Json(client_->Get("/_admin/faults"))[0]["headers"]["Content-Range"], "bytes 0-1/9");
}

// A latency holds every answer (not the admin interface's) and can change
// while serving; the pool holds 64 requests at once, so they wait together
// (a pool of 32 would need two rounds, at least twice the latency).
TEST_F(FaultTest, LatencyHoldsAnswersAndManyWaitTogether) {
  using Clock = std::chrono::steady_clock;
  auto elapsed_ms = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  };
  EXPECT_EQ(Json(client_->Get("/_admin/latency"))["latency_ms"], 0);
  // The limits are tested just outside the range: -1, and 60001 against a kMaxLatencyMs of 60000.
  // A wrong type, a missing latency_ms or a body that is not an object must also fail and leave
  // the latency unchanged.
  for (const char* bad : {R"({"latency_ms":-1})", R"({"latency_ms":60001})", R"({"ms":5})",
                          R"({"latency_ms":"5"})", "[]"}) {
    EXPECT_EQ(client_->Put("/_admin/latency", bad, "application/json")->status, 400) << bad;
  }
  constexpr int kLatencyMs = 500;
  auto set = client_->Put("/_admin/latency", R"({"latency_ms":500})", "application/json");
  ASSERT_EQ(set->status, 200);
  EXPECT_EQ(Json(set)["latency_ms"], kLatencyMs);

  constexpr int kRequests = 64;
  std::vector<std::thread> threads;
  // Both vectors have their full size before the threads start, and each thread writes only its
  // own element. No lock is needed, and the values are read after the joins.
  std::vector<int> statuses(kRequests, 0);
  std::vector<int64_t> took(kRequests, 0);
  auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server_->port());
      auto t0 = Clock::now();
      auto r = c.Get("/api/v1/users/me/", Auth());
      took[i] = elapsed_ms(t0);
      statuses[i] = r ? r->status : -1;
    });
  }
  for (auto& t : threads) t.join();
  int64_t all = elapsed_ms(start);
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(statuses[i], 200);
    // Each request has to take at least 500 ms, which proves that it was held. All 64 together
    // must finish in under 1000 ms, which only works if they wait side by side.
    EXPECT_GE(took[i], kLatencyMs);
  }
  EXPECT_LT(all, 2 * kLatencyMs) << "the requests were held in turns";

  ASSERT_EQ(client_->Put("/_admin/latency", R"({"latency_ms":0})", "application/json")->status,
            200);
  auto t0 = Clock::now();
  EXPECT_EQ(Get("/api/v1/users/me/")->status, 200);
  EXPECT_LT(elapsed_ms(t0), kLatencyMs);
}

// The fixture leaves fault_injection at its default of false. The admin path then answers 404 like
// an unknown route, even for a fault that would be valid.
TEST_F(ServerTest, AdminEndpointIsOffByDefault) {
  auto r = client_->Post("/_admin/faults", R"({"path":"*"})", "application/json");
  EXPECT_EQ(r->status, 404);
}

}  // namespace
}  // namespace ork::devserver

namespace ork::devserver {
namespace {

TEST_F(ServerTest, ServesHttpsWithTheGivenCertificate) {
  std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 1 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  // Machines without a suitable openssl command skip this test instead of failing it.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";
  server_.reset();
  options_.tls_cert = cert;
  options_.tls_key = key;
  auto s = DevServer::Start(Options());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ((*s)->url().rfind("https://", 0), 0u);
  httplib::SSLClient tls("127.0.0.1", (*s)->port());
  // The certificate signs itself, so it also serves as the authority the client trusts.
  // Verification stays switched on, and the request succeeds only if the server presents this very
  // certificate.
  tls.set_ca_cert_path(cert.c_str());
  tls.enable_server_certificate_verification(true);
  auto r = tls.Get("/api/v1/users/me/", Auth());
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  // Signed URLs name the scheme the client came in with.
  std::string bucket;
  auto b = tls.Post(BucketsPath().c_str(), Auth(), R"({"name":"tls","private":false})",
                    "application/json");
  ASSERT_TRUE(b);
  bucket = nlohmann::json::parse(b->body)["id"];
  auto e = tls.Post((BucketPath(bucket) + "/entry_by_path/?path=x").c_str(), Auth(),
                    R"({"content_hash":"d41d8cd98f00b204e9800998ecf8427e","content_size":0,)"
                    R"("signed_url":true})",
                    "application/json");
  ASSERT_TRUE(e);
  EXPECT_EQ(nlohmann::json::parse(e->body)["signed_url"].get<std::string>().rfind("https://", 0),
            0u);

  // A bad certificate path is refused at start.
  options_.tls_cert = dir_ + "/missing.pem";
  // The running server is destroyed first, so the next start can fail only because of its options.
  // The key file is still valid and just the certificate is missing, which must give an error from
  // Start and not a server without TLS.
  s->reset();
  EXPECT_FALSE(DevServer::Start(Options()).ok());
}

}  // namespace
}  // namespace ork::devserver
