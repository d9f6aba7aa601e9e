// Remote paths cleaned from local names and from the service's own paths.
//
// CleanRemotePath gives a clean path: cleaning it again changes nothing; it
// has no "/" and no blank at either end and no empty, "." or ".." element.
// Every cleaned path but the empty one is told clean without cleaning it.
// Local cleaning is idempotent too and never empty.
#include <string>

#include "fuzz_target.h"
#include "transfer/remote_path.h"

namespace ork::fuzz {
namespace {

bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void CheckRemote(std::string_view data) {
  const std::string clean = transfer::CleanRemotePath(data);
  const std::string again = transfer::CleanRemotePath(clean);
  FUZZ_CHECK(again == clean,
             "not idempotent: " + Show(data) + " gives " + Show(clean) + ", then " + Show(again));
  FUZZ_CHECK(transfer::IsCleanRemotePath(clean) == !clean.empty(),
             "a cleaned path not told clean: " + Show(clean) + " of " + Show(data));
  if (clean.empty()) return;
  FUZZ_CHECK(clean.front() != '/' && clean.back() != '/', "slash at an end: " + Show(clean));
  FUZZ_CHECK(!IsAsciiBlank(clean.front()) && !IsAsciiBlank(clean.back()),
             "blank at an end: " + Show(clean));
  size_t start = 0;
  for (;;) {
    const size_t slash = clean.find('/', start);
    const std::string_view element = std::string_view(clean).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    FUZZ_CHECK(!element.empty() && element != "." && element != "..",
               "element \"" + Show(element) + "\" in " + Show(clean) + " of " + Show(data));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

void CheckLocal(std::string_view data) {
  const std::string clean = transfer::CleanLocalPath(data);
  FUZZ_CHECK(!clean.empty(), "empty local path from " + Show(data));
  FUZZ_CHECK(transfer::CleanLocalPath(clean) == clean,
             "local cleaning not idempotent: " + Show(data) + " gives " + Show(clean));
  FUZZ_CHECK(clean.size() == 1 || clean.back() != '/', "trailing slash: " + Show(clean));
}

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(remote_path) {
  ork::fuzz::CheckRemote(data);
  ork::fuzz::CheckLocal(data);
}
