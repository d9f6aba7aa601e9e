// The API runtime: turns an operation and its parameter record into an HTTP
// request by the wire rules, and the HTTP response into a typed response.
#include <algorithm>
#include <cctype>
#include <ostream>

#include "api/client.h"
#include "api/retry.h"
#include "util/terminal_text.h"

namespace ork::api {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// One path segment, RFC 3986 style: "/" becomes %2F, a blank %20.
std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A form-encoded query value: a blank becomes "+", "/" becomes %2F.
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// True when a path parameter would not stay one segment naming one thing:
// empty (the path would get "//"), or "." / ".." as the value or as a part
// of it between slashes, also once percent-decoded (servers and proxies
// decode before they normalise, so escaping alone is not enough).
bool LeavesItsSegment(std::string_view value) {
  std::string v(value);
  for (int round = 0; round < 4; ++round) {
    if (v.empty()) return true;
    size_t start = 0;
    while (start <= v.size()) {
      size_t end = v.find_first_of("/\\", start);
      if (end == std::string::npos) end = v.size();
      std::string_view part = std::string_view(v).substr(start, end - start);
      if (part == "." || part == "..") return true;
      start = end + 1;
    }
    std::string decoded = PercentDecode(v);
    if (decoded == v) return false;
    v = std::move(decoded);
  }
  return true;  // still encoded after several rounds: no real name looks like that
}

// A host that would make the URL point elsewhere than meant: empty, or
// holding characters that end the authority (path, query, fragment,
// credentials) or control characters and blanks.
bool UnusableHost(std::string_view host) {
  if (host.empty()) return true;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@') {
      return true;
    }
  }
  return false;
}

// Joins base and pattern, dropping doubled and trailing separators.
std::string JoinPath(std::string_view base, std::string_view pattern) {
  std::string joined = std::string(base) + "/" + std::string(pattern);
  std::string out;
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

std::string PickScheme(const std::vector<std::string>& own) {
  static const std::vector<std::string> kOperationSchemes = {"https"};
  const auto& list = own.empty() ? kOperationSchemes : own;
  if (list.empty()) return "http";
  for (const auto& s : list) {
    if (s == "https") return s;
  }
  return list.front();
}

bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}
bool IsTokenChar(char c) { return c > 32 && c < 127 && !IsTSpecial(c); }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

size_t TokenEnd(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return i;
}

}  // namespace

Result<std::string> ParseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  std::string_view v = TrimSpace(value.substr(0, semi));
  size_t t = TokenEnd(v);
  if (t == 0) return Error::New("mime: no media type");
  std::string_view rest = v.substr(t);
  if (!rest.empty()) {
    if (rest[0] != '/') return Error::New("mime: expected slash after first token");
    size_t st = TokenEnd(rest.substr(1));
    if (st == 0) return Error::New("mime: expected token after slash");
    if (rest.size() != st + 1) return Error::New("mime: unexpected content after media subtype");
  }
  std::string type(v);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Parameters: token "=" (token | quoted-string), separated by ";".
  std::string_view params = semi == std::string_view::npos ? "" : value.substr(semi + 1);
  while (!TrimSpace(params).empty()) {
    params = TrimSpace(params);
    size_t k = TokenEnd(params);
    if (k == 0 || k >= params.size() || params[k] != '=') {
      return Error::New("mime: invalid media parameter");
    }
    params.remove_prefix(k + 1);
    if (!params.empty() && params[0] == '"') {
      size_t i = 1;
      while (i < params.size() && params[i] != '"') i += params[i] == '\\' ? 2 : 1;
      if (i >= params.size()) return Error::New("mime: invalid media parameter");
      params.remove_prefix(i + 1);
    } else {
      size_t vlen = TokenEnd(params);
      if (vlen == 0) return Error::New("mime: invalid media parameter");
      params.remove_prefix(vlen);
    }
    params = TrimSpace(params);
    if (!params.empty()) {
      if (params[0] != ';') return Error::New("mime: invalid media parameter");
      params.remove_prefix(1);
    }
  }
  return type;
}

namespace {

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

bool IsDocumentedSuccess(const ApiResponse& resp) {
  const OpDescriptor& d = Describe(resp.Op());
  return std::find(d.success.begin(), d.success.end(), resp.StatusName()) != d.success.end();
}

// Fills the response's payload from a buffered body by its media type.
// A JSON body is released once parsed, so that the text and its tree are
// not both held while the records are built.
// A success that must carry a record refuses a JSON null in its place.
// A documented success's JSON body goes to `read_json` first, when given.
Error DecodeBody(ApiResponse& resp, const std::string& media, const std::string& raw_type,
                 std::string& body, bool byte_stream_fallback, bool record_required,
                 const JsonBodyReader& read_json) {
  if (Blank(body)) return {};  // an empty body leaves the payload as made
  if (media == "application/json") {
    if (read_json && IsDocumentedSuccess(resp) && read_json(body)) {
      std::string().swap(body);
      return {};
    }
    auto node = ParseJson(body, /*allow_trailing=*/true);
    std::string().swap(body);
    if (!node) return node.error();
    if (record_required && node->kind == JsonNode::Kind::kNull) {
      return Error::Make<BadResponseError>("status " + std::to_string(resp.Code()) +
                                           " with null where a record is required");
    }
    return resp.DecodeJson(*node);
  }
  if (media == "text/plain" || media == "text/html") {
    return Error::Make<TextBodyError>(resp.PayloadTypeName());
  }
  if (media == "application/x-yaml" || media == "application/xml" || media == "text/csv") {
    return Error::New(resp.PayloadTypeName() + " cannot be read from a " + media + " body");
  }
  if (media == "application/octet-stream" || byte_stream_fallback) {
    if (!resp.TakesBinary()) {
      return Error::New(resp.PayloadTypeName() +
                        " is not supported by the ByteStreamConsumer, can be resolved by "
                        "supporting Writer/BinaryUnmarshaler interface");
    }
    return resp.UnmarshalBinary(body);
  }
  return Error::New("no consumer: \"" + raw_type + "\"");
}

bool IsSuccess(const ApiResponse& resp) {
  return IsDocumentedSuccess(resp) ||
         (resp.StatusName() == Status::Default && resp.Code() / 100 == 2);
}

}  // namespace

Runtime::Runtime(std::string host, std::string base_path, std::vector<std::string> schemes)
    : Host(std::move(host)),
      BasePath(std::move(base_path)),
      Schemes(std::move(schemes)),
      Transport(DefaultHttpTransport()) {}

Result<std::shared_ptr<const ApiResponse>> Runtime::Submit(const ClientOperation& op) {
  const OpDescriptor& d = Describe(op.id);
  RequestWriter w;
  op.params->WriteToRequest(w);
  if (UnusableHost(Host)) {
    return Error::Make<InvalidRequestError>(
        Host.empty() ? std::string("no API host: ORK_HOST is set but empty")
                     : "invalid API host \"" + OneLine(Host) + "\"");
  }
  for (const auto& [name, value] : w.path_params()) {
    if (LeavesItsSegment(value)) {
      return Error::Make<InvalidRequestError>(
          "invalid " + name + " \"" + OneLine(value) +
          "\": it must not be empty, \".\" or \"..\" (also when percent-encoded)");
    }
  }

  std::string pattern = d.path;
  bool reinstate_slash = pattern.size() > 1 && pattern.back() == '/';
  std::string path = JoinPath(BasePath, pattern);
  for (const auto& [name, value] : w.path_params()) {
    std::string key = "{" + name + "}";
    for (size_t pos = path.find(key); pos != std::string::npos; pos = path.find(key, pos)) {
      std::string escaped = PathEscape(value);
      path.replace(pos, key.size(), escaped);
      pos += escaped.size();
    }
  }
  if (reinstate_slash) path += "/";
  auto query = w.query_params();
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string url = PickScheme(Schemes) + "://" + Host + path;
  for (size_t i = 0; i < query.size(); ++i) {
    url += (i ? "&" : "?") + QueryEscape(query[i].first) + "=" + QueryEscape(query[i].second);
  }

  HttpRequest req;
  req.method = d.method;
  req.send_once = !SafeToRetry(op.id);
  req.url = url;
  req.headers.Set("Accept", d.accept);
  if (w.request_body()) {
    req.body = *w.request_body();
    req.headers.Set("Content-Type", "application/json");
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
             req.method == "DELETE") {
    req.headers.Set("Content-Type", "application/json");
  }
  if (default_authentication) req.headers.Set("Authorization", *default_authentication);
  for (const auto& [name, value] : w.header_params()) req.headers.Set(name, value);
  if (op.context) {
    req.context = op.context;
  } else {
    req.timeout = w.timeout();
  }

  // A response whose payload is the caller's writer receives the body as it
  // arrives; every other body is read whole.
  std::shared_ptr<ApiResponse> resp;
  req.on_body = [&](const HttpResponse& head) -> BodySink {
    auto r = MakeResponse(op.id, head.status);
    auto* content = dynamic_cast<ContentResponse*>(r.get());
    if (!content || !op.writer) return {};
    std::string ct = head.headers.Get("Content-Type");
    if (!ct.empty()) {
      if (auto mt = ParseMediaType(ct); !mt) {
        Error err = Error::New("parse content type: " + mt.error().Text());
        return [err](std::string_view) { return err; };
      }
    }
    content->Payload = op.writer;
    resp = r;
    if (op.on_head) {
      Error err = content->ReadHeaders(head.headers);
      if (!err) err = op.on_head(*content);
      if (err) return [err](std::string_view) { return err; };
    }
    return op.writer;
  };

  RoundTripper& transport = op.client ? *op.client : *Transport;
  // A streamed content read keeps its own attempts (it resumes where it broke off).
  auto sent = op.writer ? transport.RoundTrip(req)
                        : SendWithRetries(transport, req, op.id, CurrentRetrySettings());
  if (!sent) return sent.error();
  HttpResponse& hr = *sent;

  std::string ct = hr.headers.Get("Content-Type");
  if (ct.empty()) ct = "application/json";
  auto media = ParseMediaType(ct);
  if (!media) return Error::New("parse content type: " + media.error().Text());

  if (!resp || resp->Code() != hr.status) {
    resp = MakeResponse(op.id, hr.status);
    if (auto* content = dynamic_cast<ContentResponse*>(resp.get())) content->Payload = op.writer;
  }
  if (Error err = resp->ReadHeaders(hr.headers)) return err;
  if (!resp->Writer()) {
    bool record_required = resp->TakesBinary() && IsSuccess(*resp);
    if (Error err = DecodeBody(*resp, *media, ct, hr.body, byte_stream_fallback, record_required,
                               op.read_json)) {
      return err;
    }
  } else if (!hr.body.empty() && *resp->Writer()) {
    // The body arrived before the writer was chosen (not expected); hand it over.
    if (Error err = (*resp->Writer())(hr.body)) return err;
  }

  std::shared_ptr<const ApiResponse> done = resp;
  if (IsSuccess(*resp)) return done;
  return Error(done);
}

std::string ApiError::Error() const {
  std::string resp = response ? "'" + response->Error() + "'" : "null";
  return operation_name + " (status " + std::to_string(code) + "): " + resp;
}

Result<std::shared_ptr<const ApiResponse>> ServiceBase::Submit(const ClientOperation& op) const {
  if (!transport_) return ork::Error::New("the client has no transport");
  return transport_->Submit(op);
}

ork::Error ServiceBase::UnexpectedSuccess(std::shared_ptr<const ApiResponse> response) {
  int code = response ? response->Code() : 0;
  return ork::Error::Make<ApiError>(
      "unexpected success response: content available as default response in error",
      std::move(response), code);
}

BodySink WriterTo(std::ostream& out) {
  return [&out](std::string_view chunk) -> ork::Error {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) return ork::Error::New("write: cannot write the content");
    return {};
  };
}

}  // namespace ork::api
