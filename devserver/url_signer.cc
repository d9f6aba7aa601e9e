/*
 * Makes and checks upload links that need no stored record: the signature ties the version and
 * expiry to the server's secret. Both directions use Sign, so its message layout must stay the
 * same for issued links to keep working.
 */
#include "url_signer.h"

#include "api_error.h"
#include "crypto.h"
#include "text.h"

namespace ork::devserver {
namespace {

std::string Sign(const std::string& secret, const std::string& version_id,
                 const std::string& expires) {
  return HmacSha256Hex(secret, "PUT\n" + version_id + "\n" + expires);
}

}  // namespace

std::string SignedUploadTarget(const std::string& secret, const std::string& version_id,
                               int64_t expires) {
  std::string e = std::to_string(expires);
  return "/upload/" + version_id + "/?expires=" + e + "&signature=" + Sign(secret, version_id, e);
}

ork::Error VerifyUploadSignature(const std::string& secret, const std::string& version_id,
                                 const std::string& expires_text, const std::string& signature,
                                 int64_t now) {
  // The signature covers the expiry exactly as received, so it is checked before that text is
  // parsed.
  if (!SecureEquals(Sign(secret, version_id, expires_text), signature)) {
    return ApiFail("invalid upload signature", 403, kPermissionDenied);
  }
  auto expires = ParseInteger(expires_text);
  if (!expires) return ApiFail("invalid expiry", 403, kPermissionDenied);
  // A link still works in the second equal to its expiry.
  if (now > *expires) return ApiFail("upload URL has expired", 403, kPermissionDenied);
  return {};
}

}  // namespace ork::devserver
