// What a request handler sees and answers, free of the HTTP library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store.h"
#include "util/error.h"

namespace ork::devserver {

class Promoter;

/// Settings of a running server that handlers read.
struct ServeSettings {
  std::string cli_versions_json;  ///< body of GET /api/v1/cli/; empty: 404
  int64_t signed_url_ttl_seconds = 3600;
  int64_t max_upload_bytes = int64_t{8} << 30;
};

/// Shared services handed to every handler.
struct Services {
  Store& store;
  Promoter& promoter;
  const ServeSettings& settings;
};

struct CallRequest {
  std::string method;
  std::vector<std::string> params;                ///< path captures, in order
  std::multimap<std::string, std::string> query;  ///< decoded query parameters
  std::string body;                               ///< whole body (JSON routes)
  BodyReader read_body;                           ///< streaming body (upload route)
  std::string range;                              ///< the Range header, if any
  bool ignore_range = false;                      ///< set by fault injection
  std::string base_url;                           ///< scheme://host[:port] the client used
  std::string user_id;
  std::string user_name;

  /// A query parameter's value, if present.
  std::optional<std::string> Query(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
  }
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  /// When set, the body is this region of a file, streamed.
  std::string file;
  int64_t file_offset = 0;
  int64_t file_length = 0;

  static Reply Json(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply Empty(int status) {
    Reply r;
    r.status = status;
    r.content_type.clear();
    return r;
  }
};

using HandlerFn = ork::Result<Reply> (*)(Services&, CallRequest&);

/// One operation of the interface: method, path pattern with {name}
/// placeholders (a trailing "/" is optional on the wire), handler.
struct Route {
  const char* method;
  const char* pattern;
  HandlerFn handler;
  bool authenticated = true;
  bool streaming_body = false;
};

/// Every route served, in matching order.
const std::vector<Route>& ApiRoutes();

}  // namespace ork::devserver
