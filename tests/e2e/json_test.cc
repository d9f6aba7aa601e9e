// --json end to end: every command that offers it, run by the real ork
// against the real dev server, its standard output parsed as JSON and the
// fields a script would read checked. Without --json the other suites show
// the text unchanged.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

using nlohmann::json;

// Adds local files and a second environment to the bucket fixture. Tests choose between Env() and
// NoScope() depending on whether a command should use the test's scope or what is saved in HOME.
class JsonTest : public BucketTest {
 protected:
  // Puts the file directly in the test's HOME and returns its full path, so the result works as an
  // argument from any working directory.
  std::string Local(const std::string& name, const std::string& content) {
    std::string path = home() + "/" + name;
    WriteFile(path, content);
    return path;
  }
  /// The dev server without a key or a scope: the commands that read the
  /// saved login and the configuration (auth, config).
  std::map<std::string, std::string> NoScope() { return ServiceEnv(); }
};

// Standard output as one JSON value; a failure (and null) when it is not.
json Parse(const RunResult& r) {
  // The false turns exceptions off: bad text gives a discarded value, which is reported together
  // with both output streams. That value is then replaced by null, so callers never handle a
  // discarded one.
  json value = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON: " << r.out << "\nerr: " << r.err;
  return value.is_discarded() ? json() : value;
}

// The paths of a list of entries, sorted.
std::vector<std::string> Paths(const json& entries) {
  std::vector<std::string> out;
  for (const json& e : entries) out.push_back(e.value("path", "<none>"));
  std::sort(out.begin(), out.end());
  return out;
}

// One command of the walk: its arguments (made when the step runs, from
// what earlier steps found) and the checks of its parsed output.
struct Step {
  // Shown through SCOPED_TRACE when a check fails, as the steps share one loop and a line number
  // alone would not tell them apart.
  const char* name;
  // A function rather than a ready list, because ids such as `release` are still empty while the
  // table is being built.
  std::function<std::vector<std::string>()> args;
  std::function<void(const json&)> check;
  // Empty stands for Env(); the steps for auth and config give NoScope() instead.
  std::map<std::string, std::string> env = {};
};

// Walks through the commands as one story in which later steps use the bucket contents, ids and
// saved settings left by earlier ones. Steps therefore cannot be reordered or removed on their
// own: taking out "copy second", for example, breaks each later check that expects b.txt.
TEST_F(JsonTest, EveryCommandWritesOneParsableValue) {
  const std::string text = "hello, json\n";
  const std::string file = Local("a.txt", text);
  const std::string other = Local("b.txt", "bbb");
  // A second bucket in the same environment, needed as the destination of the promotion step.
  const std::string target = CreateBucketHttp(server(), server().environment(), "json-target");
  const std::string project = server().project();
  const std::string environment = server().environment();

  // Saves a login in the test's HOME. The NoScope() steps near the end get no key from their
  // environment and depend on it.
  RunResult login = RunOrk({"auth", "login", server().apikey()}, ServiceEnv());
  ASSERT_EQ(login.status, 0) << login.err;

  // What the walk learns on the way.
  std::string release, promotion, new_bucket, hash;

  // The lambdas capture by reference, so what one check stores in `hash`, `release`, `promotion`
  // or `new_bucket` is seen by the arguments and checks of later steps.
  const std::vector<Step> steps = {
      {"copy adds",
       [&] {
         return std::vector<std::string>{"entries", "copy", file, "dir/a.txt"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "add");
         EXPECT_EQ(j["dry_run"], false);
         EXPECT_EQ(j["entry"]["path"], "dir/a.txt");
         EXPECT_EQ(j["bytes_uploaded"], text.size());
         // Kept for comparison: the repeated copy and, after the content has been changed and
         // restored, entries info must both report this same hash.
         hash = j["entry"].value("content_hash", "");
         // A signed URL is shown without its query (the signature).
         const std::string url = j["entry"].value("signed_url", "");
         // Compares two positions. For a URL ending in ?REDACTED both searches find the same
         // place; without any query both give npos, which also passes. A query starting with
         // anything else makes the second search fail or land later, so the positions differ.
         EXPECT_EQ(url.find("?"), url.find("?REDACTED")) << url;
       }},
      {"copy again changes nothing",
       [&] {
         return std::vector<std::string>{"entries", "copy", file, "dir/a.txt"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "unchanged");
         EXPECT_EQ(j["entry"]["content_hash"], hash);
         // The content already in the bucket is the same, so nothing may be sent even though the
         // command succeeds.
         EXPECT_EQ(j["bytes_uploaded"], 0);
       }},
      {"copy other content updates",
       [&] {
         return std::vector<std::string>{"entries", "copy", other, "dir/a.txt"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "update");
         // The three bytes of "bbb", the content of b.txt, now stored under the path dir/a.txt.
         EXPECT_EQ(j["bytes_uploaded"], 3);
       }},
      {"copy back",
       [&] {
         // Restores the first content, because entries info and entries download below expect the
         // original size, hash and text.
         return std::vector<std::string>{"entries", "copy", file, "dir/a.txt"};
       },
       [&](const json& j) { EXPECT_EQ(j["action"], "update"); }},
      {"copy dry run",
       [&] {
         return std::vector<std::string>{"entries", "copy", other, "b.txt", "--dryrun"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "add");
         EXPECT_EQ(j["dry_run"], true);
         EXPECT_EQ(j["entry"]["path"], "b.txt");
         // A dry run names the action it would take but sends nothing. The real copy of b.txt
         // follows in the next step.
         EXPECT_EQ(j["bytes_uploaded"], 0);
       }},
      {"copy second",
       [&] {
         return std::vector<std::string>{"entries", "copy", other, "b.txt"};
       },
       [&](const json& j) { EXPECT_EQ(j["entry"]["path"], "b.txt"); }},
      {"entries list",
       [&] {
         return std::vector<std::string>{"entries", "list"};
       },
       [&](const json& j) {
         ASSERT_TRUE(j.is_array());
         // Exactly two entries: the repeated copies to dir/a.txt replaced one entry rather than
         // adding more.
         EXPECT_EQ(Paths(j), (std::vector<std::string>{"b.txt", "dir/a.txt"}));
       }},
      {"entries info",
       [&] {
         return std::vector<std::string>{"entries", "info", "dir/a.txt"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["path"], "dir/a.txt");
         EXPECT_EQ(j["content_size"], text.size());
         EXPECT_EQ(j["content_hash"], hash);
       }},
      {"entries update",
       [&] {
         return std::vector<std::string>{"entries", "update",     "dir/a.txt",        "--labels",
                                         "x, y",    "--metadata", R"({"k":[1,null]})"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "update");
         // The argument "x, y" must arrive as two labels with the space after the comma removed.
         EXPECT_EQ(j["entry"]["labels"], json::parse(R"(["x","y"])"));
         // A nested array with a null shows that metadata passes through as JSON and is not turned
         // into text.
         EXPECT_EQ(j["entry"]["metadata"], json::parse(R"({"k":[1,null]})"));
       }},
      {"entries update dry run",
       [&] {
         return std::vector<std::string>{"entries", "update", "b.txt", "-l", "z", "--dryrun"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["dry_run"], true);
         EXPECT_EQ(j["entry"]["path"], "b.txt");
         // The label must not appear as applied after a dry run. The contains test has to come
         // first, because j is const and reading a missing key through a const object is not
         // allowed. json{"z"} is the array ["z"].
         EXPECT_FALSE(j["entry"].contains("labels") && j["entry"]["labels"] == json{"z"});
       }},
      {"entries download",
       [&] {
         return std::vector<std::string>{"entries", "download", "dir/a.txt", "-o",
                                         home() + "/got.txt"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "download");
         EXPECT_EQ(j["path"], home() + "/got.txt");
         EXPECT_EQ(j["entry"]["path"], "dir/a.txt");
         // Looks at the file itself, so that a correct report about a wrong or missing download
         // still fails.
         EXPECT_EQ(ReadFile(home() + "/got.txt"), text);
       }},
      {"releases create dry run",
       [&] {
         return std::vector<std::string>{"releases", "create", "--dryrun", "-n", "first"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["dry_run"], true);
         EXPECT_EQ(j["bucket_id"], bucket_);
         EXPECT_EQ(j["release"]["notes"], "first");
         // Even a dry run lists the entries the release would hold.
         EXPECT_EQ(Paths(j["entries"]), (std::vector<std::string>{"b.txt", "dir/a.txt"}));
       }},
      {"releases create",
       [&] {
         return std::vector<std::string>{"releases", "create", "-n", "first", "--badge", "stable"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["dry_run"], false);
         // The id is needed by the steps for releases, badges and promotion below. The emptiness
         // check makes a missing field fail here, where the cause is plain.
         release = j["release"].value("releaseid", "");
         EXPECT_FALSE(release.empty());
         // The number is still 1, so the dry run before must not have used one up.
         EXPECT_EQ(j["release"]["releasenum"], 1);
         EXPECT_EQ(Paths(j["entries"]), (std::vector<std::string>{"b.txt", "dir/a.txt"}));
         EXPECT_EQ(j["badge"]["name"], "stable");
       }},
      {"releases list",
       [&] {
         return std::vector<std::string>{"releases", "list"};
       },
       [&](const json& j) {
         // Must stop here on a wrong size, as the next line reads element 0.
         ASSERT_EQ(j.size(), 1u);
         EXPECT_EQ(j[0]["releaseid"], release);
       }},
      {"releases info",
       [&] {
         return std::vector<std::string>{"releases", "info", release};
       },
       [&](const json& j) {
         EXPECT_EQ(j["release"]["releaseid"], release);
         EXPECT_EQ(j["release"]["notes"], "first");
         EXPECT_EQ(Paths(j["entries"]), (std::vector<std::string>{"b.txt", "dir/a.txt"}));
       }},
      {"releases update",
       [&] {
         return std::vector<std::string>{"releases", "update", release, "-n", "second"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["release"]["notes"], "second");
         // Changing the notes must leave the two entries of the release in place.
         EXPECT_EQ(j["entries"].size(), 2u);
       }},
      {"badges add",
       [&] {
         return std::vector<std::string>{"badges", "add", "beta", release};
       },
       [&](const json& j) {
         EXPECT_EQ(j["badge"]["name"], "beta");
         EXPECT_EQ(j["badge"]["releaseid"], release);
       }},
      {"badges list",
       [&] {
         return std::vector<std::string>{"badges", "list"};
       },
       [&](const json& j) {
         std::vector<std::string> names;
         for (const json& b : j) names.push_back(b.value("name", ""));
         std::sort(names.begin(), names.end());
         // "stable" came with releases create and "beta" with the step before; sorting removes any
         // dependence on the order of the list.
         EXPECT_EQ(names, (std::vector<std::string>{"beta", "stable"}));
       }},
      {"badges remove",
       [&] {
         return std::vector<std::string>{"badges", "remove", "beta"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["badge"]["name"], "beta");
         EXPECT_EQ(j["removed"], true);
       }},
      {"releases promote",
       [&] {
         return std::vector<std::string>{"releases", "promote", release, "--target_bucket", target};
       },
       [&](const json& j) {
         // False means the command saw the promotion finish, which is why the status step can
         // expect "Complete" without waiting.
         EXPECT_EQ(j["timed_out"], false);
         promotion = j["promotion"].value("promotion_id", "");
         EXPECT_FALSE(promotion.empty());
         EXPECT_EQ(j["promotion"]["to_bucket_id"], target);
         // The release reported here is the one made in the target bucket, and it points back to
         // its source.
         EXPECT_EQ(j["release"]["promoted_from_release"], release);
         EXPECT_EQ(j["entries"].size(), 2u);
       }},
      {"promotions status",
       [&] {
         return std::vector<std::string>{"releases", "promotions", "status", promotion};
       },
       [&](const json& j) {
         EXPECT_EQ(j["promotion"]["promotion_id"], promotion);
         EXPECT_EQ(j["promotion"]["promotion_status"], "Complete");
         EXPECT_EQ(j["entries"].size(), 2u);
       }},
      {"entries delete dry run",
       [&] {
         // Deleting comes after the release and promotion steps, since those count on b.txt being
         // in the bucket. The dry run goes first so that the real delete still has an entry to
         // remove.
         return std::vector<std::string>{"entries", "delete", "b.txt", "--dryrun"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["action"], "delete");
         EXPECT_EQ(j["dry_run"], true);
         EXPECT_EQ(j["entry"]["path"], "b.txt");
       }},
      {"entries delete",
       [&] {
         return std::vector<std::string>{"entries", "delete", "b.txt"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["dry_run"], false);
         EXPECT_EQ(j["entry"]["path"], "b.txt");
       }},
      {"buckets list",
       [&] {
         return std::vector<std::string>{"buckets", "list", project};
       },
       [&](const json& j) {
         ASSERT_TRUE(j.is_array());
         bool found = false;
         // Searches instead of comparing the whole list, because the project holds other buckets
         // too, such as the promotion target.
         for (const json& b : j) found = found || b.value("id", "") == bucket_;
         EXPECT_TRUE(found) << j.dump();
       }},
      {"buckets info",
       [&] {
         return std::vector<std::string>{"buckets", "info", bucket_};
       },
       [&](const json& j) {
         EXPECT_EQ(j["id"], bucket_);
         // The expected name is spelled exactly like this test's own name, so look at this string
         // when renaming the test.
         EXPECT_EQ(j["name"], "EveryCommandWritesOneParsableValue");
       }},
      {"buckets create",
       [&] {
         return std::vector<std::string>{"buckets", "create", project, "made-by-json"};
       },
       [&](const json& j) {
         // A throwaway bucket for the permission and delete steps; using bucket_ there would take
         // it away from the config steps that follow.
         new_bucket = j["bucket"].value("id", "");
         EXPECT_FALSE(new_bucket.empty());
         EXPECT_EQ(j["bucket"]["name"], "made-by-json");
       }},
      {"permissions set",
       [&] {
         return std::vector<std::string>{"buckets", "permissions", "set", new_bucket, "-p"};
       },
       [&](const json& j) {
         EXPECT_EQ(j["bucket_id"], new_bucket);
         // This is the effect of the -p flag in the arguments.
         EXPECT_EQ(j["promote_only"], true);
       }},
      {"buckets delete",
       [&] {
         return std::vector<std::string>{"buckets", "delete", new_bucket};
       },
       [&](const json& j) {
         EXPECT_EQ(j["bucket_id"], new_bucket);
         EXPECT_EQ(j["deleted"], true);
       }},
      {"environments list",
       [&] {
         return std::vector<std::string>{"environments", "list", "--project", project};
       },
       [&](const json& j) {
         std::vector<std::string> ids;
         for (const json& e : j) ids.push_back(e.value("id", ""));
         // Only membership is checked, so further environments in the project do no harm.
         EXPECT_NE(std::find(ids.begin(), ids.end(), environment), ids.end()) << j.dump();
       }},
      {"auth info",
       [&] {
         return std::vector<std::string>{"auth", "info"};
       },
       [&](const json& j) {
         EXPECT_FALSE(j["user"].value("name", "").empty());
         // With no key in the environment, the user and host have to come from the login saved
         // before the walk.
         EXPECT_EQ(j["host"], server().host());
       },
       NoScope()},
      {"config set environment",
       [&] {
         return std::vector<std::string>{"config",    "set",       "environment",
                                         environment, "--project", project};
       },
       [&](const json& j) {
         // The answer holds both the environment that was looked up and the settings as saved. The
         // project is saved along with it because it was given as an option.
         EXPECT_EQ(j["environment"]["id"], environment);
         EXPECT_EQ(j["settings"]["environment"], environment);
         EXPECT_EQ(j["settings"]["project"], project);
       },
       NoScope()},
      {"config set bucket",
       [&] {
         return std::vector<std::string>{"config", "set", "bucket", bucket_};
       },
       [&](const json& j) {
         EXPECT_EQ(j["bucket"]["id"], bucket_);
         // Only the bucket is given here; the environment comes from the settings saved by the
         // step before, so the order of the two matters.
         EXPECT_EQ(j["settings"]["bucket"], bucket_);
       },
       NoScope()},
      {"config show",
       [&] {
         return std::vector<std::string>{"config", "show"};
       },
       [&](const json& j) {
         // Reads back in a new process what the two set steps wrote, which shows that the settings
         // were really stored in HOME.
         EXPECT_EQ(j["bucket"], bucket_);
         EXPECT_EQ(j["environment"], environment);
       },
       NoScope()},
      {"config clear",
       [&] {
         // Has to stay last among the config steps, as it discards the settings they rely on.
         return std::vector<std::string>{"config", "clear"};
       },
       [&](const json& j) { EXPECT_EQ(j["cleared"], true); }, NoScope()},
  };

  // Arguments are built only when their step's turn comes, after the checks before it have stored
  // their ids.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> args = step.args();
    args.push_back("--json");
    RunResult r = RunOrk(args, step.env.empty() ? Env() : step.env);
    // Stops the whole walk, since a failed command leaves later steps without their ids or
    // entries.
    ASSERT_EQ(r.status, 0) << r.err;
    json j = Parse(r);
    step.check(j);
    // An ASSERT inside a check returns only from that lambda, so the loop must look for the fatal
    // failure itself to stop here.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// What a script relies on besides the forms: quiet keeps the JSON, a
// declined question answers {"canceled": true} with the question on
// standard error, and content on standard output excludes JSON there.
TEST_F(JsonTest, QuietQuestionsAndStandardOutput) {
  const std::string file = Local("a.txt", "a");
  ASSERT_EQ(Ork({"entries", "copy", file, "a.txt"}).status, 0);

  // Quiet may silence messages but not the JSON, which is the result itself.
  RunResult quiet = Ork({"entries", "list", "-q", "--json"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(Paths(Parse(quiet)), std::vector<std::string>{"a.txt"});
  // The same file once more: there is nothing to upload, yet the object must still be printed.
  RunResult quiet_copy = Ork({"entries", "copy", file, "a.txt", "-q", "--json"});
  ASSERT_EQ(quiet_copy.status, 0) << quiet_copy.err;
  EXPECT_EQ(Parse(quiet_copy)["entry"]["path"], "a.txt");

  // One command that asks before acting, with the start of the question it should ask.
  struct Declined {
    const char* name;
    std::vector<std::string> args;
    const char* question;
  };
  // A bucket of its own, so that a delete that went ahead by mistake would not hit the fixture's
  // bucket.
  const std::string bucket = CreateBucketHttp(server(), server().environment(), "keep-me");
  const Declined cases[] = {
      {"buckets delete", {"buckets", "delete", bucket}, "Are you sure you want to delete bucket"},
      {"permissions set",
       {"buckets", "permissions", "set", bucket, "-p"},
       "Are you sure you want to update permission"},
  };
  for (const Declined& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // -i makes the command ask, and the "n" fed to standard input below declines.
    args.insert(args.end(), {"-i", "--json"});
    RunResult r = RunOrk(args, Env(), "n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares the exact bytes, so a question or notice leaking into standard output fails the
    // test. Declining is not an error: the status above is 0.
    EXPECT_EQ(r.out, "{\"canceled\": true}\n");
    EXPECT_NE(r.err.find(c.question), std::string::npos) << r.err;
  }
  // Asks the server directly whether the bucket is still there, because the canceled answer alone
  // would not prove that nothing was deleted.
  EXPECT_NE(ApiCall(server(), "GET", BucketPath(server().environment(), bucket) + "/")
                .find("\"id\":\"" + bucket + "\""),
            std::string::npos);

  // "-o -" sends the file's content to standard output, where it would mix with the JSON. The
  // command must refuse before writing anything, hence the empty output.
  RunResult content = Ork({"entries", "download", "a.txt", "-o", "-", "--json"});
  EXPECT_EQ(content.status, 1);
  EXPECT_EQ(content.out, "");
  EXPECT_NE(content.err.find("--json cannot be used with --output -"), std::string::npos)
      << content.err;
}

// A list whose second page fails leaves its array open (and exits 1), so
// that a parser fails too instead of taking the first page for the list.
TEST_F(JsonTest, AFailedPageLeavesTheArrayOpen) {
  const std::string path = BucketPath(server().environment(), bucket_);
  // There must be more entries than fit on one page, or no second request would be made. They
  // differ only in their path, f0 to f29.
  for (int i = 0; i < 30; ++i) {
    ApiCall(server(), "POST", path + "/entry_by_path/?path=f" + std::to_string(i),
            R"({"content_hash":"d41d8cd98f00b204e9800998ecf8427e","content_size":0})");
  }
  // Without faults the same list is complete and valid, so the broken output below can only come
  // from the failing page.
  RunResult whole = Ork({"entries", "list", "--json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(Parse(whole).size(), 30u);

  // The first list request goes through, the next ones fail.
  server().AddFault(R"({"method":"GET","path":"*/entries/","action":"delay","delay_ms":1})");
  // Has to be added after the delay above, which takes up the first request and lets it succeed.
  // The count of 20 keeps the failure in place if the request is repeated.
  server().AddFault(R"({"method":"GET","path":"*/entries/","status":500,"count":20})");
  RunResult broken = Ork({"entries", "list", "--json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out.substr(0, 2), "[\n");
  // The first page did reach the output, so the failure really came in the middle of the list.
  EXPECT_NE(broken.out.find("\"path\":\"f0\""), std::string::npos) << broken.out;
  // Looks for a closing bracket anywhere, not just at the end.
  EXPECT_EQ(broken.out.find(']'), std::string::npos) << broken.out;
  EXPECT_TRUE(json::parse(broken.out, nullptr, false).is_discarded());
  EXPECT_NE(broken.err, "");
}

// sync: the counts of what the jobs did, the failures with their paths,
// the release and badge it made; a failed sync still writes its object.
// verify: one array per kind of difference.
TEST_F(JsonTest, SyncAndVerifyReportWhatHappened) {
  const std::string root = home() + "/site";
  WriteFile(root + "/a.txt", "aaaa");
  WriteFile(root + "/b.txt", "bb");
  WriteFile(root + "/old/c.txt", "c");
  // Each call syncs the same folder and differs only in the extra options, so the counts can be
  // compared from one run to the next.
  auto sync = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"entries", "sync", root, "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return Ork(args);
  };

  // Filled by position in the calls below, so the order of the members matters: {0, 1, 1, 1, 0} is
  // one updated, one unchanged and one deleted.
  struct Counts {
    int added, updated, unchanged, deleted, failed;
  };
  auto expect_counts = [](const json& j, Counts want) {
    EXPECT_EQ(j["added"], want.added);
    EXPECT_EQ(j["updated"], want.updated);
    EXPECT_EQ(j["unchanged"], want.unchanged);
    EXPECT_EQ(j["deleted"], want.deleted);
    EXPECT_EQ(j["failed"], want.failed);
    // The number of listed failures must agree with the counter, including an empty list when
    // nothing failed.
    EXPECT_EQ(j["failures"].size(), static_cast<size_t>(want.failed));
  };

  RunResult first = sync({});
  ASSERT_EQ(first.status, 0) << first.err;
  json j = Parse(first);
  expect_counts(j, {3, 0, 0, 0, 0});
  EXPECT_EQ(j["dry_run"], false);
  // 4 + 2 + 1 bytes for a.txt, b.txt and old/c.txt.
  EXPECT_EQ(j["bytes_uploaded"], 7);
  EXPECT_GE(j["seconds"].get<double>(), 0.0);
  // The key must be absent, not null, when no release was asked for.
  EXPECT_FALSE(j.contains("release"));

  // One changed file and one removed file; b.txt stays as it was. That gives the counts of both
  // runs below.
  WriteFile(root + "/a.txt", "AAAAA");
  ASSERT_EQ(unlink((root + "/old/c.txt").c_str()), 0);
  // Runs before the real sync, which must then report the same counts; that shows the dry run
  // changed nothing in the bucket.
  RunResult dry = sync({"--delete", "--dryrun"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  j = Parse(dry);
  expect_counts(j, {0, 1, 1, 1, 0});
  EXPECT_EQ(j["dry_run"], true);
  EXPECT_EQ(j["bytes_uploaded"], 0);

  RunResult release = sync({"--delete", "--release", "-n", "synced", "--badge", "nightly"});
  ASSERT_EQ(release.status, 0) << release.err;
  j = Parse(release);
  expect_counts(j, {0, 1, 1, 1, 0});
  // Only the five bytes of the new a.txt; the unchanged b.txt is not sent again.
  EXPECT_EQ(j["bytes_uploaded"], 5);
  EXPECT_EQ(j["release"]["notes"], "synced");
  EXPECT_FALSE(j["release"].value("releaseid", "").empty());
  EXPECT_EQ(j["badge"]["name"], "nightly");
  // The badge has to point at the release made in this same run.
  EXPECT_EQ(j["badge"]["releaseid"], j["release"]["releaseid"]);

  // Every upload fails: the object still comes, with the failure, and exit 1.
  WriteFile(root + "/b.txt", "changed");
  server().AddFault(R"({"method":"PUT","path":"/upload/*","count":10,"status":500})");
  // Without retries the single upload fails at once. The faults are cleared right after, since the
  // sync before verify must succeed.
  RunResult failed = sync({"--retry", "0"});
  server().ClearFaults();
  EXPECT_EQ(failed.status, 1);
  j = Parse(failed);
  // a.txt is the unchanged one. The failed b.txt counts only as failed and not as updated as well.
  expect_counts(j, {0, 0, 1, 0, 1});
  ASSERT_EQ(j["failures"].size(), 1u);
  EXPECT_EQ(j["failures"][0]["path"], "b.txt");
  EXPECT_FALSE(j["failures"][0].value("error", "").empty());
  EXPECT_NE(failed.err, "");

  // verify: a.txt differs, new.txt is only here, and the entry that only
  // the bucket holds is listed too.
  ASSERT_EQ(sync({}).status, 0);
  // The sync just before made folder and bucket equal, so the differences found by verify are
  // exactly those made in these lines.
  WriteFile(root + "/a.txt", "different");
  WriteFile(root + "/new.txt", "n");
  // elsewhere.txt lies in HOME beside the synced folder, not in it, so its entry exists only in
  // the bucket.
  ASSERT_EQ(Ork({"entries", "copy", Local("elsewhere.txt", "r"), "remote-only.txt"}).status, 0);
  RunResult verify = Ork({"entries", "verify", root, "--json"});
  // Differences give exit status 1, though the report itself is complete and parses.
  EXPECT_EQ(verify.status, 1);
  j = Parse(verify);
  // Only b.txt is left: it was uploaded by the last sync and not touched since.
  EXPECT_EQ(j["identical"], 1);
  EXPECT_EQ(j["only_local"], json::parse(R"(["new.txt"])"));
  EXPECT_EQ(j["only_remote"], json::parse(R"(["remote-only.txt"])"));
  EXPECT_EQ(j["differ"], json::parse(R"(["a.txt"])"));
  // An empty array is expected, which a missing key would not match, so scripts can read each kind
  // without testing for it.
  EXPECT_EQ(j["unreadable"], json::array());
}

}  // namespace
}  // namespace ork::e2e
