// Test fixture: a fresh data directory and an in-process server on a free
// loopback port, with a client that speaks to it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto.h"
#include "dev_server.h"
#include "store.h"
#include "support/temp_folder.h"
#include "util/base64.h"

namespace ork::devserver {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto init = Store::Init(dir_ + "/data");
    ASSERT_TRUE(init.ok()) << init.error().Text();
    ids_ = *init;
    StartServer();
  }

  void TearDown() override { server_.reset(); }

  /// Options of the next StartServer(); tests may change them first.
  ServerOptions Options() {
    ServerOptions o = options_;
    o.data_dir = dir_ + "/data";
    return o;
  }

  void StartServer() {
    auto s = DevServer::Start(Options());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(30, 0);
  }

  void RestartServer() {
    server_.reset();
    StartServer();
  }

  httplib::Headers Auth(const std::string& key) const {
    return {{"Authorization", "Basic " + Base64(":" + key)}};
  }
  httplib::Headers Auth() const { return Auth(ids_.api_key); }

  httplib::Result Get(const std::string& path) { return client_->Get(path.c_str(), Auth()); }
  httplib::Result Head(const std::string& path) { return client_->Head(path.c_str(), Auth()); }
  httplib::Result Post(const std::string& path, const nlohmann::json& body) {
    return client_->Post(path.c_str(), Auth(), body.dump(), "application/json");
  }
  httplib::Result Put(const std::string& path, const nlohmann::json& body) {
    return client_->Put(path.c_str(), Auth(), body.dump(), "application/json");
  }
  httplib::Result Delete(const std::string& path) { return client_->Delete(path.c_str(), Auth()); }

  static nlohmann::json Json(const httplib::Result& r) {
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  std::string EnvPath(const std::string& env) const { return "/api/v1/environments/" + env; }
  std::string BucketPath(const std::string& bucket) const {
    return EnvPath(ids_.environment_id) + "/buckets/" + bucket;
  }
  /// The path of entry `entry` (an entry record) of `bucket`, ending in "/".
  std::string EntryPath(const std::string& bucket, const nlohmann::json& entry) const {
    return BucketPath(bucket) + "/entries/" + entry["entryid"].get<std::string>() + "/";
  }

  /// The bucket list of environment `env` (default: the default one) of the project.
  std::string BucketsPath(const std::string& env = "") const {
    return "/api/v1/projects/" + ids_.project_id + "/environments/" +
           (env.empty() ? ids_.environment_id : env) + "/buckets/";
  }

  /// Creates a bucket in the default environment; returns its id.
  std::string MakeBucket(const std::string& name, const std::string& env = "") {
    auto r =
        Post(BucketsPath(env),
             {{"name", name}, {"description", ""}, {"private", false}, {"projectguid", nullptr}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r ? Json(r).value("id", "") : "";
  }

  /// Creates or updates an entry asking for a signed URL; returns the entry.
  nlohmann::json PutEntry(const std::string& bucket, const std::string& path,
                          const std::string& content) {
    auto r = Post(
        BucketPath(bucket) + "/entry_by_path/?path=" + EncodeQuery(path) + "&updateIfExists=true",
        {{"content_hash", Md5(content)},
         {"content_size", content.size()},
         {"content_type", "text/plain"},
         {"labels", nullptr},
         {"signed_url", true}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r ? Json(r) : nlohmann::json();
  }

  /// PUTs bytes to a signed URL (absolute); returns the status.
  int Upload(const std::string& url, const std::string& content) {
    std::string rest = url.substr(url.find("/upload/"));
    auto r = client_->Put(rest.c_str(), content, "text/plain");
    return r ? r->status : -1;
  }

  /// An entry with its content uploaded; returns the entry as created.
  nlohmann::json Uploaded(const std::string& bucket, const std::string& path,
                          const std::string& content) {
    auto e = PutEntry(bucket, path, content);
    EXPECT_EQ(Upload(e.value("signed_url", ""), content), 200);
    return e;
  }

  static std::string Md5(const std::string& s) {
    devserver::Md5 md5;
    md5.Update(s.data(), s.size());
    return md5.FinishHex();
  }

  static std::string EncodeQuery(const std::string& in) {
    std::string out;
    char buf[4];
    for (unsigned char c : in) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }

  ork::testing::TempFolder folder_{"devserver-test"};
  const std::string dir_ = folder_.path();
  InitResult ids_;
  ServerOptions options_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace ork::devserver
