// `entries list`, `releases list` and `badges list` end to end.
#include "devserver_fixture.h"
#include "scope_helpers.h"

namespace ork::e2e {
namespace {

// "2026-12-15T07:05:25.463Z" as printed in UTC.
std::string UtcTime(const std::string& json, const std::string& member) {
  // Takes `member` out of the raw JSON text without parsing it; the first match in the text
  // counts. The name goes into the pattern unescaped, so it must be free of regex characters.
  std::smatch m;
  // The date and the time are captured apart and the rest up to the Z is dropped, so 07:05:25.463Z
  // becomes 07:05:25, cut and not rounded.
  std::regex re("\"" + member + "\":\"(\\d{4}-\\d\\d-\\d\\d)T(\\d\\d:\\d\\d:\\d\\d)[^\"]*Z\"");
  return std::regex_search(json, m, re) ? m[1].str() + " " + m[2].str() : std::string("?");
}

class ListsTest : public ServiceTest {
 protected:
  std::map<std::string, std::string> Env(const std::string& bucket) {
    // The expected times are built from the service's UTC stamps, so TZ keeps the zone of the test
    // machine out of the output.
    return KeyEnv(
        {{"ORK_BUCKET", bucket}, {"ORK_ENVIRONMENT", server().environment()}, {"TZ", "UTC"}});
  }
  std::string Path(const std::string& bucket) { return BucketPath(server().environment(), bucket); }
};

TEST_F(ListsTest, EmptyBucketPrintsNotFoundLines) {
  const std::string b = CreateBucketHttp(server(), server().environment(), "empty");
  const std::pair<const char*, const char*> cases[] = {
      {"entries", "No Entries found for current bucket.\n"},
      {"releases", "No Releases found for current bucket.\n"},
      {"badges", "No Badges found for current bucket.\n"},
  };
  for (const auto& [group, text] : cases) {
    RunResult r = RunOrk({group, "list"}, Env(b));
    EXPECT_EQ(r.status, 0) << group << ": " << r.err;
    EXPECT_EQ(r.out, text) << group;
  }
}

TEST_F(ListsTest, EntriesOverSeveralPages) {
  const std::string b = CreateBucketHttp(server(), server().environment(), "files");
  std::string lines;
  // Sizes run from 0 to 26000, one to five digits wide. The expected lines stay in the order of
  // creation, so f2 comes before f10, which a listing sorted by path would not give.
  for (int i = 0; i < 27; ++i) {
    const std::string path = "dir/f" + std::to_string(i) + ".txt";
    std::string json =
        ApiCall(server(), "POST", Path(b) + "/entry_by_path/?path=" + path,
                R"({"content_hash":"d41d8cd98f00b204e9800998ecf8427e","content_size":)" +
                    std::to_string(i * 1000) + "}");
    // Twelve columns and the terminating zero take 13 of the 16 bytes.
    char size[16];
    std::snprintf(size, sizeof size, "%12d", i * 1000);
    lines += "  " + UtcTime(json, "last_modified") + " " + size + " " + path + "\n";
  }
  RunResult r = RunOrk({"entries", "list"}, Env(b));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "27 entries for current bucket (" + b + "): \n" + lines);
}

TEST_F(ListsTest, ReleasesAndBadges) {
  const std::string b = CreateBucketHttp(server(), server().environment(), "shipped");
  std::string first = ApiCall(server(), "POST", Path(b) + "/releases/", R"({"notes":"first"})");
  // One character over the 50 that the listing prints before it puts "...".
  const std::string long_notes(51, 'n');
  std::string second =
      ApiCall(server(), "POST", Path(b) + "/releases/", R"({"notes":")" + long_notes + "\"}");
  const std::string r1 = JsonId(first, "releaseid"), r2 = JsonId(second, "releaseid");
  // "stable" is set before "a" on the same release, so the expected "a,stable" shows sorting by
  // name and not by creation.
  std::string stable = ApiCall(server(), "PUT", Path(b) + "/badges/",
                               R"({"name":"stable","releaseid":")" + r1 + "\"}");
  std::string a =
      ApiCall(server(), "PUT", Path(b) + "/badges/", R"({"name":"a","releaseid":")" + r1 + "\"}");
  std::string rc = ApiCall(server(), "PUT", Path(b) + "/badges/",
                           R"({"name":"rc-candidate","releaseid":")" + r2 + "\"}");

  RunResult r = RunOrk({"releases", "list"}, Env(b));
  EXPECT_EQ(r.status, 0) << r.err;
  // Newest first; the badges of a release joined by a comma.
  EXPECT_EQ(r.out, "Releases for current bucket (" + b + "): \n" + "  " +
                       UtcTime(second, "created") + "  #2 (" + r2 + ")  rc-candidate " +
                       std::string(50, 'n') + "...\n" + "  " + UtcTime(first, "created") +
                       "  #1 (" + r1 + ")  a,stable first\n");

  // The padding follows from the width of 12: "a" gets 11 spaces and "stable" 6, each after the
  // two that separate the columns.
  r = RunOrk({"badges", "list"}, Env(b));
  EXPECT_EQ(r.status, 0) << r.err;
  // By name; right-aligned to the longest name (12 bytes).
  EXPECT_EQ(r.out, "Badges for current bucket (" + b + "): \n" + "  " + UtcTime(a, "created") +
                       "             a  (" + r1 + ")\n" + "  " + UtcTime(rc, "created") +
                       "  rc-candidate  (" + r2 + ")\n" + "  " + UtcTime(stable, "created") +
                       "        stable  (" + r1 + ")\n");
}

TEST_F(ListsTest, FailedPageIsTheCommandsError) {
  const std::string b = CreateBucketHttp(server(), server().environment(), "broken");
  // The body is JSON inside a JSON string, hence the escaped quotes. The fault is added after the
  // bucket exists and matches only GET requests whose path ends in /releases/.
  server().AddFault(R"({"method":"GET","path":"*/releases/","status":500,)"
                    R"("body":"{\"code\":7,\"details\":[\"down\"],\"reason\":\"Unknown error\"}",)"
                    R"("content_type":"application/json"})");
  RunResult r = RunOrk({"releases", "list"}, Env(b));
  server().ClearFaults();
  EXPECT_EQ(r.status, 1);
  // Not even the heading may come out before the first page has arrived.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace ork::e2e
