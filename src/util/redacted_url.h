// URLs that carry a credential in their query (a signed upload address
// holds its signature there) are shown with the query left out, and text
// that may echo such a URL is shown with the query's texts left out. A
// credential in a URL's authority (a proxy's user and password) is left out
// as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ork {

/// `url` with its query, and the fragment after it, replaced by "REDACTED":
/// "https://host/path?REDACTED". A URL without a query comes back as it is.
std::string RedactedUrl(std::string_view url);

/// `url` with the user information of its authority, a credential (a proxy's
/// "user:password@"), replaced by "REDACTED": "http://REDACTED@proxy:3128/".
/// A URL without any comes back as it is.
std::string WithoutUserInfo(std::string_view url);

/// The texts of `url`'s query that must not be shown: the whole query and
/// each value in it of 8 characters or more (shorter ones are no secret),
/// as written and percent-decoded; longest first. None without a query.
std::vector<std::string> SecretQueryTexts(std::string_view url);

/// `text` with every occurrence of each of `hidden` (in their order)
/// replaced by "REDACTED".
std::string RedactedTexts(std::string text, const std::vector<std::string>& hidden);

}  // namespace ork
