// Direct HTTP calls to the dev server (through curl) for setting up the
// data that the scope, bucket and list tests read back through `ork`.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "devserver_fixture.h"

namespace ork::e2e {

/// Sends one authenticated request to the dev server's API and returns the
/// answer's body; fails the test when curl fails.
inline std::string ApiCall(DevServerProcess& server, const std::string& method,
                           const std::string& path, const std::string& body = "") {
  std::vector<std::string> args = {"-s",
                                   "-S",
                                   "--max-time",
                                   "20",
                                   "-X",
                                   method,
                                   "-u",
                                   ":" + server.apikey(),
                                   server.url() + "/api/v1" + path};
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  RunOptions run;
  run.timeout = std::chrono::seconds(30);
  RunResult r = RunProgram("/usr/bin/curl", args, run);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

/// The first "id" member of a JSON answer.
inline std::string JsonId(const std::string& json, const std::string& member = "id") {
  std::smatch m;
  std::regex re("\"" + member + "\":\"([^\"]+)\"");
  return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

/// Creates a bucket over HTTP and returns its id.
inline std::string CreateBucketHttp(DevServerProcess& server, const std::string& environment,
                                    const std::string& name) {
  std::string out =
      ApiCall(server, "POST",
              "/projects/" + server.project() + "/environments/" + environment + "/buckets/",
              "{\"name\":\"" + name + "\"}");
  std::string id = JsonId(out);
  EXPECT_FALSE(id.empty()) << out;
  return id;
}

/// The bucket path prefix "/environments/E/buckets/B".
inline std::string BucketPath(const std::string& environment, const std::string& bucket) {
  return "/environments/" + environment + "/buckets/" + bucket;
}

/// A fresh random identifier in UUID form (version 4 shape).
inline std::string RandomUuid() {
  RunOptions run;
  run.timeout = std::chrono::seconds(10);
  RunResult r = RunProgram("/bin/cat", {"/proc/sys/kernel/random/uuid"}, run);
  std::string id = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(id.size(), 36u);
  return id;
}

}  // namespace ork::e2e
