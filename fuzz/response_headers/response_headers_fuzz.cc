// The response headers the client reads besides Content-Range and
// Content-Type: the three of an entry's content status (Upload-Length,
// Upload-Offset, Upload-Hash) and the Location of a redirect.
//
// Input: header lines "Name: value". The content status is read exactly
// when both lengths are whole decimal 64-bit numbers, and then as those
// numbers. What a refused redirect shows of its Location is a scheme and a
// host only: no user information, path, query or fragment.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "api/http.h"
#include "api/operations.h"
#include "fuzz_support.h"

namespace ork::fuzz {
namespace {

// A whole decimal int64 ("-" allowed, "+" and blanks not), as a reader must take it.
bool WholeNumber(const std::string& v, int64_t* out) {
  if (v.empty() || v[0] == '+' || v.find_first_not_of("-0123456789") != std::string::npos) {
    return false;
  }
  if (v == "-" || v.find('-', 1) != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  *out = n;
  return true;
}

void CheckContentStatus(const api::HttpHeaders& h) {
  auto made = api::MakeResponse(api::OpId::GetContentStatusEnv, 200);
  auto& r = dynamic_cast<api::ContentStatusResponse&>(*made);
  const Error err = r.ReadHeaders(h);
  int64_t length = 0, offset = 0;
  const bool want =
      WholeNumber(h.Get("Upload-Length"), &length) && WholeNumber(h.Get("Upload-Offset"), &offset);
  FUZZ_CHECK(!err == want, "Upload-Length " + Show(h.Get("Upload-Length")) + ", Upload-Offset " +
                               Show(h.Get("Upload-Offset")) + ": " +
                               (err ? err.Text() : std::string("read")));
  if (!err && want) {
    FUZZ_CHECK(r.UploadLength == length && r.UploadOffset == offset,
               "misread Upload-Length/Offset " + Show(h.Get("Upload-Length")));
    FUZZ_CHECK(r.UploadHash == h.Get("Upload-Hash"), "Upload-Hash changed");
  }
}

void CheckLocation(const std::string& location) {
  const std::string shown = api::SchemeAndHost(location);
  if (shown.empty()) return;
  const size_t colon = shown.find(':');
  FUZZ_CHECK(colon != std::string::npos && colon > 0, "no scheme in " + Show(shown));
  for (char c : shown.substr(0, colon)) {
    FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "scheme not in lower case: " + Show(shown));
  }
  std::string_view rest = std::string_view(shown).substr(colon + 1);
  if (rest.empty()) return;
  FUZZ_CHECK(rest.starts_with("//"), "neither host nor bare scheme: " + Show(shown));
  rest.remove_prefix(2);
  FUZZ_CHECK(rest.find_first_of("@/?#\\") == std::string_view::npos,
             "more than a host shown of " + Show(location) + ": " + Show(shown));
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(response_headers) {
  ork::api::HttpHeaders headers;
  std::string location;
  for (std::string_view rest = data; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.Add(std::string(line.substr(0, colon)), std::string(value));
  }
  ork::fuzz::CheckContentStatus(headers);
  ork::fuzz::CheckLocation(headers.Get("Location"));
}
