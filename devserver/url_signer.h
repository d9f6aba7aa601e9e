// Signed upload URLs: the path names one entry version; the query carries
// an expiry time and an HMAC-SHA256 over method, version and expiry.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace ork::devserver {

/// The path and query of the upload URL for `version_id`, valid until
/// `expires` (seconds since the epoch).
std::string SignedUploadTarget(const std::string& secret, const std::string& version_id,
                               int64_t expires);

/// Checks a presented signature; 403 answers for a bad or expired one.
ork::Error VerifyUploadSignature(const std::string& secret, const std::string& version_id,
                                 const std::string& expires_text, const std::string& signature,
                                 int64_t now);

}  // namespace ork::devserver
