// Content-Type values and their parameters.
//
// A value that parses gives "type" or "type/subtype" of token characters in
// lower case, and that result parses as itself; the same type with an
// ordinary parameter after it reads the same.
#include <string>

#include "api/http.h"
#include "fuzz_target.h"

namespace ork::fuzz {
namespace {

bool IsTokenChar(char c) {
  return c > 32 && c < 127 &&
         std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(media_type) {
  using ork::fuzz::Show;
  auto type = ork::api::ParseMediaType(data);
  if (!type) return;
  const std::string& t = *type;
  const size_t slash = t.find('/');
  FUZZ_CHECK(!t.empty() && slash != 0 && slash + 1 != t.size(),
             "empty part in " + Show(t) + " of " + Show(data));
  for (size_t i = 0; i < t.size(); ++i) {
    FUZZ_CHECK(i == slash || (ork::fuzz::IsTokenChar(t[i]) && !(t[i] >= 'A' && t[i] <= 'Z')),
               "not a lower-case token: " + Show(t) + " of " + Show(data));
  }
  auto again = ork::api::ParseMediaType(t);
  FUZZ_CHECK(again && *again == t, Show(t) + " does not read as itself");
  auto with_charset = ork::api::ParseMediaType(t + "; charset=\"utf-8\"");
  FUZZ_CHECK(with_charset && *with_charset == t, Show(t) + " with a parameter reads differently");
}
