#include "api/curl_loader.h"

#include <dlfcn.h>

#include <mutex>

namespace ork::api {
namespace {

// The oldest libcurl that knows every option the transport sets
// (CURLOPT_PROTOCOLS_STR arrived in 7.85.0).
constexpr unsigned kMinVersion = 0x075500;

struct Loaded {
  CurlApi api{};
  std::string error;  // empty when `api` is usable
};

// Resolves `name` into `slot`; false (with the reason) when it is missing.
template <typename Fn>
bool Resolve(void* lib, const char* name, Fn*& slot, std::string& error) {
  dlerror();
  slot = reinterpret_cast<Fn*>(dlsym(lib, name));
  if (slot) return true;
  const char* why = dlerror();
  error = std::string("cannot load libcurl: ") + (why ? why : std::string(name) + " not found");
  return false;
}

Loaded Load() {
  Loaded out;
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    out.error = std::string("cannot load libcurl: ") + (why ? why : "libcurl.so.4");
    return out;
  }
  CurlApi& a = out.api;
  std::string& e = out.error;
  bool ok = Resolve(lib, "curl_global_init", a.global_init, e) &&
            Resolve(lib, "curl_easy_init", a.easy_init, e) &&
            Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, e) &&
            Resolve(lib, "curl_easy_reset", a.easy_reset, e) &&
            Resolve(lib, "curl_easy_setopt", a.easy_setopt, e) &&
            Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, e) &&
            Resolve(lib, "curl_easy_perform", a.easy_perform, e) &&
            Resolve(lib, "curl_easy_strerror", a.easy_strerror, e) &&
            Resolve(lib, "curl_share_init", a.share_init, e) &&
            Resolve(lib, "curl_share_setopt", a.share_setopt, e) &&
            Resolve(lib, "curl_share_cleanup", a.share_cleanup, e) &&
            Resolve(lib, "curl_slist_append", a.slist_append, e) &&
            Resolve(lib, "curl_slist_free_all", a.slist_free_all, e) &&
            Resolve(lib, "curl_version_info", a.version_info, e);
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
