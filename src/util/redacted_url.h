// URLs that carry a credential in their query (a signed upload address
// holds its signature there) are shown with the query left out.
#pragma once

#include <string>
#include <string_view>

namespace ork {

/// `url` with its query, and the fragment after it, replaced by "REDACTED":
/// "https://host/path?REDACTED". A URL without a query comes back as it is.
std::string RedactedUrl(std::string_view url);

}  // namespace ork
