// libcurl, loaded on first use. Linking it would make every start of the
// program pay for its whole dependency chain (Kerberos, LDAP, SSH, TLS, ...)
// even for commands that never speak HTTP; so the transport reaches it through
// this table instead. Only curl_transport.cc and its loader include this.
#pragma once

#include <curl/curl.h>

#include <string>

namespace ork::api {

// The libcurl functions the transport uses.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  curl_version_info_data* (*version_info)(CURLversion);
};

// Loads "libcurl.so.4" and runs its global initialisation, once per process.
// Returns the table, or nullptr with the reason in `*error` ("cannot load
// libcurl: ..."). Thread-safe; later calls return the first outcome.
const CurlApi* LoadCurl(std::string* error);

}  // namespace ork::api
