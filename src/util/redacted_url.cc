#include "util/redacted_url.h"

namespace ork {
namespace {

constexpr std::string_view kRedacted = "REDACTED";

// Where the query starts ("?" before any "#": one after it is part of the
// fragment); npos when there is none.
size_t QueryStart(std::string_view url) {
  size_t at = url.find_first_of("?#");
  return at != std::string_view::npos && url[at] == '?' ? at : std::string_view::npos;
}

}  // namespace

std::string RedactedUrl(std::string_view url) {
  size_t query = QueryStart(url);
  if (query == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, query + 1)) + std::string(kRedacted);
}

}  // namespace ork
