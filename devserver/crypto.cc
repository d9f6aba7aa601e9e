/*
 * Wraps OpenSSL digests, HMAC and random bytes as functions that return lower-case hex, with ToHex
 * as the common last step. The one-shot functions throw when OpenSSL reports a failure. Md5 is the
 * one with state: it is built, fed by Update in as many pieces as needed, and finished once.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace ork::devserver {

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned, since a negative char would give a negative index after the shift. Byte 0xAB
  // gives 10 and 11, hence "ab".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return ToHex(std::string_view(reinterpret_cast<char*>(md), len));
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len)) {
    throw std::runtime_error("hmac failed");
  }
  return ToHex(std::string_view(reinterpret_cast<char*>(md), len));
}

std::string RandomHex(size_t n) {
  std::string buf(n, '\0');
  // Success is exactly 1; OpenSSL's failure values are 0 and -1, so a plain truth test would not
  // do.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return ToHex(buf);
}

std::string NewUuid() {
  std::string raw(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), 16) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  // Sets the version in the upper half of byte 6 and the variant in the top two bits of byte 8:
  // 0xC7 becomes 0x47, and 0xFF becomes 0xBF.
  raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80);
  std::string hex = ToHex(raw);
  // Cuts the 32 digits at 8, 12, 16 and 20; the last group takes the remaining 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Checks the form only: 32 digits and 4 hyphens make 36. Either case and any version number pass.
bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

bool IsMd5Hex(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool SecureEquals(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Md5::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

// A constructor that throws gets no destructor call, so the context is freed here; freeing null is
// allowed.
Md5::Md5() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(impl_->ctx);
    throw std::runtime_error("md5 unavailable");
  }
}

// Defined here because Impl is incomplete in the header.
Md5::~Md5() { EVP_MD_CTX_free(impl_->ctx); }

void Md5::Update(const char* data, size_t len) { EVP_DigestUpdate(impl_->ctx, data, len); }

// Ends the digest: after the final step the context takes no more data, so call it once and last.
std::string Md5::FinishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return ToHex(std::string_view(reinterpret_cast<char*>(md), len));
}

}  // namespace ork::devserver
