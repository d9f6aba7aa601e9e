#include "dev_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "api_error.h"
#include "crypto.h"
#include "fault_injector.h"
#include "handler.h"
#include "promoter.h"
#include "store.h"
#include "text.h"
#include "util/utf8.h"

namespace ork::devserver {
namespace {

constexpr size_t kMaxJsonBody = 16u << 20;
constexpr int kListenBacklog = 1024;
constexpr const char* kAdminPrefix = "/_admin/";
constexpr const char* kFaultsPath = "/_admin/faults";
constexpr const char* kLatencyPath = "/_admin/latency";

bool IsAdminPath(const std::string& path, const char* which) {
  return path == which || path == std::string(which) + "/";
}

// A route's pattern split at "/": literal segments, and placeholders ({name})
// that take any non-empty segment.
struct CompiledRoute {
  // A placeholder keeps no name, since parameters are passed on by position.
  struct Segment {
    std::string text;
    bool placeholder = false;
  };
  Route route;
  std::vector<Segment> segments;

  // True when `path` has the pattern's shape, with one final "/" optional;
  // the placeholders' segments are appended to `params` in order.
  bool Match(std::string_view path, std::vector<std::string>& params) const {
    // "/" alone is left as it is. "/api/v1/buckets/b1/" matches like the form without the last
    // slash, and gives "b1".
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Remembers how many parameters the caller had, so a match that fails half-way can take back
    // its own.
    size_t first_param = params.size();
    for (const Segment& seg : segments) {
      if (path.empty() || path.front() != '/') return Fail(params, first_param);
      path.remove_prefix(1);
      // find gives npos, the largest size_t, when no "/" follows; min then takes the rest of the
      // path as the segment.
      size_t end = std::min(path.find('/'), path.size());
      std::string_view got = path.substr(0, end);
      path.remove_prefix(end);
      if (seg.placeholder ? got.empty() : got != seg.text) return Fail(params, first_param);
      if (seg.placeholder) params.emplace_back(got);
    }
    // Segments left over in the path are a mismatch too, so a pattern never matches as a mere
    // prefix.
    return path.empty() || Fail(params, first_param);
  }

 private:
  static bool Fail(std::vector<std::string>& params, size_t keep) {
    params.resize(keep);
    return false;
  }
};

// Routes are matched by segments rather than by regular expressions: std::regex
// cost more than the database work of a typical request.
std::vector<CompiledRoute> CompileRoutes() {
  std::vector<CompiledRoute> out;
  for (const Route& r : ApiRoutes()) {
    CompiledRoute compiled{r, {}};
    std::string_view pattern = r.pattern;
    while (!pattern.empty()) {
      pattern.remove_prefix(1);  // the "/" before each segment
      size_t end = std::min(pattern.find('/'), pattern.size());
      std::string_view seg = pattern.substr(0, end);
      pattern.remove_prefix(end);
      // The size test keeps a bare "{}" a literal.
      bool placeholder = seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
      compiled.segments.push_back({placeholder ? std::string() : std::string(seg), placeholder});
    }
    out.push_back(std::move(compiled));
  }
  return out;
}

// Each character adds 6 bits, and a byte leaves as soon as 8 are held: "TWE=" gives 18 bits, hence
// "Ma" with 2 bits dropped. Decoding stops at "=". A character outside the alphabet gives an empty
// result, which the caller refuses for want of a colon.
std::string Base64Decode(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int buf = 0, bits = 0;
  for (char c : in) {
    if (c == '=') break;
    int v = val(c);
    if (v < 0) return {};
    buf = (buf << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}

// The last form is an IPv4 loopback address as an IPv6 socket reports it.
bool IsLoopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

// Brackets and colons are let through for hosts such as "[::1]:8080"; slashes, blanks and "@" are
// not, as the text goes into URLs.
bool SafeHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  }
  return true;
}

/// The inode of the TCP socket with these local and remote ports, from
/// /proc/net/tcp or tcp6.
std::string SocketInode(int local_port, int remote_port) {
  // An IPv4 connection accepted by an IPv6 socket is listed in the second table, so both are
  // searched.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      // The columns are read by position; those before the inode are there only to be stepped
      // over.
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
      auto port = [](const std::string& addr) {
        size_t colon = addr.rfind(':');
        return colon == std::string::npos
                   ? -1
                   : static_cast<int>(std::strtol(addr.c_str() + colon + 1, nullptr, 16));
      };
      // Which port is local matters: on loopback the client's end is listed as well, with the two
      // swapped.
      if (port(local) == local_port && port(remote) == remote_port) return inode;
    }
  }
  return {};
}

/// Closes the connection a request came in on, without an answer. The HTTP
/// library offers no per-request socket, so the socket is found by its ports
/// in the kernel's table and then among the process's descriptors by inode
/// (read through /proc links, so no other connection's descriptor is used).
bool DropConnection(const httplib::Request& req) {
  std::string inode = SocketInode(req.local_port, req.remote_port);
  // Inode 0 marks a connection that no descriptor holds any more.
  if (inode.empty() || inode == "0") return false;
  std::string wanted = "socket:[" + inode + "]";
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  bool dropped = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink writes no terminator, so the comparison goes by the returned length.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // The match is only shut down, not closed: the HTTP library still owns the descriptor and
    // would otherwise close a number that may have been reused.
    if (n > 0 && wanted == std::string(target, static_cast<size_t>(n))) {
      // This descriptor is the request's own connection, held by this thread.
      shutdown(std::atoi(e->d_name), SHUT_RDWR);
      dropped = true;
      break;
    }
  }
  closedir(d);
  return dropped;
}

/// 400 when a query parameter's name or value is not well-formed UTF-8.
ork::Error CheckQueryText(const std::multimap<std::string, std::string>& query) {
  for (const auto& [name, value] : query) {
    if (!IsValidUtf8(name)) return BadRequest("a query parameter name is not valid UTF-8");
    if (!IsValidUtf8(value)) return BadRequest("query parameter " + name + " is not valid UTF-8");
  }
  return {};
}

void SendError(httplib::Response& res, const ApiError& err) {
  res.status = err.status();
  res.set_content(err.Body(), "application/json");
}

// How a fault bends a real answer: its body stops after its first `after`
// bytes and the connection is then held open for `hold_ms` or until the
// client goes away, then closed short (`after` < 0: not cut); `extra` bytes
// of `filler` follow the real body (counted in its length, not in its
// headers); `headers` replace the answer's headers of the same names.
struct Stall {
  int64_t after = -1;
  int hold_ms = 0;
  int64_t extra = 0;
  std::string filler;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The bytes an answer sends at `offset` when `real` bytes come from `read`
// (which fills a buffer from a position) and the stall's extra bytes follow.
bool ProvideShaped(const Stall& stall, int64_t real,
                   const std::function<ssize_t(char*, size_t, int64_t)>& read, size_t offset,
                   size_t length, httplib::DataSink& sink) {
  // Reached once the allowed bytes are out, or on the first call when `after` is 0. With a
  // 1000-byte body and `after` 100, the first call sends 100 bytes and the second, at offset 100,
  // lands here.
  if (stall.after >= 0 && static_cast<int64_t>(offset) >= stall.after) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall.hold_ms);
    // Waits in steps of 20 ms so that a client that leaves frees the worker thread early.
    while (std::chrono::steady_clock::now() < until && sink.is_writable()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Refusing more data makes the library end the connection short of the announced length.
    return false;
  }
  char buf[65536];
  size_t n = std::min(length, sizeof buf);
  // Cannot wrap: the test above has returned unless offset is below `after`.
  if (stall.after >= 0) n = std::min(n, static_cast<size_t>(stall.after) - offset);
  auto pos = static_cast<int64_t>(offset);
  if (pos < real) {
    // One call never crosses from real bytes to filler: with 10 real and 5 extra, the filler
    // starts in the call at offset 10.
    n = std::min(n, static_cast<size_t>(real - pos));
    ssize_t got = read(buf, n, pos);
    // A file that ends early gives 0; failing here avoids being called for the same offset for
    // ever.
    if (got <= 0) return false;
    return sink.write(buf, static_cast<size_t>(got));
  }
  // The filler's position is counted from the end of the real body, so it runs on across calls:
  // "abc" for 5 extra bytes gives "abcab" however it is split.
  const std::string& filler = stall.filler.empty() ? std::string("X") : stall.filler;
  for (size_t i = 0; i < n; ++i)
    buf[i] = filler[(static_cast<size_t>(pos - real) + i) % filler.size()];
  return sink.write(buf, n);
}

}  // namespace

struct DevServer::Impl {
  ServerOptions options;
  ServeSettings settings;
  std::unique_ptr<Store> store;
  std::unique_ptr<Promoter> promoter;
  FaultInjector faults;
  std::atomic<int> latency_ms{0};
  // Compiled once and only read afterwards, so requests use it without a lock.
  std::vector<CompiledRoute> routes = CompileRoutes();
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  // The port in use, which differs from options.port when that is 0.
  int port = 0;
  bool tls = false;
  // Keys are only ever added (never removed or given to another user), so a
  // key once found stays valid: its user is remembered by the key's SHA-256.
  // Unknown keys are looked up every time.
  std::mutex known_keys_mu;
  // Holds user id and name, in that order. Guarded by known_keys_mu, as requests run on several
  // threads.
  std::unordered_map<std::string, std::pair<std::string, std::string>> known_keys;

  void Handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader);
  void HandleAdmin(const httplib::Request& req, httplib::Response& res, const std::string& body);
  void HandleLatency(const httplib::Request& req, httplib::Response& res, const std::string& body);
  bool Authenticate(const httplib::Request& req, CallRequest& call);
  void Send(const httplib::Request& req, httplib::Response& res, const Reply& reply,
            Stall stall = {});
  std::string BaseUrl(const httplib::Request& req) const;
};

std::string DevServer::Impl::BaseUrl(const httplib::Request& req) const {
  std::string host = req.get_header_value("Host");
  if (!SafeHost(host)) host = options.host + ":" + std::to_string(port);
  return std::string(tls ? "https://" : "http://") + host;
}

// Fills in the call's user and returns true, or returns false and leaves the 401 to the caller.
bool DevServer::Impl::Authenticate(const httplib::Request& req, CallRequest& call) {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Basic ";
  if (auth.compare(0, prefix.size(), prefix) != 0) return false;
  std::string decoded = Base64Decode(auth.substr(prefix.size()));
  // The text before the first colon is ignored; all after it is the key, further colons included.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  std::string key_hash = Sha256Hex(decoded.substr(colon + 1));
  {
    // The lock covers the lookup alone, so a database query for one key does not hold up requests
    // with other keys.
    std::lock_guard<std::mutex> lock(known_keys_mu);
    if (auto it = known_keys.find(key_hash); it != known_keys.end()) {
      call.user_id = it->second.first;
      call.user_name = it->second.second;
      return true;
    }
  }
  auto user = store->Tx([&](SqliteDb& db) -> ork::Result<std::pair<std::string, std::string>> {
    auto st = db.Query(
        "SELECT u.id, u.name FROM api_keys k JOIN users u ON u.id = k.user_id "
        "WHERE k.key_hash = ?1",
        key_hash);
    if (!st.Step()) return ApiFail("invalid API key", 401, kUnauthenticated);
    return std::make_pair(st.Text(0), st.Text(1));
  });
  if (!user) return false;
  call.user_id = user->first;
  call.user_name = user->second;
  std::lock_guard<std::mutex> lock(known_keys_mu);
  // Two requests may have looked up the same new key at once; emplace keeps the first entry, and
  // both hold the same user.
  known_keys.emplace(key_hash, *user);
  return true;
}

void DevServer::Impl::HandleAdmin(const httplib::Request& req, httplib::Response& res,
                                  const std::string& body) {
  if (!IsLoopback(req.remote_addr)) {
    return SendError(res, ApiError({"fault injection is loopback only"}, 403, kPermissionDenied));
  }
  if (IsAdminPath(req.path, kLatencyPath)) return HandleLatency(req, res, body);
  if (!IsAdminPath(req.path, kFaultsPath)) {
    return SendError(res, ApiError({"path not found"}, 404, kNotFound));
  }
  if (req.method == "POST") {
    auto id = faults.Add(body);
    if (!id) return SendError(res, AsApiError(id.error()));
    res.status = 200;
    res.set_content(nlohmann::json{{"id", *id}}.dump(), "application/json");
  } else if (req.method == "GET") {
    res.status = 200;
    res.set_content(faults.ListJson(), "application/json");
  } else if (req.method == "DELETE") {
    faults.Reset();
    res.status = 204;
  } else {
    SendError(res, ApiError({"use POST, GET or DELETE"}, 405, kInvalidOperation));
  }
}

// GET answers {"latency_ms":N}; PUT or POST of {"latency_ms":N} sets it for
// every answer from then on (requests already held keep their wait).
void DevServer::Impl::HandleLatency(const httplib::Request& req, httplib::Response& res,
                                    const std::string& body) {
  if (req.method == "PUT" || req.method == "POST") {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("latency_ms") ||
        !j.at("latency_ms").is_number_integer() || j.at("latency_ms").get<int64_t>() < 0 ||
        j.at("latency_ms").get<int64_t>() > kMaxLatencyMs) {
      return SendError(
          res, ApiError({"want {\"latency_ms\": 0.." + std::to_string(kMaxLatencyMs) + "}"}, 400,
                        kInvalidArgument));
    }
    latency_ms = j.at("latency_ms").get<int>();
  } else if (req.method != "GET") {
    return SendError(res, ApiError({"use GET, PUT or POST"}, 405, kInvalidOperation));
  }
  res.status = 200;
  res.set_content(nlohmann::json{{"latency_ms", latency_ms.load()}}.dump(), "application/json");
}

// Picks one of three ways to answer: headers only, a provider that reads a file or copied body
// piece by piece, or plain content. `shaped` says that the body is to be cut or lengthened.
void DevServer::Impl::Send(const httplib::Request& req, httplib::Response& res, const Reply& reply,
                           Stall stall) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  // Runs last on each successful path, because setting the content adds headers of its own. The
  // erase is needed as set_header adds a second header of the same name; among repeated names in
  // the fault, the last wins.
  auto replace_headers = [&] {
    for (const auto& [k, v] : stall.headers) {
      res.headers.erase(k);
      res.set_header(k, v);
    }
  };
  const bool shaped = stall.after >= 0 || stall.extra > 0;
  if (!reply.file.empty()) {
    int fd = open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SendError(res, ApiError({"cannot open content"}, 500, kInternalError));
    // The file is opened even for HEAD, so missing content is reported as it would be for GET. An
    // empty body needs no provider unless a fault adds bytes or stalls it.
    if (req.method == "HEAD" || (reply.file_length == 0 && !shaped)) {
      close(fd);
      res.set_header("Content-Length", std::to_string(reply.file_length));
      res.set_header("Content-Type", reply.content_type);
      return replace_headers();
    }
    // The provider is copied and outlives this call, so the descriptor closes with its last copy,
    // also when the client breaks off.
    auto shared_fd = std::shared_ptr<int>(new int(fd), [](int* p) {
      close(*p);
      delete p;
    });
    int64_t base = reply.file_offset;
    int64_t real = reply.file_length;
    // Positions count from the start of the reply, not of the file: with file_offset 100, position
    // 0 reads byte 100.
    auto read = [shared_fd, base](char* buf, size_t n, int64_t pos) {
      return pread(*shared_fd, buf, n, static_cast<off_t>(base + pos));
    };
    // Extra bytes are part of the announced length, but a cut is not taken off it; that is how the
    // client can tell that the body is short.
    res.set_content_provider(
        static_cast<size_t>(real + stall.extra), reply.content_type,
        [stall, real, read](size_t offset, size_t length, httplib::DataSink& sink) {
          return ProvideShaped(stall, real, read, offset, length, sink);
        });
    return replace_headers();
  }
  if (shaped && req.method != "HEAD") {
    // Copied because the reply is gone by the time the library asks for the body.
    auto body = std::make_shared<std::string>(reply.body);
    auto real = static_cast<int64_t>(body->size());
    auto read = [body](char* buf, size_t n, int64_t pos) {
      // Stays inside the body, since ProvideShaped asks for at most real - pos bytes.
      std::memcpy(buf, body->data() + pos, n);
      return static_cast<ssize_t>(n);
    };
    res.set_content_provider(
        static_cast<size_t>(real + stall.extra), reply.content_type,
        [stall, real, read](size_t offset, size_t length, httplib::DataSink& sink) {
          return ProvideShaped(stall, real, read, offset, length, sink);
        });
    return replace_headers();
  }
  // An empty body, as with a 204, gets no content type.
  if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
  replace_headers();
}

void DevServer::Impl::Handle(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) {
  // Byte ranges are answered by the content handler alone; the library's own
  // range slicing would also cut error bodies.
  const_cast<httplib::Request&>(req).ranges.clear();
  auto log = [&] {
    if (options.log_requests) {
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    }
  };
  auto read_all = [&](std::string& out) {
    if (!reader) {
      out = req.body;
      return true;
    }
    return (*reader)([&](const char* data, size_t len) {
      if (out.size() + len > kMaxJsonBody) return false;
      out.append(data, len);
      return true;
    });
  };

  if (options.fault_injection && req.path.rfind(kAdminPrefix, 0) == 0) {
    std::string body;
    if (!read_all(body)) {
      SendError(res, ApiError({"body too large"}, 413, kInvalidArgument));
    } else {
      HandleAdmin(req, res, body);
    }
    return log();
  }

  // The answer leaves only after the latency (this runs when Handle returns,
  // before the library writes the first byte).
  struct HoldAnswer {
    int ms;
    ~HoldAnswer() {
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  } hold{latency_ms.load()};

  bool ignore_range = false;
  Stall stall;
  if (options.fault_injection) {
    if (auto fault = faults.Take(req.method, req.path)) {
      if (fault->delay_ms > 0 && fault->action != Fault::Action::kStall)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      switch (fault->action) {
        case Fault::Action::kRespond: {
          std::string discard;
          read_all(discard);
          res.status = fault->status;
          res.set_header("Connection", "close");
          for (const auto& [k, v] : fault->headers) res.set_header(k, v);
          if (!fault->body.empty()) res.set_content(fault->body, fault->content_type);
          return log();
        }
        case Fault::Action::kDrop:
          DropConnection(req);
          res.status = 500;
          res.set_content_provider(1, "application/octet-stream",
                                   [](size_t, size_t, httplib::DataSink&) { return false; });
          return log();
        case Fault::Action::kIgnoreRange:
          ignore_range = true;
          break;
        case Fault::Action::kStall:
          stall.after = fault->stall_bytes;
          stall.hold_ms = fault->delay_ms;
          break;
        case Fault::Action::kTruncate:
          stall.after = fault->stall_bytes;
          break;
        case Fault::Action::kExtraBytes:
          stall.extra = fault->stall_bytes;
          stall.filler = fault->body;
          break;
        case Fault::Action::kHeaders:
        case Fault::Action::kDelay:
          break;
      }
      stall.headers = fault->headers;
    }
  }

  const CompiledRoute* route = nullptr;
  std::vector<std::string> params;
  bool path_known = false;
  for (const auto& r : routes) {
    if (!r.Match(req.path, params)) continue;
    path_known = true;
    if (req.method == r.route.method) {
      route = &r;
      break;
    }
    params.clear();
  }
  if (!route) {
    SendError(res, path_known ? ApiError({"method not allowed"}, 405, kInvalidOperation)
                              : ApiError({"path not found"}, 404, kNotFound));
    if (reader) res.set_header("Connection", "close");
    return log();
  }

  CallRequest call;
  call.method = req.method;
  call.params = std::move(params);
  for (const auto& [k, v] : req.params) call.query.emplace(k, v);
  call.range = req.get_header_value("Range");
  call.ignore_range = ignore_range;
  call.base_url = BaseUrl(req);

  if (route->route.authenticated && !Authenticate(req, call)) {
    SendError(res, ApiError({"missing or invalid API key"}, 401, kUnauthenticated));
    res.set_header("WWW-Authenticate", "Basic realm=\"ork-devserver\"");
    if (reader) res.set_header("Connection", "close");
    return log();
  }
  // Every text argument is stored and written back as JSON, which holds
  // only UTF-8; anything else is the caller's mistake, not a server failure.
  if (auto err = CheckQueryText(call.query)) {
    SendError(res, AsApiError(err));
    if (reader) res.set_header("Connection", "close");
    return log();
  }
  if (route->route.streaming_body) {
    if (!reader) {
      call.read_body = [](const std::function<bool(const char*, size_t)>&) { return true; };
    } else {
      call.read_body = [reader](const std::function<bool(const char*, size_t)>& sink) {
        return (*reader)([&](const char* data, size_t len) { return sink(data, len); });
      };
    }
  } else if (!read_all(call.body)) {
    SendError(res, ApiError({"request body too large"}, 413, kInvalidArgument));
    res.set_header("Connection", "close");
    return log();
  }

  Services services{*store, *promoter, settings};
  ork::Result<Reply> reply = Internal("no answer");
  try {
    reply = route->route.handler(services, call);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ork-devserver: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                 e.what());
    reply = Internal("internal failure");
  }
  if (!reply) {
    SendError(res, AsApiError(reply.error()));
  } else {
    Send(req, res, *reply, stall);
  }
  return log();
}

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevServer::~DevServer() { Stop(); }

int DevServer::port() const { return impl_->port; }

std::string DevServer::url() const {
  return std::string(impl_->tls ? "https://" : "http://") + impl_->options.host + ":" +
         std::to_string(impl_->port);
}

Store& DevServer::store() { return *impl_->store; }

// The order matters: no new requests, then the listener ends, and only then the promoter that
// requests use. A second call, as from the destructor after an explicit Stop, finds nothing left
// to join.
void DevServer::Stop() {
  if (!impl_) return;
  if (impl_->http) impl_->http->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  if (impl_->promoter) impl_->promoter->Stop();
}

ork::Result<std::unique_ptr<DevServer>> DevServer::Start(const ServerOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->settings.signed_url_ttl_seconds = options.signed_url_ttl_seconds;
  if (!options.cli_versions_file.empty()) {
    std::ifstream in(options.cli_versions_file, std::ios::binary);
    if (!in) return ork::Error::New("cannot read " + options.cli_versions_file);
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      return ork::Error::New(options.cli_versions_file + " does not hold a JSON object");
    }
    impl->settings.cli_versions_json = j.dump();
  }
  auto store = Store::Open(options.data_dir);
  if (!store) return store.error();
  impl->store = std::move(*store);
  impl->promoter = std::make_unique<Promoter>(*impl->store, options.promotion_delay_ms);

  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return ork::Error::New("--tls-cert and --tls-key go together");
  }
  if (!options.tls_cert.empty()) {
    auto ssl =
        std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
    if (!ssl->is_valid()) return ork::Error::New("cannot load the TLS certificate or key");
    impl->http = std::move(ssl);
    impl->tls = true;
  } else {
    impl->http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *impl->http;
  impl->latency_ms = std::clamp(options.latency_ms, 0, kMaxLatencyMs);
  http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  http.set_keep_alive_max_count(1000);
  // Headers and body leave in separate writes; without this every answer
  // waits for the peer's delayed ACK.
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(static_cast<size_t>(impl->settings.max_upload_bytes));
  // The first socket the library makes is the listening one.
  auto listen_fd_seen = std::make_shared<std::atomic<int>>(-1);
  http.set_socket_options([listen_fd_seen](socket_t sock) {
    httplib::default_socket_options(sock);
    int none = -1;
    listen_fd_seen->compare_exchange_strong(none, sock);
  });
  Impl* self = impl.get();
  auto plain = [self](const httplib::Request& req, httplib::Response& res) {
    self->Handle(req, res, nullptr);
  };
  auto with_reader = [self](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    // The upload body is raw bytes whatever type the client names; keep the
    // library from parsing a multipart-looking one.
    if (req.is_multipart_form_data()) {
      auto& headers = const_cast<httplib::Request&>(req).headers;
      headers.erase("Content-Type");
      headers.emplace("Content-Type", "application/octet-stream");
    }
    self->Handle(req, res, &reader);
  };
  const std::string all = "(.*)";
  http.Get(all, plain);
  http.Options(all, plain);
  http.Delete(all, plain);
  http.Post(all, with_reader);
  http.Put(all, with_reader);
  http.Patch(all, with_reader);
  http.Delete(all, with_reader);

  if (options.port == 0) {
    impl->port = http.bind_to_any_port(options.host);
    if (impl->port <= 0) return ork::Error::New("cannot bind " + options.host);
  } else {
    if (!http.bind_to_port(options.host, options.port)) {
      return ork::Error::New("cannot bind " + options.host + ":" + std::to_string(options.port));
    }
    impl->port = options.port;
  }
  const int listen_fd = listen_fd_seen->load();
  // The library listens with a backlog of 5: a burst of connections (64
  // workers starting at once) would overflow it and wait a second for the
  // SYN to be sent again. Listening again on the bound socket raises it.
  if (listen_fd >= 0) ::listen(listen_fd, kListenBacklog);
  impl->promoter->Start();
  impl->listener = std::thread([self] { self->http->listen_after_bind(); });
  // The library's stop() does nothing until its accept loop runs, so a
  // server stopped right after it started would wait for ever for it.
  for (int i = 0; i < 5000 && !http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

}  // namespace ork::devserver
