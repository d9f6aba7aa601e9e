#include "api/curl_loader.h"

#include <mutex>

#include "util/shared_library.h"

namespace ork::api {
namespace {

// The oldest libcurl that knows every option the transport sets
// (CURLOPT_PROTOCOLS_STR arrived in 7.85.0).
constexpr unsigned kMinVersion = 0x075500;

struct Loaded {
  CurlApi api{};
  std::string error;  // empty when `api` is usable
};

Loaded Load() {
  Loaded out;
  SharedLibrary lib("libcurl.so.4", "libcurl");
  CurlApi& a = out.api;
  std::string& e = out.error;
  bool ok = lib.ok() && lib.Resolve("curl_global_init", a.global_init) &&
            lib.Resolve("curl_easy_init", a.easy_init) &&
            lib.Resolve("curl_easy_cleanup", a.easy_cleanup) &&
            lib.Resolve("curl_easy_reset", a.easy_reset) &&
            lib.Resolve("curl_easy_setopt", a.easy_setopt) &&
            lib.Resolve("curl_easy_getinfo", a.easy_getinfo) &&
            lib.Resolve("curl_easy_perform", a.easy_perform) &&
            lib.Resolve("curl_easy_strerror", a.easy_strerror) &&
            lib.Resolve("curl_share_init", a.share_init) &&
            lib.Resolve("curl_share_setopt", a.share_setopt) &&
            lib.Resolve("curl_share_cleanup", a.share_cleanup) &&
            lib.Resolve("curl_slist_append", a.slist_append) &&
            lib.Resolve("curl_slist_free_all", a.slist_free_all) &&
            lib.Resolve("curl_version_info", a.version_info);
  e = lib.error();
  if (ok) {
    const curl_version_info_data* v = a.version_info(CURLVERSION_NOW);
    if (!v || v->version_num < kMinVersion) {
      e = std::string("cannot load libcurl: version ") + (v ? v->version : "unknown") +
          " is older than 7.85.0";
      ok = false;
    } else if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      e = std::string("cannot load libcurl: ") + a.easy_strerror(rc);
      ok = false;
    }
  }
  // The library stays loaded for the life of the process either way: a
  // failed load is not retried, and unloading a TLS stack is not safe.
  return out;
}

}  // namespace

const CurlApi* LoadCurl(std::string* error) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.error.empty()) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace ork::api
